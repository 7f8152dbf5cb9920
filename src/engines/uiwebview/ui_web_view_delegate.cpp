/*
 * Carries out the older engine's page-load state machine. decidePolicy fills in the main document
 * for new-window requests and asks shouldStartLoadWithRequest. That call lets the wrapped delegate
 * refuse, passes sub-frame loads by scheme, ignores fragment changes and otherwise moves to
 * WaitForLoadStart. The start, finish and fail events then count running loads in loadCount_, and
 * only a page's first start and its last finish or failure are passed on. state_ and loadCount_
 * are shared by all four calls, so the calls must come in the view's order on the main thread.
 */
#include "engines/uiwebview/ui_web_view_delegate.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "platform/ascii.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/url.h"
#include "platform/url_protocol_registry.h"

namespace {

// Returns the lowercased text before the first colon, or empty when there is no colon, the colon
// comes first, or a character other than a letter, digit, '+', '-' or '.' precedes it; MAILTO:a@b
// gives mailto.
std::string schemeOf(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = url.substr(0, colon);
  for (char c : scheme) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '+' && c != '-' && c != '.') return {};
  }
  return NROASCIILowercase(scheme);
}

std::string_view beforeFragment(std::string_view url) { return url.substr(0, url.find('#')); }

}  // namespace

bool NROUIWebViewDelegate::isAlwaysAllowedSubFrameScheme(const std::string& url) {
  static constexpr std::array<std::string_view, 5> schemes = {"mailto", "tel", "blob", "sms", "data"};
  std::string scheme = schemeOf(url);
  for (auto s : schemes)
    if (scheme == s) return true;
  return false;
}

bool NROUIWebViewDelegate::canHandleRequest(const NROURLRequest& request) {
  static constexpr std::array<std::string_view, 6> schemes = {"http", "https", "file", "data", "blob", "about"};
  std::string scheme = schemeOf(request.url);
  if (scheme.empty()) return false;
  for (auto s : schemes)
    if (scheme == s) return true;
  return static_cast<bool>(NROURLProtocolRegistry::handlerFor(scheme));
}

std::optional<bool> NROUIWebViewDelegate::shouldStartLoadWithRequest(NROWebView& view, const NROURLRequest& request,
                                                                     NRONavigationType type) {
  NRO_ASSERT_MAIN_THREAD();
  if (auto delegate = delegate_.lock()) {
    // Only an explicit false stops here; a true or empty answer still goes through the checks and
    // state changes below.
    if (delegate->shouldStartLoadWithRequest(view, request, type) == false) return false;
  }
  bool topLevel = request.mainDocumentURL.empty() || request.url == request.mainDocumentURL;
  if (!topLevel) {
    // A frame or sub-resource load leaves the page's state alone.
    return isAlwaysAllowedSubFrameScheme(request.url) || canHandleRequest(request);
  }
  std::string current = view.URL();
  // With the view at index.html and a request for index.html#part, the parts before '#' match;
  // location.href gives index.html, which differs from the request, so true returns at once and
  // state_ is unchanged.
  if (!current.empty() && !request.url.empty() && beforeFragment(current) == beforeFragment(request.url)) {
    // The same document: a reload when the page is at exactly that URL, else only its
    // fragment changes and no page load follows.
    std::string location = view.stringByEvaluatingJavaScript("location.href").value_or("");
    if (location.empty()) location = current;
    if (location != request.url) return true;
  }
  switch (state_) {
    case WaitForLoadFinish:
      if (loadCount_ <= 0) {
        // A load believed running with none counted would never finish: start over.
        loadCount_ = 0;
        state_ = WaitForLoadStart;
      } else if (loadCount_ != 1) {
        NROLog("NROWebViewDelegate: Detected redirect when loadCount={}", loadCount_);
      }
      break;
    case Idle:
    case Cancelled:
      loadCount_ = 0;
      state_ = WaitForLoadStart;
      break;
    case WaitForLoadStart: {
      // state_ is 1 here, so the text reads state=1; the same text is logged and carried in the
      // error that ends the replaced navigation at the wrapped delegate.
      std::string message = fmt::format("NROWebViewDelegate: Navigation started when state={}", state_);
      NROLog("{}", message);
      loadCount_ = 0;
      state_ = WaitForLoadStart;
      if (auto delegate = delegate_.lock())
        delegate->didFailLoadWithError(view, NROLoadError{kErrorDomain, kNavigationReplacedCode, message, {}});
      break;
    }
    default:
      break;
  }
  return true;
}

void NROUIWebViewDelegate::webViewDidStartLoad(NROWebView& view) {
  NRO_ASSERT_MAIN_THREAD();
  switch (state_) {
    // Only a page's first start is passed on, and loadCount_ is set to 1 rather than raised, so a
    // leftover count is dropped.
    case WaitForLoadStart:
      if (loadCount_ != 0) NROLog("NROWebViewDelegate: Unexpected loadCount in didStart. count={}", loadCount_);
      state_ = WaitForLoadFinish;
      loadCount_ = 1;
      if (auto delegate = delegate_.lock()) delegate->webViewDidStartLoad(view);
      break;
    case WaitForLoadFinish:
      ++loadCount_;
      break;
    // A cancelled page's loads may go on: the cancellation left the count at 0, so this start
    // raises it to 1 and is passed on again.
    case Cancelled:
      state_ = WaitForLoadFinish;
      ++loadCount_;
      if (auto delegate = delegate_.lock()) delegate->webViewDidStartLoad(view);
      break;
    default:
      break;
  }
}

void NROUIWebViewDelegate::webViewDidFinishLoad(NROWebView& view) {
  NRO_ASSERT_MAIN_THREAD();
  switch (state_) {
    case WaitForLoadStart:
      NROLog("NROWebViewDelegate: Unexpected didFinish while waiting for load start.");
      break;
    case WaitForLoadFinish:
      // Only the last running load's finish ends the page: with four loads counted, three finishes
      // only lower the count and the fourth resets to Idle with 0.
      if (loadCount_ == 1) {
        state_ = Idle;
        loadCount_ = 0;
        if (auto delegate = delegate_.lock()) delegate->webViewDidFinishLoad(view);
      } else {
        --loadCount_;
      }
      break;
    default:
      break;
  }
}

void NROUIWebViewDelegate::didFailLoadWithError(NROWebView& view, const NROLoadError& error) {
  NRO_ASSERT_MAIN_THREAD();
  switch (state_) {
    case WaitForLoadStart:
      // A failure before any load started ends the navigation; a cancellation code leaves
      // Cancelled, so a later start is still taken as the page's.
      state_ = error.code == kNROLoadCancelledErrorCode ? Cancelled : Idle;
      if (auto delegate = delegate_.lock()) delegate->didFailLoadWithError(view, error);
      break;
    case WaitForLoadFinish:
      if (loadCount_ > 1) {
        // One of several loads failed: that load has ended, the page goes on.
        --loadCount_;
      } else if (error.code == kNROLoadCancelledErrorCode) {
        state_ = Cancelled;
        --loadCount_;
        if (auto delegate = delegate_.lock()) delegate->didFailLoadWithError(view, error);
      } else {
        state_ = Idle;
        // -1 marks a page that ended in failure; the next top-level navigation sets the count back
        // to 0.
        loadCount_ = -1;
        if (auto delegate = delegate_.lock()) delegate->didFailLoadWithError(view, error);
      }
      break;
    default:
      break;
  }
}

bool NROUIWebViewDelegate::needsFrameOf(const NRONavigationAction& action) const {
  // The page's signal that commands wait comes through a frame every time, and is taken
  // whichever frame sends it: asking the page first would only delay every command.
  auto url = NROURL::URLWithString(action.request.url);
  return !(url && url->scheme() == "gap");
}

void NROUIWebViewDelegate::decidePolicy(NROWebView& view, const NRONavigationAction& action,
                                        std::function<void(bool)> decide) {
  NROURLRequest request = action.request;
  // A request for a new window is not a load of this view's page.
  if (!action.targetIsMainFrame && request.mainDocumentURL.empty())
    request.mainDocumentURL = view.URL().empty() ? "about:blank" : view.URL();
  decide(shouldStartLoadWithRequest(view, request, action.navigationType).value_or(true));
}
