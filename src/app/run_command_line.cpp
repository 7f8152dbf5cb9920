#include "app/run_command_line.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/app_delegate.h"
#include "app/app_window.h"
#include "app/development_loop.h"
#include "app/host_environment_builder.h"
#include "app/single_instance.h"
#include "engines/webkit/engine/wk_web_view_engine.h"
#include "engines/webkit/local_content_server.h"
#include "host/view_controller.h"
#include "platform/bundle.h"
#include "platform/bundle_identifier.h"
#include "platform/gtk/gtk_application.h"
#include "platform/gtk/gtk_environment.h"
#include "platform/gtk/gtk_view_tree.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/gtk_window.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/memory_tuning.h"
#include "platform/notification_center.h"
#include "platform/startup_timeline.h"

namespace {

struct Options {
  std::string bundlePath;
  std::optional<std::string> dataDir;
  std::optional<NROGtkWindowSize> size;
  std::optional<std::string> screenshot;
  std::optional<double> exitAfterLoadSeconds;
  std::vector<std::string> openURLs;  // --open-url and the URLs after the bundle, in order
};

// "scheme:" at the start, as a URL has it: what tells a URL after the bundle from a mistyped
// flag or a second bundle.
bool startsWithScheme(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !g_ascii_isalpha(text[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::optional<Options> parse(const std::vector<std::string>& args, NRODevelopmentLoop& loop) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    if (auto taken = loop.parse(args, i); taken != NRODevelopmentLoop::Parsed::NotMine) {
      if (taken == NRODevelopmentLoop::Parsed::Bad) return std::nullopt;
      continue;
    }
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    if (a == "--data-dir" && hasValue) {
      o.dataDir = args[++i];
    } else if (a == "--size" && hasValue) {
      int w = 0, h = 0;
      if (std::sscanf(args[++i].c_str(), "%dx%d", &w, &h) != 2 || w < 100 || h < 100 || w > 10000 || h > 10000)
        return std::nullopt;
      o.size = NROGtkWindowSize{w, h};
    } else if (a == "--open-url" && hasValue) {
      o.openURLs.push_back(args[++i]);
    } else if (a == "--screenshot" && hasValue) {
      o.screenshot = args[++i];
    } else if (a == "--exit-after-load") {
      o.exitAfterLoadSeconds = 60;
      if (hasValue && !args[i + 1].empty() && args[i + 1][0] != '-') {
        char* end = nullptr;
        double s = std::strtod(args[i + 1].c_str(), &end);
        if (end && *end == '\0' && s > 0) {
          o.exitAfterLoadSeconds = s;
          ++i;
        }
      }
    } else if (!a.empty() && a[0] != '-' && o.bundlePath.empty()) {
      o.bundlePath = a;
    } else if (!o.bundlePath.empty() && startsWithScheme(a)) {
      // The desktop entry's launcher passes the URL it was started for this way (%u).
      o.openURLs.push_back(a);
    } else {
      return std::nullopt;
    }
  }
  if (o.bundlePath.empty()) return std::nullopt;
  return o;
}

// One instance per app is for the app as its user starts it. A run with a data folder of its
// own (--data-dir, NEROVO_DATA_DIR) holds another set of the app's data, and a run that ends
// by itself once loaded (--exit-after-load) or that a WebDriver session drives (--automation)
// is a tool's, which needs its own process: these run alone, whatever else runs.
bool oneInstancePerApp(const Options& o, const NRODevelopmentLoop& loop) {
  const char* dataDir = std::getenv("NEROVO_DATA_DIR");
  return !o.dataDir && !(dataDir && *dataDir) && !o.exitAfterLoadSeconds && !loop.automation();
}

// "ready" once the runtime has fired deviceready (sticky: a listener added after the event
// fired is called at once; a page whose content arrives after deviceready, answers of native
// services, holds the moment back with <body data-done="false"> until it has them);
// "none <url>" when a page of the app has loaded completely without the runtime; else
// "waiting".
constexpr const char* kDeviceReadyProbe =
    "(function(){if(!window.nerovo||!window.nerovo.require){return location.href!=='about:blank'&&"
    "document.readyState==='complete'?'none '+location.href:'waiting';}var r=false;"
    "document.addEventListener('deviceready',function(){r=true;});"
    "return r&&!(document.body&&document.body.dataset.done==='false')?'ready':'waiting';})()";

// Polls of a loaded page without the runtime before saying so, for a page that adds its
// scripts just after the load.
constexpr int kPollsWithoutRuntime = 10;

}  // namespace

int NRORunCommandLine::run(const std::vector<std::string>& arguments) {
  NRODevelopmentLoop loop;
  auto options = parse(arguments, loop);
  if (!options) {
    std::fprintf(stderr,
                 "usage: nerovo run <bundle> [--data-dir DIR] [--size WxH] [--screenshot FILE.png] "
                 "[--exit-after-load [SECONDS]] %s [--open-url URL]... [URL]...\n",
                 NRODevelopmentLoop::usage());
    return 2;
  }
  NROTuneMemoryAllocator();
  NROMainQueue::main();
  // The identifier names the app to the desktop (the window's class, which the desktop entry's
  // StartupWMClass matches) and on the session bus. A bundle that cannot be opened is
  // reported below, with the environment, and so is an identifier that cannot name the app.
  auto openedBundle = NROBundle::open(options->bundlePath);
  std::string identifier = openedBundle ? openedBundle->bundleIdentifier() : std::string();
  openedBundle.reset();
  if (NROBundleIdentifierProblem(identifier)) identifier.clear();
  if (!identifier.empty()) g_set_prgname(identifier.c_str());
  // What later launches hand over before this one has launched waits for it.
  auto handedOver = std::make_shared<std::vector<std::string>>();
  std::function<void(const std::vector<std::string>&)> openHandedOver;  // set once launched
  // Before the display: a later launch hands its URLs over and ends without opening one.
  std::unique_ptr<NROSingleInstance> instance;
  if (!identifier.empty() && oneInstancePerApp(*options, loop)) {
    instance = std::make_unique<NROSingleInstance>(identifier);
    switch (instance->claim(options->openURLs)) {
      case NROSingleInstance::Role::HandedOver:
        return 0;
      case NROSingleInstance::Role::Alone:
        instance.reset();
        break;
      case NROSingleInstance::Role::First:
        break;
    }
  }
  if (instance) {
    instance->onOpen = [handedOver, &openHandedOver](const std::vector<std::string>& urls) {
      if (openHandedOver) {
        openHandedOver(urls);
      } else {
        handedOver->insert(handedOver->end(), urls.begin(), urls.end());
      }
    };
  }
  loop.prepare();
  if (!NROGtkEnvironment::initialize()) {
    std::fprintf(stderr, "nerovo run: no display (set DISPLAY, or run under xvfb-run)\n");
    return 2;
  }
  if (!identifier.empty()) gdk_set_program_class(identifier.c_str());
  NROStartupMark("display open");
  auto app = std::make_shared<NROGtkApplication>();
  NROHostEnvironmentOptions environmentOptions;
  environmentOptions.bundlePath = options->bundlePath;
  environmentOptions.dataDirectory = options->dataDir;
  environmentOptions.backend = NROHostBackend::Gtk;
  environmentOptions.application = app;
  std::string error;
  auto environment = NROMakeHostEnvironment(environmentOptions, &error);
  if (!environment) {
    std::fprintf(stderr, "nerovo run: %s\n", error.c_str());
    return 2;
  }
  NROScopedHostEnvironment scope(environment);
  auto bundle = environment->bundle();
  NROStartupMark("environment built");

  auto appWindow = std::make_unique<NROAppWindow>(*bundle, *environment->container(), options->size);
  // The host lays its views out for the screen it is given: the window's first size.
  app->setScreenBounds(
      {0, 0, static_cast<double>(appWindow->options().width), static_cast<double>(appWindow->options().height)});
  auto delegate = std::make_shared<AppDelegate>();
  app->setDelegate(delegate);
  // Launching asks for the start page, which starts the web process: the window is made while
  // that process starts instead of before it. Its events reach the app from the main loop only.
  if (!app->finishLaunching()) {
    NROLog("nerovo run: the application did not finish launching");
    return 1;
  }
  NROStartupMark("launched");
  NROGtkWindow* window = &appWindow->window();
  app->attachWindow(*window);
  NROStartupMark("window made");
  auto controller = delegate->viewController();
  auto view = controller ? std::dynamic_pointer_cast<NROGtkWebView>(controller->webView()) : nullptr;
  if (!view) {
    NROLog("nerovo run: the host has no WebKit view (is NerovoWebViewEngine set to NROWKWebViewEngine?)");
    return 1;
  }
  // A new author sees only the error page: say what to change.
  if (auto engine = std::dynamic_pointer_cast<NROWKWebViewEngine>(controller->webViewEngine())) {
    auto server = engine->contentServer();
    if (std::string failure = server ? server->startFailure() : std::string(); !failure.empty())
      NROLog("nerovo run: {}", failure);
  }
  window->setWebView(view);
  // The screen chrome (status bar strip, splash screen) is shown from the host's view tree.
  auto viewTree = NROGtkViewTree::attach(window->overlay(), view->widget(), controller->rootView());
  window->show();
  NROGtkWindow* windowPtr = window;
  std::weak_ptr<NROGtkWebView> weakView = view;
  loop.start(view, bundle->bundlePath() + "/www", [windowPtr, weakView] {
    // The app ends as when its window is closed; and, as a browser's window would, the view
    // goes at once: WebKit closes its page, so that a driver still asking while the app
    // tears down finds no window left instead of one it can no longer reach.
    if (windowPtr->onCloseRequest) windowPtr->onCloseRequest();
    auto closed = weakView.lock();
    if (!closed) return;
    windowPtr->setWebView(nullptr);
    gtk_widget_destroy(closed->widget());
  });
  // As the system would ask a running application: after launch, from the main loop.
  auto openURL = [app](const std::string& url) {
    NROMainQueue::main().post([app, url] {
      if (!app->handleOpenURLRequest(url)) NROLog("nerovo run: the application did not take {}", url);
    });
  };
  for (const auto& url : options->openURLs) openURL(url);
  // A later launch of the app: its window comes to the front and its URLs go the same way.
  GtkWindow* gtkWindow = window->gtkWindow();
  openHandedOver = [openURL, gtkWindow](const std::vector<std::string>& urls) {
    gtk_window_present(gtkWindow);
    for (const auto& url : urls) openURL(url);
  };
  for (const auto& url : *handedOver) openURL(url);

  NRODelayedCall deadline;
  auto finished = std::make_shared<bool>(false);
  auto poll = std::make_shared<std::function<void()>>();
  std::function<void()> ready;  // with --exit-after-load only
  if (options->exitAfterLoadSeconds) {
    deadline = NROMainQueue::main().postAfter(
        std::chrono::milliseconds(static_cast<int64_t>(*options->exitAfterLoadSeconds * 1000)), [app] {
          NROLog("nerovo run: the page did not become ready in time");
          app->quit(1);
        });
    std::optional<std::string> screenshot = options->screenshot;
    ready = [windowPtr, screenshot, finished, app] {
      if (!screenshot) {
        app->quit(0);
        return;
      }
      // Give the page a moment to paint what deviceready put on it.
      NROMainQueue::main().postAfter(std::chrono::milliseconds(300), [windowPtr, screenshot, finished, app] {
        if (*finished) return;
        // The whole window: the page and the chrome over it.
        bool written = NROGtkWriteWindowPNG(GTK_WIDGET(windowPtr->gtkWindow()), *screenshot);
        if (!written) NROLog("nerovo run: could not write {}", *screenshot);
        if (written) NROLog("nerovo run: wrote {}", *screenshot);
        app->quit(written ? 0 : 1);
      });
    };
  }
  // Asks the page until its runtime has fired deviceready, or until it is plain that the
  // page loaded without it (said once; with --exit-after-load that ends the run).
  bool exitAfterLoad = options->exitAfterLoadSeconds.has_value();
  auto withoutRuntime = std::make_shared<int>(0);
  std::weak_ptr<std::function<void()>> weakPoll = poll;
  *poll = [view, weakPoll, finished, ready, exitAfterLoad, withoutRuntime, app, &deadline] {
    view->evaluateJavaScript(kDeviceReadyProbe, [=, &deadline](const nlohmann::json& value,
                                                               const std::optional<std::string>&) {
      if (*finished) return;
      std::string state = value.is_string() ? value.get<std::string>() : "waiting";
      if (state == "ready") {
        NROLog("nerovo run: the page is ready");
        deadline.cancel();
        if (ready) ready();
        return;
      }
      *withoutRuntime = state.starts_with("none ") ? *withoutRuntime + 1 : 0;
      if (*withoutRuntime >= kPollsWithoutRuntime) {
        NROLog("nerovo run: the page {} did not load the page runtime: add <script src=\"nerovo.js\"></script> to it",
               state.substr(5));
        if (exitAfterLoad) {
          deadline.cancel();
          app->quit(1);
        }
        return;
      }
      NROMainQueue::main().postAfter(std::chrono::milliseconds(100), [weakPoll] {
        if (auto p = weakPoll.lock()) (*p)();
      });
    });
  };
  // With the start-up timeline on, the page itself says when deviceready fires (through a
  // handler only such runs have), so the moment is the event's, not the next poll's.
  std::vector<NROObserverToken> timelineObservers;
  if (NROStartupTimelineEnabled()) {
    auto& center = NRONotificationCenter::defaultCenter();
    timelineObservers.push_back(center.addObserver(
        kNROPluginResetNotification, [](const NRONotification&) { NROStartupMark("page load started"); }));
    timelineObservers.push_back(
        center.addObserver(kNROPageDidLoadNotification, [](const NRONotification&) { NROStartupMark("page loaded"); }));
    view->addScriptMessageHandler("nerovoStartup", [weakPoll](const NROScriptMessage&) {
      NROStartupMark("deviceready");
      if (auto p = weakPoll.lock()) (*p)();
    });
    view->addUserScript(
        {"document.addEventListener('deviceready',function(){"
         "window.webkit.messageHandlers.nerovoStartup.postMessage(0);},{once:true});",
         true, true});
  }
  NROStartupMark("window shown");
  (*poll)();
  int status = app->run();
  // A launch from now on starts the app anew instead of handing its URLs to one that ends.
  instance.reset();
  openHandedOver = nullptr;
  *finished = true;
  deadline.cancel();
  poll.reset();

  // Tear down while the loop's objects still exist: host and plug-ins first.
  NROMainQueue::main().drain();
  app->setDelegate(nullptr);
  delegate.reset();
  viewTree.reset();
  appWindow->rememberSize();
  appWindow.reset();
  return status;
}
