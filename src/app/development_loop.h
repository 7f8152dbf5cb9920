// The app author's flags of `nerovo run`: --inspect opens WebKit's inspector for the app's
// view; --inspect=PORT serves WebKit's remote inspector over HTTP on 127.0.0.1:PORT instead
// (another browser attaches there); --quiet-console keeps the page's console off the
// terminal, where it goes otherwise; --watch reloads the page once the files of the bundle's
// www/ have stopped changing for a moment (plug-ins hear the reset of any reload);
// --automation lets WebKit's WebDriver service, which starts `nerovo run` as its browser,
// drive the app's view; the session's request to close that view (a driver closes every
// window when its session ends) ends the app as closing its window does. Only the command
// line turns these on: a bundle has no say.
//
// Main thread only. Call prepare() before anything of WebKit is made (WebKit reads the
// remote inspector's address once, at its start-up) and start() once the view is shown.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/signal_connection.h"

class NROGtkWebView;
class NRODirectoryWatcher;

class NRODevelopmentLoop {
 public:
  NRODevelopmentLoop();
  ~NRODevelopmentLoop();
  NRODevelopmentLoop(const NRODevelopmentLoop&) = delete;
  NRODevelopmentLoop& operator=(const NRODevelopmentLoop&) = delete;

  enum class Parsed { NotMine, Taken, Bad };
  // Takes args[i] when it is one of these flags (advancing i past a value it takes); Bad for
  // one of them with a value that is not valid.
  Parsed parse(const std::vector<std::string>& args, size_t& i);
  // The flags, for the usage line.
  static const char* usage();
  // Whether --automation was given (the driver's browser: a process of its own).
  bool automation() const { return automation_; }

  // Sets the developer options of the GTK views and, for --inspect=PORT, the remote
  // inspector's address.
  void prepare() const;
  // Opens the inspector, starts watching the folder (the bundle's www/); with --automation,
  // closeApp runs when the view is asked to close (on the main thread, from WebKit's signal;
  // without one the request is only logged).
  void start(const std::shared_ptr<NROGtkWebView>& view, const std::string& wwwFolder,
             std::function<void()> closeApp = {});

  // How long the files must stay unchanged before the page reloads.
  static constexpr std::chrono::milliseconds kQuietPeriod{200};

 private:
  bool inspect_ = false;
  std::optional<int> inspectPort_;
  bool quietConsole_ = false;
  bool watch_ = false;
  bool automation_ = false;
  std::unique_ptr<NRODirectoryWatcher> watcher_;
  std::function<void()> closeApp_;
  NROGSignalConnection closeRequest_;  // last: disconnected before closeApp_ goes
};
