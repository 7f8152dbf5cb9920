// Absorbs long presses on the page content when the preference
// "suppresseslongpressgesture" is true (and shortens the press that counts when
// "suppresses3dtouchgesture" is true too). A start-up plug-in without actions. Main
// thread only.
#pragma once

#include "bridge/plugin.h"
#include "platform/weak_factory.h"

class NROGestureHandler : public NROPlugin {
 public:
  static constexpr double kMinimumPressDuration = 0.45;         // seconds
  static constexpr double k3DTouchMinimumPressDuration = 0.05;  // seconds
  static constexpr double kAllowableMovement = 100;             // points

  void pluginInitialize() override { applyLongPressFix(); }
  void applyLongPressFix();
  // A press was recognised: it is logged and goes no further.
  void handleLongPressGestures();

  bool installed() const { return installed_; }

 private:
  bool installed_ = false;
  // Last, so that callbacks are cut off before the other members go.
  NROWeakFactory<NROGestureHandler> weakFactory_{this};
};
