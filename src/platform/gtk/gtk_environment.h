// Brings GTK up once per process, on the thread that becomes the main thread (the GLib
// default context that NROMainQueue runs is the one GTK uses). Main thread.
//
// What this machine needs: nothing beyond a display. The webkit2gtk-4.1 API leaves the
// bubblewrap sandbox off unless asked (we never ask), so running as root in a container
// works, and WebKit falls back to software rendering under Xvfb by itself. The two
// WEBKIT_DISABLE_* variables are therefore not set; a user may still set them.
#pragma once

class NROGtkEnvironment {
 public:
  // Initialises GTK (idempotent) and fixes the main thread; false when there is no display.
  static bool initialize();
  static bool initialized();
};
