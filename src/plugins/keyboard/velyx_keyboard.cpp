/*
 * Implements the keyboard plug-in. On initialization it reads the resize-mode and accessory-bar
 * preferences and subscribes to status-bar and keyboard notifications. Each keyboard phase then
 * becomes a Keyboard.fire* script for the page, plus a padding change in resize modes.
 * setPaddingBottom stores the keyboard height and runs updateFrame at once or on a main timer.
 * updateFrame either shrinks the web view (mode 1) or passes the room to the page (modes 2 and 3).
 * Callbacks and timers are bound through weakFactory_, and the destructor cancels the pending
 * timer.
 */
#include "plugins/keyboard/velyx_keyboard.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "bridge/bridge_host.h"
#include "bridge/command_delegate.h"
#include "bridge/plugin_result.h"
#include "bridge/preferences.h"
#include "bridge/screen_chrome.h"
#include "platform/application.h"
#include "platform/keyboard.h"
#include "platform/log.h"
#include "platform/view.h"

namespace {
// One flag shared by every instance in the process, read and written only in this file.
bool gAccessoryBarHidden = false;

// The pointer form of any_cast gives null when the notification carries no NROKeyboardInfo, so
// such a notification counts as height 0.
double keyboardHeight(const NRONotification& n) {
  const auto* info = std::any_cast<NROKeyboardInfo>(&n.object);
  return info ? info->endFrame.height : 0;
}
double animationDuration(const NRONotification& n) {
  const auto* info = std::any_cast<NROKeyboardInfo>(&n.object);
  return info ? info->animationDuration : 0;
}
}  // namespace

// The application window's bounds, or the screen's without a window.
static NRORect windowBounds() {
  // Each link may be missing: no window falls back to the screen bounds, and no application to an
  // empty rect.
  auto application = NROApplication::shared();
  auto delegate = application ? application->delegate() : nullptr;
  auto window = delegate ? delegate->window() : nullptr;
  return window ? window->frame() : (application ? application->screenBounds() : NRORect{});
}

bool NROVelyxKeyboard::formAccessoryBarHidden() { return gAccessoryBarHidden; }

void NROVelyxKeyboard::setHideFormAccessoryBar(bool hidden) { gAccessoryBarHidden = hidden; }

// Cancels a queued updateFrame so it cannot run after the instance is gone.
NROVelyxKeyboard::~NROVelyxKeyboard() { scheduled_.cancel(); }

void NROVelyxKeyboard::pluginInitialize() {
  auto& center = NRONotificationCenter::defaultCenter();
  observers_.push_back(center.addObserver(kNROApplicationDidChangeStatusBarFrameNotification,
                                          weakFactory_.bind(&NROVelyxKeyboard::updateFrame)));
  // Mode 1 is the default whenever resizing is on. A KeyboardResizeMode other than "velyx" or
  // "body", or none at all, keeps it.
  keyboardResizes_ = 1;
  auto resize = settingForKey("KeyboardResize");
  if (!resize || NROPreferences::boolValue(*resize)) {
    auto mode = settingForKey("KeyboardResizeMode");
    if (mode == "velyx") keyboardResizes_ = 3;
    if (mode == "body") keyboardResizes_ = 2;
    NROLog("NROVelyxKeyboard: resize mode {}", keyboardResizes_);
  } else {
    keyboardResizes_ = 0;
    NROLog("NROVelyxKeyboard: no resize");
  }
  auto hideBar = settingForKey("HideKeyboardFormAccessoryBar");
  // A missing preference means hide.
  bool hide = !hideBar || NROPreferences::boolValue(*hideBar);
  if (hide != gAccessoryBarHidden) setHideFormAccessoryBar(hide);
  observers_.push_back(
      center.addObserver(kNROKeyboardWillHideNotification, weakFactory_.bind(&NROVelyxKeyboard::onKeyboardWillHide)));
  observers_.push_back(
      center.addObserver(kNROKeyboardDidHideNotification, weakFactory_.bind(&NROVelyxKeyboard::onKeyboardDidHide)));
  observers_.push_back(
      center.addObserver(kNROKeyboardWillShowNotification, weakFactory_.bind(&NROVelyxKeyboard::onKeyboardWillShow)));
  observers_.push_back(
      center.addObserver(kNROKeyboardDidShowNotification, weakFactory_.bind(&NROVelyxKeyboard::onKeyboardDidShow)));
  // Every engine here shows a modern web view; only a host without one falls back.
  isWK_ = webView() != nullptr;
  if (!isWK_) NROLog("NROVelyxKeyboard: WARNING!!: Keyboard plugin works better with WK");
}

void NROVelyxKeyboard::eval(const std::string& script) {
  if (auto delegate = commandDelegate()) delegate->evalJs(script);
}

void NROVelyxKeyboard::onKeyboardWillShow(const NRONotification& n) {
  auto height = static_cast<int32_t>(keyboardHeight(n));
  if (isWK_) {
    setKeyboardHeight(height, animationDuration(n) / 2);
    resetScrollView();
  }
  eval(fmt::format("Keyboard.fireOnShowing({});", height));
}

void NROVelyxKeyboard::onKeyboardDidShow(const NRONotification& n) {
  auto height = static_cast<int32_t>(keyboardHeight(n));
  if (isWK_) resetScrollView();
  eval(fmt::format("Keyboard.fireOnShow({});", height));
}

void NROVelyxKeyboard::onKeyboardWillHide() {
  if (isWK_) {
    // Hiding uses a near-immediate delay of 0.01 s, which setPaddingBottom turns into 10 ms.
    setKeyboardHeight(0, 0.01);
    resetScrollView();
  }
  eval("Keyboard.fireOnHiding();");
}

void NROVelyxKeyboard::onKeyboardDidHide() {
  eval("Keyboard.fireOnHide();");
  resetScrollView();
}

// Mode 0 never changes the padding, so it never schedules a frame update.
void NROVelyxKeyboard::setKeyboardHeight(int32_t height, double delay) {
  if (keyboardResizes_ != 0) setPaddingBottom(height, delay);
}

void NROVelyxKeyboard::setPaddingBottom(int32_t padding, double delay) {
  // Negative heights clamp to 0. An unchanged padding returns before touching the timer, so a
  // repeated show keeps the first schedule.
  padding = std::max(0, padding);
  if (padding == paddingBottom_) return;
  paddingBottom_ = padding;
  // A new value cancels any pending update, so only the latest height is applied.
  scheduled_.cancel();
  if (delay == 0) {
    updateFrame();
    return;
  }
  // Seconds become whole milliseconds: 0.125 s gives a 125 ms timer.
  scheduled_ = NROMainTimers::after(std::chrono::milliseconds(static_cast<int64_t>(std::lround(delay * 1000))),
                                    weakFactory_.bind(&NROVelyxKeyboard::updateFrame));
}

void NROVelyxKeyboard::updateFrame() {
  auto application = NROApplication::shared();
  NRORect bar = application ? application->statusBarFrame() : NRORect{};
  auto statusBarHeight = static_cast<int>(std::min(bar.width, bar.height));
  // The smaller side of the status bar is taken as its height. Only a height of exactly 40 adds 20
  // to the room, so padding 291 gives 311 and padding 0 gives 20.
  int room = std::max(0, paddingBottom_ + (statusBarHeight == 40 ? 20 : 0));
  NROLog("NROVelyxKeyboard: updating frame");
  NRORect w = windowBounds();
  auto chrome = screenChrome();
  auto place = chrome ? chrome->webViewPlace() : nullptr;
  auto view = webView();
  // The web view place's frame is preferred, then the view's, then an empty rect.
  NRORect f = place ? place->frame() : (view ? view->frame() : NRORect{});
  switch (keyboardResizes_) {
    case 1: {
      // Mode 1 uses the padding without the status-bar extra, stretches to the window's right edge
      // and never goes below zero height. With a 480-high window, y 0 and padding 291 the height
      // is 189.
      NRORect frame{f.x, f.y, w.width - f.x, std::max(0.0, w.height - f.y - paddingBottom_)};
      if (place) {
        place->setFrame(frame);
      } else if (view) {
        view->setFrame(frame);
      }
      break;
    }
    case 3:
      // Passes the room and the window height to the page with its vlx-app element.
      eval(fmt::format("Keyboard.fireOnResize({}, {}, document.querySelector('vlx-app'));", room,
                       static_cast<int>(w.height)));
      break;
    case 2:
      eval(fmt::format("Keyboard.fireOnResize({}, {}, document.body);", room, static_cast<int>(w.height)));
      break;
    default:
      break;
  }
  resetScrollView();
}

void NROVelyxKeyboard::resetScrollView() {
  // The desktop view keeps the page's own scrolling: no insets to clear.
}

void NROVelyxKeyboard::hide(const NROInvokedUrlCommand&) {
  // Blurring the focused element ends editing, which lets the keyboard go.
  if (auto view = webView()) view->evaluateJavaScript("document.activeElement && document.activeElement.blur();", {});
}

void NROVelyxKeyboard::hideFormAccessoryBar(const NROInvokedUrlCommand& command) {
  nlohmann::json value = command.argumentAtIndex(0);
  // With no arguments the state is only reported. A number is true when nonzero, a boolean as
  // given, and anything else false.
  if (!command.arguments().empty()) {
    bool hide = value.is_number() ? value.get<double>() != 0 : value.is_boolean() && value.get<bool>();
    if (hide != gAccessoryBarHidden) setHideFormAccessoryBar(hide);
  }
  // The reply always carries the flag as it stands after the call.
  auto result = std::make_shared<NROPluginResult>(static_cast<int>(NROResultStatus::OK), gAccessoryBarHidden);
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, command.callbackId());
}

void NROVelyxKeyboard::setResizeMode(const NROInvokedUrlCommand& command) {
  nlohmann::json value = command.argumentAtIndex(0);
  std::string mode = value.is_string() ? value.get<std::string>() : "";
  uint64_t before = keyboardResizes_;
  // The match is case-sensitive; any other value, or a non-string, becomes 0.
  keyboardResizes_ = mode == "velyx" ? 3 : mode == "body" ? 2 : mode == "native" ? 1 : 0;
  // The shrunk web view would otherwise stay short until the keyboard goes.
  if (before == 1 && keyboardResizes_ != 1 && paddingBottom_ != 0) {
    NRORect w = windowBounds();
    auto chrome = screenChrome();
    if (auto place = chrome ? chrome->webViewPlace() : nullptr) {
      NRORect f = place->frame();
      // Only the web view place is restored. Modes 2 and 3 never shrank it, so only leaving mode 1
      // needs this.
      place->setFrame({f.x, f.y, w.width - f.x, w.height - f.y});
    }
  }
}
