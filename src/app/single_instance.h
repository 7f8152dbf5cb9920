// One running instance of an app per session bus, the way desktop applications do it: the
// app's bundle identifier is its GApplication id. The first launch holds that name on the
// session bus; a later launch finds the name taken, hands its URLs to the holder and ends.
// The URLs travel as the texts they were given (an exported action taking a list of
// strings, not GApplication's "open", whose GFile round trip rewrites some URIs), and the
// holder hears them through onOpen; an empty list only asks it to come to the front. The
// holder also takes the desktop's own requests for the id (GApplication's "activate" and
// "open", as `gapplication launch` and D-Bus activation send them).
//
// Without a session bus the app runs alone. "Without" means none is named in the
// environment (DBUS_SESSION_BUS_ADDRESS, or the user's bus socket in XDG_RUNTIME_DIR):
// GLib would otherwise start a bus of its own through dbus-launch, which outlives the app.
// A bus that refuses the name makes the app run alone too. Either is said in one log line.
//
// Main thread only; the D-Bus requests of later launches arrive on the GLib main context.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/signal_connection.h"

class NROSingleInstance {
 public:
  enum class Role {
    First,       // holds the name: onOpen hears the launches that follow
    HandedOver,  // another process of the app holds it and was given the URLs: end this launch
    Alone,       // no session bus, or no name on it: run as though no other launch existed
  };

  // identifier: the app's bundle identifier.
  explicit NROSingleInstance(std::string identifier);
  ~NROSingleInstance();
  NROSingleInstance(const NROSingleInstance&) = delete;
  NROSingleInstance& operator=(const NROSingleInstance&) = delete;

  // Registers the identifier on the session bus; when another process holds it, hands it the
  // URLs, in order, and waits until the bus has taken the message. Blocks on the bus's
  // answers; call once, before the main loop runs.
  Role claim(const std::vector<std::string>& urls);

  // The URLs of each later launch, on the main thread while the main loop runs (an empty
  // list: that launch had none, and only asks for the window).
  std::function<void(const std::vector<std::string>&)> onOpen;

  // Whether the environment names a session bus (see above). Any thread.
  static bool sessionBusNamed();

 private:
  // Lets go of the application and its signals: the name is not ours to keep.
  void forget();
  static void onOpenURLs(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void onActivate(GApplication* application, gpointer self);
  static void onOpenFiles(GApplication* application, GFile** files, gint count, const gchar* hint, gpointer self);

  std::string identifier_;
  GObjectPtr<GApplication> application_;
  GObjectPtr<GSimpleAction> openURLs_;
  NROGSignalConnection openURLsActivated_;  // after the objects: disconnected first
  NROGSignalConnection activated_;
  NROGSignalConnection opened_;
};
