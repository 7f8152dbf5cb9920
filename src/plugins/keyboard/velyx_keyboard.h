// The keyboard service: tells the page about each phase of the on-screen keyboard through
// its global Keyboard object, and makes room for it by the resize mode (0 none, 1 shrink
// the web view, 2 tell the page with document.body, 3 with its vlx-app element). Actions:
// hide (ends editing), hideFormAccessoryBar, setResizeMode.
//
// The desktop shows no on-screen keyboard, so there the phases never come; the headless
// backend drives them (platform/keyboard.h). The accessory bar's hidden state is
// process-wide, like the toolkit patch it stands for. The room is never negative; leaving
// mode 1 while the keyboard is up gives the web view its full height back; a delayed
// update of a destroyed plug-in does nothing. Main thread only.
#pragma once

#include <cstdint>

#include "bridge/plugin.h"
#include "platform/main_timers.h"
#include "platform/weak_factory.h"

class NROVelyxKeyboard : public NROPlugin {
 public:
  ~NROVelyxKeyboard() override;
  void pluginInitialize() override;

  void hide(const NROInvokedUrlCommand& command);
  void hideFormAccessoryBar(const NROInvokedUrlCommand& command);
  void setResizeMode(const NROInvokedUrlCommand& command);
  NRO_PLUGIN_ACTIONS(NROVelyxKeyboard, {"hide", &NROVelyxKeyboard::hide},
                     {"hideFormAccessoryBar", &NROVelyxKeyboard::hideFormAccessoryBar},
                     {"setResizeMode", &NROVelyxKeyboard::setResizeMode})

  uint64_t keyboardResizes() const { return keyboardResizes_; }
  int32_t paddingBottom() const { return paddingBottom_; }
  // The process-wide accessory bar state.
  static bool formAccessoryBarHidden();
  static void setHideFormAccessoryBar(bool hidden);

 private:
  void setKeyboardHeight(int32_t height, double delay);
  void setPaddingBottom(int32_t padding, double delay);
  void updateFrame();
  void resetScrollView();
  void eval(const std::string& script);
  void onKeyboardWillShow(const NRONotification& n);
  void onKeyboardDidShow(const NRONotification& n);
  void onKeyboardWillHide();
  void onKeyboardDidHide();

  bool isWK_ = false;
  int32_t paddingBottom_ = 0;
  uint64_t keyboardResizes_ = 1;
  std::vector<NROObserverToken> observers_;
  NROTimerHandle scheduled_;
  // Last, so that callbacks are cut off before the other members go.
  NROWeakFactory<NROVelyxKeyboard> weakFactory_{this};
};
