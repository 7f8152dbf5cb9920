// `nerovo run <bundle> [--data-dir DIR] [--size WxH] [--screenshot FILE.png]
// [--exit-after-load [SECONDS]] [--open-url URL]... [URL]...`: opens the application in a
// window with the real web view and runs until the window closes. The window is
// NROAppWindow's (sized by config.xml and by the size it had at the last quit, which it keeps
// again at the end); --size WxH wins over both and is not kept. Each --open-url, and each
// URL after the bundle (a desktop entry's launcher passes its URL so), reaches the running
// application, once it has launched, as the system's request to open that URL (plug-ins
// hear it; NROHandleOpenURL hands it to the page). The app runs once per session bus
// (NROSingleInstance, named by the bundle identifier, which also names the window's class):
// a later launch hands its URLs to the running one, which shows its window, and exits 0.
// Runs with a data folder of their own, --exit-after-load or --automation run alone. With --exit-after-load it quits
// once the start page has loaded and the page's "deviceready" has fired (after writing the screenshot, when asked), or
// fails after SECONDS (default 60). Logs go to stderr. Runs on the calling thread, which becomes the main thread. The
// page's console goes to stderr too; the development flags (--inspect[=PORT], --quiet-console, --watch, --automation)
// are NRODevelopmentLoop's.
#pragma once

#include <string>
#include <vector>

class NRORunCommandLine {
 public:
  // The exit status: 0 when the window closed or the page became ready; 1 when the page
  // did not become ready in time or the screenshot failed; 2 for bad arguments, a bad
  // bundle or no display.
  static int run(const std::vector<std::string>& arguments);
};
