// The status bar service: shows and hides the status bar, picks its style, paints a strip
// of colour behind it and decides whether the web view runs under it (overlay) or starts
// below it; tells the page about taps and visibility changes on the channel _ready opens.
//
// The status bar is the application's (platform/application.h); with view-controller-based
// appearance (Info.plist, true when absent) the host's answers drive it. On the desktop it
// is a strip of its height at the top of the window: painted in the strip colour when not
// overlaying, absent when hidden; a click on it is the tap.
//
// Colours: names map through a fixed table of named colours (a name from the page never
// selects code); "#RRGGBB" and "#AARRGGBB" are read as a hexadecimal number whose low 24
// bits are the colour (alpha 1). Main thread only; destroying the plug-in removes its
// observers, and its delayed resize then does nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/plugin.h"
#include "platform/main_timers.h"
#include "platform/view.h"
#include "platform/weak_factory.h"

class NROStatusBar : public NROPlugin {
 public:
  ~NROStatusBar() override;

  void pluginInitialize() override;
  // A new page: the event channel closes until the page calls _ready again.
  void onReset() override { eventsCallbackId_.reset(); }

  void _ready(const NROInvokedUrlCommand& command);
  // [0]: false, 0 (or another falsy number) switch overlay off; anything else on.
  void overlaysWebView(const NROInvokedUrlCommand& command);
  void styleDefault(const NROInvokedUrlCommand& command);
  void styleLightContent(const NROInvokedUrlCommand& command);
  void styleBlackTranslucent(const NROInvokedUrlCommand& command);
  void styleBlackOpaque(const NROInvokedUrlCommand& command);
  void backgroundColorByName(const NROInvokedUrlCommand& command);
  void backgroundColorByHexString(const NROInvokedUrlCommand& command);
  void hide(const NROInvokedUrlCommand& command);
  void show(const NROInvokedUrlCommand& command);

  NRO_PLUGIN_ACTIONS(NROStatusBar, {"_ready", &NROStatusBar::_ready},
                     {"overlaysWebView", &NROStatusBar::overlaysWebView}, {"styleDefault", &NROStatusBar::styleDefault},
                     {"styleLightContent", &NROStatusBar::styleLightContent},
                     {"styleBlackTranslucent", &NROStatusBar::styleBlackTranslucent},
                     {"styleBlackOpaque", &NROStatusBar::styleBlackOpaque},
                     {"backgroundColorByName", &NROStatusBar::backgroundColorByName},
                     {"backgroundColorByHexString", &NROStatusBar::backgroundColorByHexString},
                     {"hide", &NROStatusBar::hide}, {"show", &NROStatusBar::show})

  bool statusBarOverlaysWebView() const { return statusBarOverlaysWebView_; }
  void setStatusBarOverlaysWebView(bool overlays);
  bool statusBarVisible() const { return statusBarVisible_; }
  const std::shared_ptr<NROView>& statusBarBackgroundView() const { return statusBarBackgroundView_; }
  const std::shared_ptr<NROScrollingView>& tapDetector() const { return tapDetector_; }

  // The colour of a name in the fixed table ("red", "darkGray", "clear", ...).
  static std::optional<NROColor> namedColor(std::string_view name);
  // The colour of "#RRGGBB" (the first character is skipped, an optional 0x accepted,
  // reading stops at the first non-hex character, more than 32 bits read as all ones).
  static NROColor colorFromHexString(std::string_view text);

 private:
  void fireTappedEvent();
  void updateIsVisible(bool visible);
  void initializeStatusBarBackgroundView();
  void refreshStatusBarAppearance();
  void setStyleForStatusBar(int style);
  void setStatusBarStyle(const std::string& style);
  void _backgroundColorByHexString(const std::string& text);
  void hideStatusBar();
  void showStatusBar();
  void resizeStatusBarBackgroundView();
  void resizeWebView();
  void statusBarDidChangeFrame();
  bool scrollViewShouldScrollToTop();
  void send(const nlohmann::json& message);

  bool statusBarOverlaysWebView_ = true;
  std::shared_ptr<NROView> statusBarBackgroundView_;
  std::shared_ptr<NROScrollingView> tapDetector_;
  bool uiviewControllerBasedStatusBarAppearance_ = true;
  std::optional<NROColor> statusBarBackgroundColor_;
  std::optional<std::string> eventsCallbackId_;
  bool statusBarVisible_ = true;
  bool scrollsWebViewToTop_ = false;
  std::vector<NROObserverToken> observers_;
  NROTimerHandle pendingResize_;
  // Last, so that callbacks are cut off before the other members go.
  NROWeakFactory<NROStatusBar> weakFactory_{this};
};
