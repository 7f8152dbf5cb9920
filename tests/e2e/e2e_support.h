// What every end-to-end test needs: an app launched from a bundle folder the way `nerovo run`
// launches it (its own host environment, the real GTK web view in a shown window), scripts
// run in its page, and a tear-down in the one order that leaves no GTK or WebKit object to a
// later test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/host_environment_builder.h"
#include "bridge/command_delegate.h"
#include "bridge/plugin.h"
#include "host/view_controller.h"
#include "platform/gtk/gtk_view_tree.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/gtk_window.h"
#include "platform/headless/headless_application.h"
#include "platform/main_queue.h"
#include "platform/testsupport/test_environment.h"

// The page's side of a test: "report" keeps [name, value] for the test to read, "echo"
// answers its text now, "echoLater" from a background job with "-later" appended.
class NROE2EProbe : public NROPlugin {
 public:
  static std::multimap<std::string, nlohmann::json>& reports() {
    static std::multimap<std::string, nlohmann::json> r;
    return r;
  }
  void report(const NROInvokedUrlCommand& c) {
    reports().emplace(c.argumentAtIndex(0, "").get<std::string>(), c.argumentAtIndex(1));
  }
  void echo(const NROInvokedUrlCommand& c) {
    commandDelegate()->sendPluginResult(
        NROPluginResult::resultWithStatus(NROResultStatus::OK, c.argumentAtIndex(0, "").get<std::string>()),
        c.callbackId());
  }
  void echoLater(const NROInvokedUrlCommand& c) {
    auto delegate = commandDelegate();
    std::string text = c.argumentAtIndex(0, "").get<std::string>();
    auto id = c.callbackId();
    delegate->runInBackground([delegate, text, id] {
      delegate->sendPluginResult(NROPluginResult::resultWithStatus(NROResultStatus::OK, text + "-later"), id);
    });
  }
  NRO_PLUGIN_ACTIONS(NROE2EProbe, {"report", &NROE2EProbe::report}, {"echo", &NROE2EProbe::echo},
                     {"echoLater", &NROE2EProbe::echoLater})
};

struct NROE2ELaunch {
  std::string bundlePath;
  std::string dataDirectory;
  // The application's screen, and the window that shows the view.
  NRORect screen{0, 0, 1280, 800};
  NROGtkWindowOptions window;
  std::shared_ptr<NROAlertPresenter> alertPresenter;
  // Lays the host's view tree (status bar strip, splash, ...) over the web view.
  bool attachViewTree = false;
  // Runs once the app's environment is current, before the app launches: the place to
  // register a test's own plug-in classes.
  std::function<void()> beforeLaunch;
};

class NROE2EFixture : public ::testing::Test {
 protected:
  void launchApp(const NROE2ELaunch& launch) {
    app = std::make_shared<NROHeadlessApplication>(launch.screen);
    NROHostEnvironmentOptions options;
    options.bundlePath = launch.bundlePath;
    options.dataDirectory = launch.dataDirectory;
    options.backend = NROHostBackend::Gtk;
    options.application = app;
    options.alertPresenter = launch.alertPresenter;
    std::string error;
    auto made = NROMakeHostEnvironment(options, &error);
    ASSERT_TRUE(made) << error;
    environment = std::make_unique<NROScopedHostEnvironment>(made);
    if (launch.beforeLaunch) launch.beforeLaunch();
    delegate = std::make_shared<AppDelegate>();
    app->setDelegate(delegate);
    ASSERT_TRUE(app->finishLaunching());
    controller = delegate->viewController();
    view = std::dynamic_pointer_cast<NROGtkWebView>(controller->webView());
    ASSERT_TRUE(view);
    window = std::make_unique<NROGtkWindow>(launch.window);
    window->setWebView(view);
    if (launch.attachViewTree)
      viewTree = NROGtkViewTree::attach(window->overlay(), view->widget(), controller->rootView());
    window->show();
  }

  void TearDown() override {
    if (app) app->setDelegate(nullptr);
    controller.reset();
    delegate.reset();
    view.reset();
    viewTree.reset();
    window.reset();
    NROMainQueue::main().drain();
    environment.reset();
  }

  // The script's value in the app's page (null when it threw or did not answer in time).
  nlohmann::json evaluate(const std::string& script, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    nlohmann::json result;
    bool done = false;
    view->evaluateJavaScript(script, [&](const nlohmann::json& value, const std::optional<std::string>&) {
      result = value;
      done = true;
    });
    NROTestRunUntil([&] { return done; }, timeout);
    return result;
  }
  // Starts an async page function body and waits for what it returns (as JSON), or
  // {failed: "<error>"} when it throws, or "timed out".
  nlohmann::json awaitPage(const std::string& body, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    evaluate("window.outcome = undefined; (async function () {" + body +
             "})().then(v => { window.outcome = JSON.stringify(v === undefined ? null : v); },"
             " e => { window.outcome = JSON.stringify({failed: String(e)}); }); 1");
    nlohmann::json text;
    NROTestRunUntil(
        [&] {
          text = evaluate("window.outcome === undefined ? null : window.outcome");
          return text.is_string();
        },
        timeout);
    return text.is_string() ? nlohmann::json::parse(text.get<std::string>()) : nlohmann::json("timed out");
  }
  // The page runtime has started in the current page.
  bool waitForRuntime(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return NROTestRunUntil([&] { return evaluate("!!(window.nerovo && window.nerovo.call)") == true; }, timeout);
  }

  std::shared_ptr<NROHeadlessApplication> app;
  std::unique_ptr<NROScopedHostEnvironment> environment;
  std::shared_ptr<AppDelegate> delegate;
  std::shared_ptr<NROViewController> controller;
  std::shared_ptr<NROGtkWebView> view;
  std::unique_ptr<NROGtkWindow> window;
  std::shared_ptr<NROGtkViewTree> viewTree;
};

// A page function body that calls a service that is not configured, an action the service
// lacks, and the service's echo, and returns how each promise settled.
inline std::string NROE2ECallsToMissingServices(const std::string& service) {
  return "const settle = (p) => p.then((v) => ['resolved', v], (e) => ['rejected', e instanceof Error, e.message]);"
         "const n = window.nerovo;"
         "return [await settle(n.call('Clipboard', 'copy', ['x'])), await settle(n.call('" +
         service + "', 'nope', [])), await settle(n.call('" + service + "', 'echo', ['fine']))];";
}
inline nlohmann::json NROE2ECallsToMissingServicesSettle(const std::string& service) {
  return {{"rejected", true, "Service 'Clipboard' is not available: config.xml has no feature named 'Clipboard'"},
          {"rejected", true, "Service '" + service + "' has no action 'nope'"},
          {"resolved", "fine"}};
}

// Copies the page runtime ("nerovo.js", and "wk-plugin.js" when asked) into the bundle's www
// folder and, when asked, the page modules of the plug-ins into www/plugins; answers the
// script tags that load what was copied, in load order.
inline std::string NROE2ECopyPageRuntime(const std::filesystem::path& www, bool withPluginModules,
                                         bool withWKPlugin = true) {
  namespace fs = std::filesystem;
  fs::path js = fs::path(NRO_SOURCE_DIR) / "js";
  fs::create_directories(www);
  std::string tags;
  std::vector<std::string> runtime{"nerovo.js"};
  if (withWKPlugin) runtime.push_back("wk-plugin.js");
  for (const auto& file : runtime) {
    fs::copy_file(js / file, www / file, fs::copy_options::overwrite_existing);
    if (file == "nerovo.js") tags += "<script src='nerovo.js'></script>";
  }
  if (withPluginModules) {
    fs::create_directories(www / "plugins");
    std::vector<fs::path> modules;
    for (const auto& entry : fs::directory_iterator(js / "plugins")) {
      // the modules' type declarations lie beside them
      if (entry.path().extension() == ".js") modules.push_back(entry.path());
    }
    std::sort(modules.begin(), modules.end());
    for (const auto& module : modules) {
      fs::copy_file(module, www / "plugins" / module.filename(), fs::copy_options::overwrite_existing);
      tags += "<script src='plugins/" + module.filename().string() + "'></script>";
    }
  }
  return tags;
}
