/*
 * Classifies URLs against the allow-navigation and allow-intent entries of config.xml and acts on
 * each classification. pluginInitialize asks the host to parse the settings again with this object
 * as the delegate. The start-of-document event resets the lists, the element events collect href
 * values, and the end-of-document event builds both whitelists. The load decision then filters the
 * URL and either loads it, hands it to the application, or logs and refuses it.
 */
#include "host/intent_and_navigation_filter.h"

#include "bridge/bridge_host.h"
#include "platform/application.h"
#include "platform/log.h"

void NROIntentAndNavigationFilter::pluginInitialize() {
  if (auto host = viewController()) host->parseSettingsWithParser(*this);
}

void NROIntentAndNavigationFilter::parserDidStartDocument() {
  allowNavigations_ = {"file://"};
  allowIntents_.clear();
}

// An element without href is ignored. Element names compare exactly, so Allow-Navigation adds
// nothing.
void NROIntentAndNavigationFilter::didStartElement(const std::string& name, const Attributes& attributes) {
  auto href = attributes.find("href");
  if (href == attributes.end()) return;
  if (name == "allow-navigation") {
    allowNavigations_.push_back(href->second);
  } else if (name == "allow-intent") {
    allowIntents_.push_back(href->second);
  }
}

void NROIntentAndNavigationFilter::parserDidEndDocument() {
  allowIntentsWhitelist_ = NROWhitelist(allowIntents_);
  allowNavigationsWhitelist_ = NROWhitelist(allowNavigations_);
}

void NROIntentAndNavigationFilter::parseErrorOccurred(long line, long column) {
  NROFatal("config.xml parse error line {} col {}", line, column);
}

NROUrlFilterValue NROIntentAndNavigationFilter::filterUrl(const NROURL& url) const {
  return filterUrl(url, allowIntentsWhitelist_, allowNavigationsWhitelist_);
}

NROUrlFilterValue NROIntentAndNavigationFilter::filterUrl(const NROURL& url, const NROWhitelist& intentsWhitelist,
                                                          const NROWhitelist& navigationsWhitelist) {
  // Navigation is checked first, so a URL listed under both kinds loads in the web view instead of
  // going to the system.
  if (navigationsWhitelist.URLIsAllowed(url, false)) return NROUrlFilterValue::AllowedAsNavigation;
  if (intentsWhitelist.URLIsAllowed(url, false)) return NROUrlFilterValue::AllowedAsIntent;
  return NROUrlFilterValue::NotAllowed;
}

bool NROIntentAndNavigationFilter::shouldOpenURLRequest(const NROURLRequest& request,
                                                        NRONavigationType navigationType) {
  if (navigationType == NRONavigationType::LinkActivated) return true;
  if (navigationType == NRONavigationType::Other) {
    // A frame's navigation has another main document; only top-level ones may leave.
    std::string mainDocument = request.mainDocumentURL.empty() ? request.url : request.mainDocumentURL;
    return mainDocument == request.url;
  }
  return false;
}

bool NROIntentAndNavigationFilter::shouldOverrideLoadWithRequest(const NROURLRequest& request,
                                                                 NRONavigationType navigationType,
                                                                 NROUrlFilterValue filterValue) {
  // Only an allowed navigation loads. An intent never loads in the web view; it is handed to the
  // application when shouldOpenURLRequest permits, and is otherwise dropped without a log line.
  switch (filterValue) {
    case NROUrlFilterValue::AllowedAsNavigation:
      return true;
    case NROUrlFilterValue::AllowedAsIntent:
      if (shouldOpenURLRequest(request, navigationType)) {
        if (auto application = NROApplication::shared()) application->openURL(request.url);
      }
      return false;
    case NROUrlFilterValue::NotAllowed:
      break;
  }
  // Every refused URL logs the internal line; a clicked link also logs the external line, so a
  // refused click logs two lines and a refused reload one.
  NROLog("ERROR Internal navigation rejected - <allow-navigation> not set for url='{}'", request.url);
  if (navigationType == NRONavigationType::LinkActivated) {
    NROLog("ERROR External navigation rejected - <allow-intent> not set for url='{}'", request.url);
  }
  return false;
}

std::optional<bool> NROIntentAndNavigationFilter::shouldOverrideLoadWithRequest(const NROURLRequest& request,
                                                                                NRONavigationType navigationType) {
  auto url = NROURL::URLWithString(request.url);
  // Text that does not parse as a URL counts as not allowed. This override always returns a value.
  NROUrlFilterValue value = url ? filterUrl(*url) : NROUrlFilterValue::NotAllowed;
  return shouldOverrideLoadWithRequest(request, navigationType, value);
}
