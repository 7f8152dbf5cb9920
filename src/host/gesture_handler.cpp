/*
 * Installs a long-press recognizer on the web view so that long presses are absorbed. The two
 * lower-case boolean preferences come from the command delegate's settings. The recognizer's
 * callback is bound through the weak factory, so a press that arrives after the handler is gone
 * reaches nothing. installed_ turns true only once the view has accepted the recognizer.
 */
#include "host/gesture_handler.h"

#include "bridge/command_delegate.h"
#include "bridge/preferences.h"
#include "platform/log.h"

namespace {
// Read directly under the lower-case key, as stored.
bool readBool(const NROPreferences& settings, const char* key) {
  // An exact lookup with no lower-casing, so callers must pass the stored lower-case key. A
  // missing key counts as false; otherwise boolValue decides (the tests treat "YES" and "1" as
  // true and "no" as false).
  auto it = settings.all().find(key);
  return it != settings.all().end() && NROPreferences::boolValue(it->second);
}
}  // namespace

void NROGestureHandler::applyLongPressFix() {
  auto delegate = commandDelegate();
  auto settings = delegate ? delegate->settings() : nullptr;
  // Without the long-press preference nothing happens, even when the 3D-touch preference is true.
  if (!settings || !readBool(*settings, "suppresseslongpressgesture")) return;
  NROLongPressRecognizer recognizer;
  recognizer.minimumPressDuration = kMinimumPressDuration;
  recognizer.allowableMovement = kAllowableMovement;
  // With both preferences true, the press that counts shortens from 0.45 s to 0.05 s; the allowed
  // movement stays 100 points.
  if (readBool(*settings, "suppresses3dtouchgesture")) recognizer.minimumPressDuration = k3DTouchMinimumPressDuration;
  recognizer.began = weakFactory_.bind(&NROGestureHandler::handleLongPressGestures);
  auto view = webView();
  // A missing view or one that refuses the recognizer (the test's view without content) leaves
  // installed_ false.
  if (!view || !view->addLongPressRecognizer(std::move(recognizer))) {
    NROLog("No webview subviews found, not applying the longpress fix.");
    return;
  }
  installed_ = true;
}

void NROGestureHandler::handleLongPressGestures() {
  NROLog("Ignoring a longpress in order to suppress the magnifying glass.");
}
