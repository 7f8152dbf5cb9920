// What `nerovo run` turns on for an app author at the command line: the page's console on
// the terminal, WebKit's developer extras (the inspector), automation by WebKit's WebDriver.
// Nothing in a bundle reaches these; everything is off unless the command line asks. Views
// and contexts read the options when they are made, so set them before the app launches.
// Main thread only.
#pragma once

struct NROGtkDeveloperOptions {
  // The page's console messages, uncaught errors and unhandled rejections go to the log,
  // one "[page] " line each (see NROGtkPageConsole).
  bool pageConsole = false;
  // WebKit's developer extras in every view: the inspector, and the page as a target of
  // the remote inspector when its server runs.
  bool developerExtras = false;
  // The web context lets WebKit's WebDriver start an automation session.
  bool automation = false;

  // The options in force; all off until set.
  static const NROGtkDeveloperOptions& current();
  static void set(const NROGtkDeveloperOptions& options);
};

// Sets options for its lifetime (tests), restoring the earlier ones after.
class NROScopedGtkDeveloperOptions {
 public:
  explicit NROScopedGtkDeveloperOptions(const NROGtkDeveloperOptions& options)
      : previous_(NROGtkDeveloperOptions::current()) {
    NROGtkDeveloperOptions::set(options);
  }
  ~NROScopedGtkDeveloperOptions() { NROGtkDeveloperOptions::set(previous_); }
  NROScopedGtkDeveloperOptions(const NROScopedGtkDeveloperOptions&) = delete;
  NROScopedGtkDeveloperOptions& operator=(const NROScopedGtkDeveloperOptions&) = delete;

 private:
  NROGtkDeveloperOptions previous_;
};
