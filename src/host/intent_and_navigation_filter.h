// Decides every navigation the web view is about to make: load it (allow-navigation
// entries of config.xml, plus every file URL), hand it to the system as an intent
// (allow-intent entries; only for a clicked link or a top-level navigation), or refuse it
// with a log line. A plug-in; it reads its entries in a second pass over config.xml when
// the host initialises it. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "bridge/plugin.h"
#include "host/whitelist.h"
#include "host/xml_parser.h"

enum class NROUrlFilterValue { AllowedAsIntent = 0, AllowedAsNavigation = 1, NotAllowed = 2 };

class NROIntentAndNavigationFilter : public NROPlugin, public NROXMLParserDelegate {
 public:
  void pluginInitialize() override;

  // XML events of the second configuration pass.
  void parserDidStartDocument() override;
  void didStartElement(const std::string& name, const Attributes& attributes) override;
  void parserDidEndDocument() override;
  [[noreturn]] void parseErrorOccurred(long line, long column) override;

  NROUrlFilterValue filterUrl(const NROURL& url) const;
  static NROUrlFilterValue filterUrl(const NROURL& url, const NROWhitelist& intentsWhitelist,
                                     const NROWhitelist& navigationsWhitelist);

  // True when the web view may load the request.
  std::optional<bool> shouldOverrideLoadWithRequest(const NROURLRequest& request,
                                                    NRONavigationType navigationType) override;
  static bool shouldOverrideLoadWithRequest(const NROURLRequest& request, NRONavigationType navigationType,
                                            NROUrlFilterValue filterValue);
  // Whether the system may open the request: a clicked link, or a top-level "other".
  static bool shouldOpenURLRequest(const NROURLRequest& request, NRONavigationType navigationType);

  const std::vector<std::string>& allowIntents() const { return allowIntents_; }
  const std::vector<std::string>& allowNavigations() const { return allowNavigations_; }

 private:
  std::vector<std::string> allowIntents_;
  std::vector<std::string> allowNavigations_{"file://"};
  NROWhitelist allowIntentsWhitelist_{std::vector<std::string>{}};
  NROWhitelist allowNavigationsWhitelist_{std::vector<std::string>{"file://"}};
};
