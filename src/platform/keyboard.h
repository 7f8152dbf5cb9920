// The on-screen keyboard as the platform reports it: six notifications (will/did show,
// will/did hide, will/did change frame), each carrying an NROKeyboardInfo. The desktop has
// no on-screen keyboard, so the GTK backend never posts them; tests and the headless
// backend drive the model with show() and hide(). Main thread only.
#pragma once

#include "platform/geometry.h"

struct NROKeyboardInfo {
  NRORect endFrame;                 // where the keyboard ends up, in screen coordinates
  double animationDuration = 0.25;  // seconds
};

class NROKeyboardModel {
 public:
  // Posts will-change-frame, will-show, did-change-frame and did-show with the info.
  static void show(const NROKeyboardInfo& info);
  // Posts will-change-frame, will-hide, did-change-frame and did-hide; the end frame is
  // below the screen.
  static void hide(const NROKeyboardInfo& info);
};
