// End to end in the real web view: the commands a page issues in one task reach native as
// one message, the results of one run reach the page in one evaluation, and the page sees
// the same callbacks, in the same order, with the same exceptions, as with one message and
// one evaluation each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge/command_delegate.h"
#include "bridge/plugin_registry.h"
#include "e2e_support.h"
#include "engines/webkit/engine/wk_web_view_engine.h"
#include "platform/gtk/gtk_environment.h"
#include "platform/main_queue.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Echoes its first argument, at once or from a background job, and counts the queue runs
// its echoes arrive in: the first echo of a run posts the end-of-run marker.
class NROBatchEchoPlugin : public NROPlugin {
 public:
  static int& runs() {
    static int n = 0;
    return n;
  }
  static NROPluginResultPtr echoOf(const json& value) {
    return NROPluginResult::resultWithStatusAsJSONText(NROResultStatus::OK, value.dump());
  }
  void echo(const NROInvokedUrlCommand& c) {
    static bool inRun = false;
    if (!inRun) {
      inRun = true;
      ++runs();
      NROMainQueue::main().post([] { inRun = false; });
    }
    commandDelegate()->sendPluginResult(echoOf(c.argumentAtIndex(0)), c.callbackId());
  }
  void echoLater(const NROInvokedUrlCommand& c) {
    auto delegate = commandDelegate();
    auto value = c.argumentAtIndex(0);
    auto id = c.callbackId();
    delegate->runInBackground([delegate, value, id] { delegate->sendPluginResult(echoOf(value), id); });
  }
  NRO_PLUGIN_ACTIONS(NROBatchEchoPlugin, {"echo", &NROBatchEchoPlugin::echo},
                     {"echoLater", &NROBatchEchoPlugin::echoLater})
};

// The page's side: evaluations counted as runs of callbacks without a microtask between
// them, every callback and every reported error recorded in order.
constexpr const char* kPage = R"PAGE(<!doctype html><html><head><meta charset="utf-8"><title>batching</title>
<script src="nerovo.js"></script>
<script>
window.log = [];
window.evaluations = 0;
let inEvaluation = false;
window.seen = function (entry) {
  if (!inEvaluation) {
    inEvaluation = true;
    window.evaluations++;
    queueMicrotask(() => { inEvaluation = false; });
  }
  window.log.push(entry);
};
// The line is left out: an uncaught throw reports the line of the throw, reportError the
// line where the error object was made, and the scenario makes it a line earlier.
window.addEventListener('error', (e) => window.log.push(['error', e.message, e.filename, e.error === window.thrown]));
window.ask = (action, value) => new Promise((resolve, reject) =>
  nerovo.exec((m) => { window.seen(['ok', m]); resolve(m); }, reject, 'Echo', action, [value]));
</script></head><body>batching</body></html>)PAGE";

class BatchingE2ETest : public NROE2EFixture {
 protected:
  void SetUp() override {
    NROBatchEchoPlugin::runs() = 0;
    fs::path bundle = fs::path(sandbox.root()) / "batching.app";
    fs::create_directories(bundle / "www");
    fs::copy_file(fs::path(NRO_SOURCE_DIR) / "tests/e2e/e2e.app/Info.plist", bundle / "Info.plist");
    NROE2ECopyPageRuntime(bundle / "www", false);
    std::ofstream(bundle / "www/index.html") << kPage;
    int port = NROTestFreePort();
    std::ofstream(bundle / "config.xml")
        << "<?xml version='1.0' encoding='utf-8'?><widget id='org.nerovo.batching' version='1.0.0' "
           "xmlns='http://www.w3.org/ns/widgets'><content src='index.html' />"
           "<preference name='NerovoWebViewEngine' value='NROWKWebViewEngine' />"
           "<preference name='WKPort' value='"
        << port
        << "' /><feature name='IntentAndNavigationFilter'><param name='ios-package' "
           "value='NROIntentAndNavigationFilter' /><param name='onload' value='true' /></feature>"
           "<feature name='Echo'><param name='ios-package' value='NROBatchEchoPlugin' /></feature>"
        << "<allow-navigation href='http://localhost:" << port << "/*' /></widget>";
    NROE2ELaunch options;
    options.bundlePath = bundle.string();
    options.dataDirectory = sandbox.dataPath();
    options.beforeLaunch = [] { NROPluginRegistry::shared().registerClass<NROBatchEchoPlugin>("NROBatchEchoPlugin"); };
    launchApp(options);
    ASSERT_TRUE(waitForRuntime());
    // Every bridge message is counted on its way to the engine.
    auto engine = std::dynamic_pointer_cast<NROWKWebViewEngine>(controller->webViewEngine());
    ASSERT_TRUE(engine);
    for (std::string name : {"nerovo", NROWKWebViewEngine::kBatchMessageName}) {
      view->addScriptMessageHandler(name, [this, engine, name](const NROScriptMessage& message) {
        ++messages[name];
        engine->userContentController(message);
      });
    }
  }

  // Batching on (the default) or off (one message per command, one evaluation per result).
  void setBatching(bool on) {
    auto delegate = std::dynamic_pointer_cast<NROCommandDelegateImpl>(controller->commandDelegate());
    ASSERT_TRUE(delegate);
    delegate->setCoalescesCallbacks(on);
    evaluate(std::string("nerovo.require('nerovo/exec').setBatching(") + (on ? "true" : "false") + "); 1");
  }

  NROTestSandbox sandbox;
  std::map<std::string, int> messages;
};

}  // namespace

TEST_F(BatchingE2ETest, ABurstLeavesAsOneMessageAndItsResultsComeBackOneEvaluationPerRun) {
  for (int count : {100, 1000}) {
    SCOPED_TRACE(count);
    messages.clear();
    NROBatchEchoPlugin::runs() = 0;
    json outcome = awaitPage(
        "window.log = []; window.evaluations = 0; const asks = [];"
        "for (let i = 0; i < " +
        std::to_string(count) +
        "; i++) asks.push(ask('echo', i));"
        "const back = await Promise.all(asks);"
        "return {back: back.every((v, i) => v === i), order: log.every((e, i) => e[1] === i),"
        "        calls: log.length, evaluations};");
    ASSERT_TRUE(outcome.is_object()) << outcome << " " << evaluate("JSON.stringify([log.length, evaluations])");
    EXPECT_EQ(messages["nerovoBatch"], 1);
    EXPECT_EQ(messages["nerovo"], 0);
    EXPECT_EQ(outcome["back"], true) << outcome;
    EXPECT_EQ(outcome["order"], true) << outcome;
    EXPECT_EQ(outcome["calls"], count);
    // The queue gives the loop back every few milliseconds; each of its runs answers in one
    // evaluation. How many runs a burst takes depends on the machine's load, but a short one
    // comes back in a handful of evaluations, not one per result.
    EXPECT_EQ(outcome["evaluations"], NROBatchEchoPlugin::runs()) << outcome;
    if (count == 100) {
      EXPECT_LE(outcome["evaluations"].get<int>(), 10) << outcome;
    }
  }
}

TEST_F(BatchingE2ETest, CallbacksAndExceptionsAreTheSameWithBatchingOnAndOff) {
  // Twice three echoes issued in one task; the page's callback entry point throws for the
  // middle one of each, as a page that patched it badly would. What the page records (the
  // callbacks in order, each error with its message, file, line and object) must not depend
  // on batching.
  json results[2];
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    setBatching(on);
    messages.clear();
    results[on] = awaitPage(R"(
      window.log = [];
      const exec = nerovo.require('nerovo/exec');
      const original = exec.nativeCallback;
      exec.nativeCallback = function (id, status, message) {
        if (message === 'a1' || message === 'b1') {
          window.thrown = new Error('thrown for ' + message);
          throw window.thrown;
        }
        return original.apply(this, arguments);
      };
      const wait = (ms) => new Promise((r) => setTimeout(r, ms));
      try {
        for (const round of ['a', 'b']) {
          for (let i = 0; i < 3; i++) exec((m) => window.seen(['ok', m]), null, 'Echo', 'echo', [round + i]);
          for (let t = 0; t < 200 && window.log.length < (round === 'a' ? 3 : 6); t++) await wait(5);
        }
      } finally {
        exec.nativeCallback = original;
      }
      return window.log;)");
    EXPECT_EQ(messages["nerovoBatch"], on ? 2 : 0);
    EXPECT_EQ(messages["nerovo"], on ? 0 : 6);
  }
  EXPECT_EQ(results[true], results[false]);
  const json& log = results[true];
  ASSERT_EQ(log.size(), 6u) << log;
  EXPECT_EQ(log[0], json::parse(R"(["ok","a0"])"));
  EXPECT_EQ(log[1][0], "error");
  EXPECT_EQ(log[1][1], "Error: thrown for a1");
  EXPECT_EQ(log[1][3], true) << "the page's own error object";
  EXPECT_EQ(log[2], json::parse(R"(["ok","a2"])"));
  EXPECT_EQ(log[4][1], "Error: thrown for b1");
  EXPECT_EQ(log[5], json::parse(R"(["ok","b2"])"));
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!NROGtkEnvironment::initialize()) return 77;
  return RUN_ALL_TESTS();
}
