/*
 * Lets a web page hide or show the status bar, pick its text style and background colour, choose
 * whether the bar overlays the web view, and hear taps on it. pluginInitialize reads the info
 * dictionary and preferences, registers notification observers through weak references, and builds
 * a coloured strip view plus a scroll view that serves only as a tap detector. The page must call
 * _ready first: it stores the callback id that send uses for visibility changes and taps, and
 * nothing is sent before it. Layout runs through resizeWebView, which moves the web view's
 * container below the bar unless the bar overlays it.
 */
#include "plugins/statusbar/status_bar.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "bridge/bridge_host.h"
#include "bridge/command_delegate.h"
#include "bridge/plugin_result.h"
#include "bridge/preferences.h"
#include "bridge/screen_chrome.h"
#include "platform/application.h"
#include "platform/ascii.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"

namespace {
// Pairs a platform colour name with RGBA components in the range 0 to 1.
struct NamedColor {
  std::string_view name;
  NROColor color;
};
// The platform's named colours; a page's name is only ever looked up here.
constexpr std::array kNamedColors{
    NamedColor{"black", {0, 0, 0, 1}},
    NamedColor{"darkGray", {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}},
    NamedColor{"lightGray", {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}},
    NamedColor{"white", {1, 1, 1, 1}},
    NamedColor{"gray", {0.5, 0.5, 0.5, 1}},
    NamedColor{"red", {1, 0, 0, 1}},
    NamedColor{"green", {0, 1, 0, 1}},
    NamedColor{"blue", {0, 0, 1, 1}},
    NamedColor{"cyan", {0, 1, 1, 1}},
    NamedColor{"yellow", {1, 1, 0, 1}},
    NamedColor{"magenta", {1, 0, 1, 1}},
    NamedColor{"orange", {1, 0.5, 0, 1}},
    NamedColor{"purple", {0.5, 0, 0.5, 1}},
    NamedColor{"brown", {0.6, 0.4, 0.2, 1}},
    NamedColor{"clear", {0, 0, 0, 0}},
};

// Maps one ASCII hex character to 0–15; -1 marks any other character, which stops parsing in
// colorFromHexString.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A boolean the page may send as true/false or as a number; anything else counts as true.
bool readsAsTrue(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  return true;
}
}  // namespace

// Linear scan with an exact, case-sensitive comparison, so "Red" or "darkgrey" yield nullopt.
std::optional<NROColor> NROStatusBar::namedColor(std::string_view name) {
  for (const auto& entry : kNamedColors) {
    if (entry.name == name) return entry.color;
  }
  return std::nullopt;
}

// The first character is always dropped as the leading '#'; leading whitespace and an optional 0x
// prefix may follow it.
NROColor NROStatusBar::colorFromHexString(std::string_view text) {
  std::string_view rest = text.empty() ? text : text.substr(1);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  // The 0x prefix is stripped only when a hex digit follows, so "#0x" parses "0" and stops at 'x',
  // giving black.
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X') && hexDigit(rest[2]) >= 0) {
    rest.remove_prefix(2);
  }
  uint64_t value = 0;
  for (char c : rest) {
    int digit = hexDigit(c);
    if (digit < 0) break;
    // Saturates at 2^32 so a long run of digits cannot overflow; the clamp below then turns such
    // input into 0xFFFFFFFF, which is white.
    value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(digit), 0x1'0000'0000ULL);
  }
  auto rgb = static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFF'FFFFULL));
  // Only the low 24 bits are used and alpha is always 1: "#FF8000" gives 0xFF8000, so r=1,
  // g=128/255≈0.50, b=0; "#11223344" loses 0x11 and gets r=0x22/255.
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1};
}

// Cancels any queued delayed resize and takes the tap detector out of the view it was inserted
// into.
NROStatusBar::~NROStatusBar() {
  pendingResize_.cancel();
  if (tapDetector_) tapDetector_->removeFromSuperview();
}

void NROStatusBar::pluginInitialize() {
  auto bundle = NROBundle::main();
  auto based = bundle ? bundle->objectForInfoDictionaryKey("UIViewControllerBasedStatusBarAppearance") : std::nullopt;
  // A missing key counts as true, so controller-based appearance is the default.
  uiviewControllerBasedStatusBarAppearance_ = !based || NROPreferences::boolValue(*based);

  auto& center = NRONotificationCenter::defaultCenter();
  auto weak = weakFactory_.weak();
  observers_.push_back(
      center.addObserver(kNROApplicationStatusBarHiddenDidChangeNotification, [weak](const NRONotification& n) {
        auto* self = weak.get();
        const bool* hidden = std::any_cast<bool>(&n.object);
        if (self && hidden) self->updateIsVisible(!*hidden);
      }));
  observers_.push_back(center.addObserver(kNROApplicationDidChangeStatusBarFrameNotification,
                                          weakFactory_.bind(&NROStatusBar::statusBarDidChangeFrame)));
  observers_.push_back(
      center.addObserver(kNROViewWillAppearNotification, weakFactory_.bind(&NROStatusBar::resizeWebView)));

  // Set before the strip is built and settings are read, so the strip starts detached, and a later
  // StatusBarOverlaysWebView of false counts as a change in setStatusBarOverlaysWebView, which
  // attaches a strip.
  statusBarOverlaysWebView_ = true;
  initializeStatusBarBackgroundView();
  auto chrome = screenChrome();
  auto hostView = chrome ? chrome->rootView() : nullptr;
  if (hostView) hostView->setAutoresizesSubviews(true);
  if (auto color = settingForKey("StatusBarBackgroundColor")) _backgroundColorByHexString(*color);
  if (auto style = settingForKey("StatusBarStyle")) setStatusBarStyle(*style);
  auto scrollToTop = settingForKey("StatusBarDefaultScrollToTop");
  // A missing setting means taps do not scroll the web view.
  scrollsWebViewToTop_ = scrollToTop && NROPreferences::boolValue(*scrollToTop);

  // The platform asks the scroll views that scroll to top whether to do so when the status
  // bar is tapped; this one is there only to hear the tap.
  auto application = NROApplication::shared();
  NRORect screen = application ? application->screenBounds() : NRORect{};
  tapDetector_ = std::make_shared<NROScrollingView>(screen);
  tapDetector_->scrollsToTop = true;
  tapDetector_->shouldScrollToTop = [weak] {
    auto* self = weak.get();
    return self ? self->scrollViewShouldScrollToTop() : false;
  };
  // The content is twice the screen height and the offset sits at one screen height, so the
  // detector is never at its top; scrollViewShouldScrollToTop returns false, so that offset is
  // kept for the next tap.
  tapDetector_->contentSize = {screen.width, 2 * screen.height};
  tapDetector_->contentOffsetY = screen.height;
  if (hostView) hostView->insertSubview(tapDetector_, 0);
  statusBarVisible_ = !(application && application->isStatusBarHidden());
}

// Messages are dropped until _ready stores a callback id; keepCallback leaves that callback open
// for later events.
void NROStatusBar::send(const nlohmann::json& message) {
  if (!eventsCallbackId_) return;
  auto result = std::make_shared<NROPluginResult>(static_cast<int>(NROResultStatus::OK), message);
  result->setKeepCallbackAsBool(true);
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, eventsCallbackId_);
}

void NROStatusBar::fireTappedEvent() { send({{"type", "tap"}}); }

// Sends a bare boolean, unlike the tap event, which is an object with a type field.
void NROStatusBar::updateIsVisible(bool visible) { send(visible); }

// Always returns false, so the detector itself never scrolls; with the preference on, the web
// view's own scroll view is moved to offset 0 instead and told it changed.
bool NROStatusBar::scrollViewShouldScrollToTop() {
  fireTappedEvent();
  if (scrollsWebViewToTop_) {
    if (auto view = webView()) {
      view->scrollView()->contentOffsetY = 0;
      view->scrollViewDidChange();
    }
  }
  return false;
}

// Reports current visibility at once, then applies StatusBarOverlaysWebView; resizeWebView is
// called explicitly for true because setStatusBarOverlaysWebView returns early when the value is
// unchanged.
void NROStatusBar::_ready(const NROInvokedUrlCommand& command) {
  eventsCallbackId_ = command.callbackId();
  auto application = NROApplication::shared();
  updateIsVisible(!(application && application->isStatusBarHidden()));
  if (auto overlays = settingForKey("StatusBarOverlaysWebView")) {
    setStatusBarOverlaysWebView(NROPreferences::boolValue(*overlays));
    if (statusBarOverlaysWebView_) resizeWebView();
  }
}

void NROStatusBar::initializeStatusBarBackgroundView() {
  auto application = NROApplication::shared();
  NRORect frame = application ? application->statusBarFrame() : NRORect{};
  // When the orientation reports 2 and the bar frame's bottom edge equals the window height, the
  // strip is moved to y=0.
  if (application && application->statusBarOrientation() == 2) {
    auto delegate = application->delegate();
    auto window = delegate ? delegate->window() : nullptr;
    if (window && frame.y + frame.height == window->frame().height) frame.y = 0;
  }
  auto strip = std::make_shared<NROView>(frame);
  strip->setBackgroundColor(statusBarBackgroundColor_);
  strip->setAutoresizingMask(kNROAutoresizingFlexibleWidth | kNROAutoresizingFlexibleBottomMargin);
  strip->setAutoresizesSubviews(true);
  auto chrome = screenChrome();
  std::weak_ptr<NROView> root = chrome ? chrome->rootView() : nullptr;
  // The root view is held weakly, so the strip does not keep it alive.
  strip->onClick = [root] {
    if (auto view = root.lock()) view->statusBarTapped();
  };
  // Replaces any earlier strip; a fresh one is built each time overlay is turned off.
  statusBarBackgroundView_ = strip;
}

void NROStatusBar::setStatusBarOverlaysWebView(bool overlays) {
  // Same value is a no-op, so repeated calls do not add duplicate strips.
  if (overlays == statusBarOverlaysWebView_) return;
  statusBarOverlaysWebView_ = overlays;
  resizeWebView();
  if (overlays) {
    statusBarBackgroundView_->removeFromSuperview();
    return;
  }
  initializeStatusBarBackgroundView();
  auto chrome = screenChrome();
  auto place = chrome ? chrome->webViewPlace() : nullptr;
  if (auto parent = place ? place->superview() : nullptr) parent->addSubview(statusBarBackgroundView_);
}

void NROStatusBar::overlaysWebView(const NROInvokedUrlCommand& command) {
  setStatusBarOverlaysWebView(readsAsTrue(command.argumentAtIndex(0)));
}

void NROStatusBar::refreshStatusBarAppearance() {
  auto chrome = screenChrome();
  if (chrome && chrome->respondsToSetNeedsStatusBarAppearanceUpdate()) chrome->setNeedsStatusBarAppearanceUpdate();
}

// With controller-based appearance the style is stored on the chrome and an appearance update is
// requested; otherwise it is set app-wide.
void NROStatusBar::setStyleForStatusBar(int style) {
  if (uiviewControllerBasedStatusBarAppearance_) {
    if (auto chrome = screenChrome()) chrome->setSb_statusBarStyle(style);
    refreshStatusBarAppearance();
  } else if (auto application = NROApplication::shared()) {
    application->setStatusBarStyle(style);
  }
}

// Case-insensitive; any other name is ignored and leaves the style unchanged.
void NROStatusBar::setStatusBarStyle(const std::string& style) {
  std::string lower = NROLowercase(style);
  if (lower == "default") {
    setStyleForStatusBar(0);
  } else if (lower == "lightcontent" || lower == "blacktranslucent" || lower == "blackopaque") {
    setStyleForStatusBar(1);
  }
}

void NROStatusBar::styleDefault(const NROInvokedUrlCommand&) { setStyleForStatusBar(0); }
void NROStatusBar::styleLightContent(const NROInvokedUrlCommand&) { setStyleForStatusBar(1); }
void NROStatusBar::styleBlackTranslucent(const NROInvokedUrlCommand&) { setStyleForStatusBar(1); }
void NROStatusBar::styleBlackOpaque(const NROInvokedUrlCommand&) { setStyleForStatusBar(1); }

// Kept in statusBarBackgroundColor_ so strips built later use it.
void NROStatusBar::_backgroundColorByHexString(const std::string& text) {
  statusBarBackgroundColor_ = colorFromHexString(text);
  statusBarBackgroundView_->setBackgroundColor(statusBarBackgroundColor_);
}

void NROStatusBar::backgroundColorByName(const NROInvokedUrlCommand& command) {
  nlohmann::json name = command.argumentAtIndex(0);
  auto color = namedColor(name.is_string() ? name.get<std::string>() : "black");
  // Not kept as the strip colour: a strip made later takes the last hex colour.
  if (color) statusBarBackgroundView_->setBackgroundColor(color);
}

// A non-string argument becomes black; strings shorter than 7 characters or not starting with '#'
// are ignored, so "#FFF" does nothing.
void NROStatusBar::backgroundColorByHexString(const NROInvokedUrlCommand& command) {
  nlohmann::json value = command.argumentAtIndex(0);
  std::string text = value.is_string() ? value.get<std::string>() : "#000000";
  if (text.size() >= 7 && text[0] == '#') _backgroundColorByHexString(text);
}

void NROStatusBar::hideStatusBar() {
  if (uiviewControllerBasedStatusBarAppearance_) {
    if (auto chrome = screenChrome()) chrome->setSb_hideStatusBar(true);
    refreshStatusBarAppearance();
  } else if (auto application = NROApplication::shared()) {
    application->setStatusBarHidden(true);
  }
}

void NROStatusBar::showStatusBar() {
  if (uiviewControllerBasedStatusBarAppearance_) {
    if (auto chrome = screenChrome()) chrome->setSb_hideStatusBar(false);
    refreshStatusBarAppearance();
  } else if (auto application = NROApplication::shared()) {
    application->setStatusBarHidden(false);
  }
}

// The flag is recorded even when the bar is already hidden, in which case nothing else happens.
void NROStatusBar::hide(const NROInvokedUrlCommand&) {
  statusBarVisible_ = false;
  auto application = NROApplication::shared();
  if (application && !application->isStatusBarHidden()) {
    hideStatusBar();
    statusBarBackgroundView_->removeFromSuperview();
    resizeWebView();
    statusBarBackgroundView_->setHidden(true);
  }
}

// The strip is re-added only when not overlaying, after being resized to the bar's current size.
void NROStatusBar::show(const NROInvokedUrlCommand&) {
  statusBarVisible_ = true;
  auto application = NROApplication::shared();
  if (application && application->isStatusBarHidden()) {
    showStatusBar();
    resizeWebView();
    if (!statusBarOverlaysWebView_) {
      resizeStatusBarBackgroundView();
      auto chrome = screenChrome();
      auto place = chrome ? chrome->webViewPlace() : nullptr;
      if (auto parent = place ? place->superview() : nullptr) parent->addSubview(statusBarBackgroundView_);
    }
    statusBarBackgroundView_->setHidden(false);
  }
}

// Keeps the strip's origin and takes the bar's width and height.
void NROStatusBar::resizeStatusBarBackgroundView() {
  auto application = NROApplication::shared();
  NRORect bar = application ? application->statusBarFrame() : NRORect{};
  NRORect frame = statusBarBackgroundView_->frame();
  statusBarBackgroundView_->setFrame({frame.x, frame.y, bar.width, bar.height});
}

// Uses the window's size, falling back to screen bounds when there is no window or its size is
// zero, then shifts the container down by y and shortens it by the same amount.
void NROStatusBar::resizeWebView() {
  auto application = NROApplication::shared();
  auto chrome = screenChrome();
  if (!application || !chrome) return;
  auto delegate = application->delegate();
  auto window = delegate ? delegate->window() : nullptr;
  NRORect bounds = window ? NRORect{0, 0, window->frame().width, window->frame().height} : NRORect{};
  if (bounds == NRORect{}) bounds = application->screenBounds();
  auto hostView = chrome->rootView();
  auto place = chrome->webViewPlace();
  if (hostView) hostView->setFrame(bounds);
  if (place) place->setFrame(bounds);

  // Without overlay the container starts below the bar: with h=20 it gets y=20 and height
  // bounds.height-20.
  double h = application->statusBarFrame().height;
  double y = h;
  if (statusBarOverlaysWebView_) {
    y = h >= 20 ? h - 20 : 0;
    // The branch a current system takes: the web view's safe area starts below the part
    // of the status bar that covers it.
    NRORect placeFrame = place ? place->frameInRoot() : bounds;
    // t is how far the bar reaches past the container's top. Traced: h=44 with container at 0
    // gives t=44 and y=0; container at 20 gives t=24 and y=20; h=40 with container at 0 gives t=40
    // and y=20; t≤0 gives y=0.
    auto t = static_cast<float>(std::max(0.0, application->statusBarFrame().height - placeFrame.y));
    if (t <= 0) {
      y = 0;
    } else if (h < t) {
      y = 0;
    } else if (t == 40) {
      y = 20;
    } else {
      y = h - t;
    }
  }
  if (place) place->setFrame({bounds.x, y, bounds.width, bounds.height - y});
}

void NROStatusBar::statusBarDidChangeFrame() {
  // The resize runs 100 ms later on the main timers; the handle is kept so the destructor can
  // cancel it, and the weak reference skips it if the plugin is gone.
  pendingResize_ = NROMainTimers::after(std::chrono::milliseconds(100), [weak = weakFactory_.weak()] {
    if (auto* self = weak.get()) {
      self->resizeStatusBarBackgroundView();
      self->resizeWebView();
    }
  });
}
