#include "app/development_loop.h"

#include <glib.h>

#include <fmt/format.h>

#include "platform/directory_watcher.h"
#include "platform/gtk/gtk_automation.h"
#include "platform/gtk/gtk_developer_options.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/log.h"
#include "platform/main_queue.h"

namespace {
// A browser ends when its last window closes; the app has one view, so its close ends the app.
void onViewCloseRequest(WebKitWebView*, gpointer closeApp) {
  auto& close = *static_cast<std::function<void()>*>(closeApp);
  if (!close) {
    NROLog("nerovo run: the app's view was asked to close");
    return;
  }
  NROLog("nerovo run: the app's view was asked to close; quitting");
  close();
}
}  // namespace

NRODevelopmentLoop::NRODevelopmentLoop() = default;
NRODevelopmentLoop::~NRODevelopmentLoop() = default;

NRODevelopmentLoop::Parsed NRODevelopmentLoop::parse(const std::vector<std::string>& args, size_t& i) {
  const std::string& a = args[i];
  if (a == "--inspect") {
    inspect_ = true;
  } else if (a.rfind("--inspect=", 0) == 0) {
    std::string port = a.substr(10);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
      return Parsed::Bad;
    int value = std::stoi(port);
    if (value < 1 || value > 65535) return Parsed::Bad;
    inspectPort_ = value;
  } else if (a == "--quiet-console") {
    quietConsole_ = true;
  } else if (a == "--watch") {
    watch_ = true;
  } else if (a == "--automation") {
    automation_ = true;
  } else {
    return Parsed::NotMine;
  }
  return Parsed::Taken;
}

const char* NRODevelopmentLoop::usage() { return "[--inspect[=PORT]] [--quiet-console] [--watch] [--automation]"; }

void NRODevelopmentLoop::prepare() const {
  NROGtkDeveloperOptions options = NROGtkDeveloperOptions::current();
  options.pageConsole = !quietConsole_;
  // The remote inspector lists only pages with developer extras on.
  options.developerExtras = inspect_ || inspectPort_.has_value();
  options.automation = automation_;
  NROGtkDeveloperOptions::set(options);
  // Loopback only: the inspector runs any script in the page, and so reaches every service
  // the page can.
  if (inspectPort_) g_setenv("WEBKIT_INSPECTOR_HTTP_SERVER", fmt::format("127.0.0.1:{}", *inspectPort_).c_str(), TRUE);
}

void NRODevelopmentLoop::start(const std::shared_ptr<NROGtkWebView>& view, const std::string& wwwFolder,
                               std::function<void()> closeApp) {
  NRO_ASSERT_MAIN_THREAD();
  if (inspectPort_) NROLog("nerovo run: the remote inspector is at http://127.0.0.1:{}/", *inspectPort_);
  if (inspect_) webkit_web_inspector_show(webkit_web_view_get_inspector(view->webKitView()));
  // Before the loop runs, so that a driver's first request for a session finds it allowed.
  if (automation_) {
    NROGtkAutomation::attach(view->webKitView());
    closeApp_ = std::move(closeApp);
    closeRequest_ = NROGSignalConnection(view->webKitView(), "close", G_CALLBACK(onViewCloseRequest), &closeApp_);
  }
  if (!watch_) return;
  std::weak_ptr<NROGtkWebView> weakView = view;
  watcher_ = std::make_unique<NRODirectoryWatcher>(wwwFolder, kQuietPeriod, [weakView] {
    auto view = weakView.lock();
    if (!view) return;
    NROLog("nerovo run: www/ changed, reloading the page");
    view->reload();
  });
  NROLog("nerovo run: watching {}", wwwFolder);
}
