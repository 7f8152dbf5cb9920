// End to end: who may drive the bridge, and where an app keeps its web storage. A page of
// the app, frames and top-level pages from another local server (a second port on this
// host, served here), all in the real web view; pages from elsewhere report to their own
// server, because no script may run in them from the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/app_delegate.h"
#include "app/host_environment_builder.h"
#include "bridge/command_delegate.h"
#include "bridge/plugin_registry.h"
#include "e2e_support.h"
#include "engines/webkit/engine/wk_web_view_engine.h"
#include "engines/webkit/local_content_server.h"
#include "host/view_controller.h"
#include "platform/ascii.h"
#include "platform/container.h"
#include "platform/gtk/gtk_environment.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/gtk_window.h"
#include "platform/headless/headless_application.h"
#include "platform/http/testing/http_test_client.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/testsupport/test_environment.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Records what the page reports, and holds one callback for the test to answer later.
class NROFramesProbe : public NROPlugin {
 public:
  // Function-local static map shared by every plugin instance and every test in the process, so
  // SetUp must clear it. It is a multimap so that a name reported twice counts twice;
  // waitForReport("ready", 2) depends on that after a reload.
  static std::multimap<std::string, json>& reports() {
    static std::multimap<std::string, json> r;
    return r;
  }
  // Keeps only the most recent held callback id: a later "hold" overwrites an earlier one, and
  // SetUp resets it to empty.
  static std::optional<std::string>& heldCallback() {
    static std::optional<std::string> id;
    return id;
  }
  // The first argument is the report's name, "" when absent; the second is kept as whatever JSON
  // value the page sent.
  void report(const NROInvokedUrlCommand& c) {
    reports().emplace(c.argumentAtIndex(0, "").get<std::string>(), c.argumentAtIndex(1));
  }
  // Stores the id and sends no result, so the page's callback stays pending until the test answers
  // it through the command delegate.
  void hold(const NROInvokedUrlCommand& c) { heldCallback() = c.callbackId(); }
  // The action names the page passes to exec ("report", "hold") are paired here with the members
  // that serve them.
  NRO_PLUGIN_ACTIONS(NROFramesProbe, {"report", &NROFramesProbe::report}, {"hold", &NROFramesProbe::hold})
};

// Another local server: what a frame or page from elsewhere gets, and what such pages tell.
class ForeignServer {
 public:
  ForeignServer() : server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(server_, nullptr, &ForeignServer::onRequest, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << "foreign server: " << (error ? error->message : "cannot listen");
      if (error) g_error_free(error);
      return;
    }
    // The port comes from the first URI the server listens on. With no URI, port_ stays 0. The
    // list and each GUri in it are freed here.
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  // Stops listening before releasing the server, so no request reaches onRequest once the object
  // is gone.
  ~ForeignServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  // Copying is deleted because the handler holds this object's address as user data and the server
  // pointer has a single owner.
  ForeignServer(const ForeignServer&) = delete;
  ForeignServer& operator=(const ForeignServer&) = delete;

  // Uses 127.0.0.1. The credential test reaches the same server as localhost, a second host name
  // on the same port.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Adds or replaces the page served at that exact path. The lookup ignores any query string.
  void page(const std::string& path, const std::string& html) { pages_[path] = html; }
  // The query texts of every "/tell?..." request so far.
  const std::vector<std::string>& told() const { return told_; }
  // Compares against the unescaped query text. For example, fetch('/tell?frame-reached-no') is
  // matched by wasTold("frame-reached-no").
  bool wasTold(const std::string& text) const { return std::find(told_.begin(), told_.end(), text) != told_.end(); }
  int port() const { return port_; }
  // Every request so far: its path and the headers it came with.
  const std::vector<std::pair<std::string, NROTestHeaders>>& received() const { return received_; }

 private:
  // Records every request with all its headers before any other step, including /tell requests and
  // requests that get a 404. A /tell request answers 204 with no body, a registered path gets its
  // HTML, and any other path gets a 404.
  static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<ForeignServer*>(data);
    NROTestHeaders headers;
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(message),
        [](const char* name, const char* value, gpointer into) {
          static_cast<NROTestHeaders*>(into)->emplace_back(name, value);
        },
        &headers);
    self->received_.emplace_back(path, std::move(headers));
    if (std::string(path) == "/tell") {
      const char* query = g_uri_get_query(soup_server_message_get_uri(message));
      // Percent-decodes the query, so a probe's encodeURIComponent(JSON.stringify(out)) is stored
      // back as plain JSON text. GLib returns null for a query it cannot unescape; that case is
      // kept as "".
      char* text = g_uri_unescape_string(query ? query : "", nullptr);
      self->told_.emplace_back(text ? text : "");
      g_free(text);
      soup_server_message_set_status(message, 204, nullptr);
      return;
    }
    auto it = self->pages_.find(path);
    if (it == self->pages_.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    // SOUP_MEMORY_COPY copies the body, so a later page() call that replaces the string does not
    // affect a response already set.
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, it->second.data(), it->second.size());
  }

  SoupServer* server_;
  int port_ = 0;
  std::map<std::string, std::string> pages_;
  std::vector<std::string> told_;
  std::vector<std::pair<std::string, NROTestHeaders>> received_;
};

// The text of the host's log line for each dropped bridge message. The tests count it in the
// captured log to see how many messages were dropped.
constexpr const char* kDropped = "dropped a bridge message that did not come from the app's page";

// Launches an app whose page reports through the Probe plugin, and gives each test its own
// ForeignServer on a fresh port.
class FramesE2ETest : public NROE2EFixture {
 protected:
  // The probe's storage is static and outlives each test, so it is cleared before every launch.
  // The content server's port is chosen first, because config.xml names it in WKPort.
  void SetUp() override {
    NROFramesProbe::reports().clear();
    NROFramesProbe::heldCallback().reset();
    port = NROTestFreePort();
    // allow-navigation "*" is what lets the app's page navigate its top level to the foreign
    // server in the foreign-top-page test.
    sandbox.writeBundleFile("config.xml", R"(<?xml version='1.0' encoding='utf-8'?>
<widget id="org.nerovo.frames" version="1.0.0" xmlns="http://www.w3.org/ns/widgets">
  <content src="index.html" />
  <preference name="NerovoWebViewEngine" value="NROWKWebViewEngine" />
  <preference name="WKPort" value=")" + std::to_string(port) +
                                              R"(" />
  <feature name="IntentAndNavigationFilter">
    <param name="ios-package" value="NROIntentAndNavigationFilter" />
    <param name="onload" value="true" />
  </feature>
  <feature name="Probe"><param name="ios-package" value="NROFramesProbe" /></feature>
  <feature name="WebViewEngine"><param name="ios-package" value="NROWKWebViewEngine" /></feature>
  <allow-navigation href="*" />
</widget>)");
    // report() wraps exec for the Probe plugin. deviceready sends "ready" with the page's URL,
    // which SetUp waits for.
    sandbox.writeBundleFile("www/index.html", R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Frames</title></head><body>
<script src="nerovo.js"></script>
<script>
  var exec = nerovo.require('nerovo/exec');
  function report(name, value) { exec(null, null, 'Probe', 'report', [name, value]); }
  document.addEventListener('deviceready', function () { report('ready', location.href); });
</script>
</body></html>)");
    NROE2ECopyPageRuntime(fs::path(sandbox.bundlePath()) / "www", false, false);
    sandbox.reloadBundle();

    NROE2ELaunch options;
    options.bundlePath = sandbox.bundlePath();
    options.dataDirectory = sandbox.dataPath();
    // The probe class is registered before launch so that the NROFramesProbe named in config.xml
    // can be found when the app loads its plugins.
    options.beforeLaunch = [] { NROPluginRegistry::shared().registerClass<NROFramesProbe>("NROFramesProbe"); };
    launchApp(options);
    ASSERT_TRUE(waitForReport("ready"));
    // Kept so that a test can later navigate back to the app's own page.
    startURL = view->URL();
  }

  // Waits until at least count reports of that name exist. After a reload, count 2 waits for the
  // second "ready", since the first one came from SetUp.
  bool waitForReport(const std::string& name, size_t count = 1) {
    return NROTestRunUntil([&] { return NROFramesProbe::reports().count(name) >= count; }, std::chrono::seconds(20));
  }
  bool waitUntil(const std::function<bool()>& condition) {
    return NROTestRunUntil(condition, std::chrono::seconds(20));
  }
  // Runs a script in the app's page (the only page the host runs scripts in).
  void run(const std::string& script) {
    // Appending ";0" makes the evaluation finish with a plain number, whatever the script's last
    // expression is.
    bool done = false;
    view->evaluateJavaScript(script + ";0", [&](const json&, const std::optional<std::string>& error) {
      // gtest evaluates the streamed message only when the expectation fails, so *error is read
      // only when an error is present.
      EXPECT_FALSE(error) << *error;
      done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
  }

  NROTestSandbox sandbox;
  NROLogCapture log{true};
  // A member, so each test gets a new server on its own port.
  ForeignServer foreign;
  int port = 0;
  std::string startURL;
};

}  // namespace

// The frame from elsewhere tries two routes: calling the app page's post function through top, and
// posting to the message handler directly. A sandboxed srcdoc frame, allowed scripts but not the
// same origin, posts as well.
TEST_F(FramesE2ETest, FramesCannotRunCommandsAndTheAppPageStillCan) {
  foreign.page("/frame", R"(<script>
    var reached = 'no';
    try { top.__nerovoPagePost('nerovo', ['Probe1', 'Probe', 'report', ['viaTop', 1]]); reached = 'yes'; } catch (e) {}
    window.webkit.messageHandlers.nerovo.postMessage(['Probe2', 'Probe', 'report', ['fromFrame', 1]]);
    fetch('/tell?frame-reached-' + reached);
  </script>)");
  run("var f = document.createElement('iframe'); f.src = '" + foreign.origin() +
      "/frame'; document.body.appendChild(f);"
      "var s = document.createElement('iframe'); s.sandbox = 'allow-scripts';"
      "s.srcdoc = \"<script>window.webkit.messageHandlers.nerovo.postMessage(['Probe3','Probe','report',"
      "['fromSrcdoc',1]])</scr\" + \"ipt>\"; document.body.appendChild(s)");
  // "frame-reached-no" means the call through top threw before reached was set. The frame's direct
  // post and the srcdoc frame's post each have to produce a drop line.
  ASSERT_TRUE(waitUntil([&] { return foreign.wasTold("frame-reached-no") && log.count(kDropped) >= 2; }))
      << "told: " << foreign.told().size() << ", dropped: " << log.count(kDropped);
  // Exactly two, after the wait: no message is logged twice, and no other message was dropped.
  EXPECT_EQ(log.count(kDropped), 2u) << "one line per dropped message";

  // A report from the app's page after the frames shows that the bridge still serves it. The loop
  // then checks that none of the three frame reports was recorded.
  run("report('afterFrames', 1)");
  ASSERT_TRUE(waitForReport("afterFrames"));
  for (const char* name : {"viaTop", "fromFrame", "fromSrcdoc"})
    EXPECT_EQ(NROFramesProbe::reports().count(name), 0u) << name;
}

// Leaves a callback of the app's page pending, then replaces the top-level page with one that
// poses as the runtime. That page can catch a result only if the host delivers one into it.
TEST_F(FramesE2ETest, AForeignTopPageGetsNoResultsAndRunsNothing) {
  run("exec(function (m) { report('heldAnswer', m); }, null, 'Probe', 'hold', [])");
  ASSERT_TRUE(waitUntil([&] { return NROFramesProbe::heldCallback().has_value(); }));
  // A page from elsewhere that poses as the runtime, to catch results and run commands.
  foreign.page("/top", R"(<script>
    window.nerovo = { require: function () { return { nativeCallback: function (id, status, message) {
      window.caught = message; fetch('/tell?callback-' + JSON.stringify(message)); return ''; } }; } };
    window.webkit.messageHandlers.nerovo.postMessage(['Probe4', 'Probe', 'report', ['fromForeignTop', 1]]);
    fetch('/tell?top-key-' + typeof window.__nerovoPagePost);
  </script>)");
  run("location.href = '" + foreign.origin() + "/top'");
  // "top-key-undefined" shows that the page from elsewhere did not get the app page's post
  // function. The drop line is for its postMessage.
  ASSERT_TRUE(waitUntil([&] { return foreign.wasTold("top-key-undefined") && log.count(kDropped) >= 1; }));

  // Answers the held callback while the page from elsewhere is showing.
  delegate->viewController()->commandDelegate()->sendPluginResult(
      NROPluginResult::resultWithStatus(NROResultStatus::OK, std::string("the app's secret")),
      NROFramesProbe::heldCallback());
  // A delivery would be a script evaluated in the page. The view answers evaluations in
  // order and refuses every one in a page from elsewhere: once a later one has been
  // refused, the delivery was refused too.
  NROMainQueue::main().drain();
  // Evaluated after the drain, so it comes after the delivery attempt in the view's order of
  // evaluations.
  bool answered = false;
  std::optional<std::string> refusal;
  view->evaluateJavaScript("typeof window.caught", [&](const nlohmann::json&, const std::optional<std::string>& e) {
    refusal = e;
    answered = true;
  });
  ASSERT_TRUE(waitUntil([&] { return answered; }));
  EXPECT_TRUE(refusal.has_value()) << "a script ran in the page from elsewhere";
  // rfind with position 0 tests for a prefix: no told text may begin with "callback-".
  for (const auto& told : foreign.told()) EXPECT_EQ(told.rfind("callback-", 0), std::string::npos) << told;
  EXPECT_EQ(NROFramesProbe::reports().count("fromForeignTop"), 0u);

  // Back on the app's own page, the bridge works again.
  view->loadRequest(NROURLRequest{startURL});
  ASSERT_TRUE(waitForReport("ready", 2));
}

namespace {

// Every way a page reads a file by its nrofile: URL, each for a file that is there and one
// that is not; answers {"<way>-<file>": "<status>:<text>" | "load" | "error"}. Images read
// an image (a text would fail to decode either way and tell nothing).
constexpr const char* kFileURLProbe = R"JS(
async function probeFileURLs() {
  var base = 'nrofile://localhost/persistent/';
  var files = { present: 'secret.txt', missing: 'missing.txt' };
  var images = { present: 'pixel.gif', missing: 'missing.gif' };
  var out = {};
  for (var which in files) {
    var url = base + files[which];
    try {
      var sync = new XMLHttpRequest();
      sync.open('GET', url, false);
      sync.send();
      out['sync-' + which] = sync.status + ':' + sync.responseText;
    } catch (e) { out['sync-' + which] = 'error'; }
    out['xhr-' + which] = await new Promise(function (resolve) {
      var xhr = new XMLHttpRequest();
      xhr.open('GET', url);
      xhr.onload = function () { resolve(xhr.status + ':' + xhr.responseText); };
      xhr.onerror = function () { resolve('error'); };
      xhr.send();
    });
    try {
      var response = await fetch(url);
      out['fetch-' + which] = response.status + ':' + await response.text();
    } catch (e) { out['fetch-' + which] = 'error'; }
    out['img-' + which] = await new Promise(function (resolve) {
      var img = new Image();
      img.onload = function () { resolve('load'); };
      img.onerror = function () { resolve('error'); };
      img.src = base + images[which];
    });
  }
  return out;
}
)JS";

// A 1x1 GIF.
const std::string kPixelGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
    43);

// One engine setup for the file-URL tests. name becomes the test name's suffix, and preferences is
// spliced into config.xml right after the WKPort preference.
struct FileURLEngine {
  const char* name;
  const char* preferences;  // what config.xml says about the engine
};

class FileURLE2ETest : public NROE2EFixture, public ::testing::WithParamInterface<FileURLEngine> {
 protected:
  void SetUp() override {
    NROFramesProbe::reports().clear();
    sandbox.writeBundleFile("config.xml", std::string(R"(<?xml version='1.0' encoding='utf-8'?>
<widget id="org.nerovo.fileurls" version="1.0.0" xmlns="http://www.w3.org/ns/widgets">
  <content src="index.html" />
  <preference name="WKPort" value=")") + std::to_string(NROTestFreePort()) +
                                              R"(" />)" + GetParam().preferences + R"(
  <feature name="IntentAndNavigationFilter">
    <param name="ios-package" value="NROIntentAndNavigationFilter" />
    <param name="onload" value="true" />
  </feature>
  <feature name="File">
    <param name="ios-package" value="NROFile" />
    <param name="onload" value="true" />
  </feature>
  <feature name="Probe"><param name="ios-package" value="NROFramesProbe" /></feature>
  <feature name="WebViewEngine"><param name="ios-package" value="NROWKWebViewEngine" /></feature>
  <allow-navigation href="*" />
</widget>)");
    sandbox.writeBundleFile("www/index.html", std::string(R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>File URLs</title></head><body>
<script src="nerovo.js"></script>
<script>)") + kFileURLProbe + R"(
  var exec = nerovo.require('nerovo/exec');
  document.addEventListener('deviceready', function () {
    exec(null, null, 'Probe', 'report', ['ready', location.href]);
  });
</script>
</body></html>)");
    NROE2ECopyPageRuntime(fs::path(sandbox.bundlePath()) / "www", false, false);
    sandbox.reloadBundle();
    // Present and missing files are probed in pairs, so a reader that can tell them apart learns
    // which files exist.
    sandbox.writeFile(sandbox.dataPath() + "/Documents/secret.txt", "the app's secret");
    sandbox.writeFile(sandbox.dataPath() + "/Documents/pixel.gif", kPixelGif);

    NROE2ELaunch options;
    options.bundlePath = sandbox.bundlePath();
    options.dataDirectory = sandbox.dataPath();
    options.beforeLaunch = [] { NROPluginRegistry::shared().registerClass<NROFramesProbe>("NROFramesProbe"); };
    launchApp(options);
    ASSERT_TRUE(
        NROTestRunUntil([&] { return NROFramesProbe::reports().count("ready") > 0; }, std::chrono::seconds(20)));
  }

  // A page of the foreign server that runs the probe and tells its server what it read.
  void serveForeignProbe(const std::string& path) {
    // The page reports its outcome as percent-encoded JSON. ForeignServer unescapes it, so told()
    // holds the JSON text.
    foreign.page(path, std::string("<script>") + kFileURLProbe +
                           "probeFileURLs().then(function (out) {"
                           " fetch('/tell?' + encodeURIComponent(JSON.stringify(out))); });</script>");
  }
  // Parses each told text with exceptions off: a text that is not JSON gives a discarded value,
  // not an object, and is skipped. If nothing parses within 30 seconds, the value returned is not
  // the expected object, so the comparison fails.
  json foreignOutcome() {
    json outcome;
    NROTestRunUntil(
        [&] {
          for (const auto& told : foreign.told()) {
            outcome = json::parse(told, nullptr, false);
            if (outcome.is_object()) return true;
          }
          return false;
        },
        std::chrono::seconds(30));
    return outcome;
  }

  NROTestSandbox sandbox;
  ForeignServer foreign;
};

// Every way gives "error" for both files. This differs from the app's own page, where a missing
// file gives 404 and a present one gives 200, so nothing here tells whether a file exists.
const json kNothingRead = {{"sync-present", "error"}, {"sync-missing", "error"},  {"xhr-present", "error"},
                           {"xhr-missing", "error"},  {"fetch-present", "error"}, {"fetch-missing", "error"},
                           {"img-present", "error"},  {"img-missing", "error"}};

}  // namespace

// From the app's page, a present file reads 200 with its text, a missing file gives 404 with an
// empty body, and only the present image loads.
TEST_P(FileURLE2ETest, TheAppsOwnPageReadsItsFilesByURL) {
  json outcome = awaitPage("return await probeFileURLs();");
  const json expected = {{"sync-present", "200:the app's secret"},
                         {"sync-missing", "404:"},
                         {"xhr-present", "200:the app's secret"},
                         {"xhr-missing", "404:"},
                         {"fetch-present", "200:the app's secret"},
                         {"fetch-missing", "404:"},
                         {"img-present", "load"},
                         {"img-missing", "error"}};
  EXPECT_EQ(outcome, expected);
}

TEST_P(FileURLE2ETest, AFrameFromElsewhereReadsNothingAndLearnsNothing) {
  serveForeignProbe("/frame");
  awaitPage("var f = document.createElement('iframe'); f.src = '" + foreign.origin() +
            "/frame'; document.body.appendChild(f);");
  // Every way fails alike, for the file that is there as for the one that is not.
  EXPECT_EQ(foreignOutcome(), kNothingRead);
}

TEST_P(FileURLE2ETest, APageFromElsewhereReadsNothingAndLearnsNothing) {
  serveForeignProbe("/top");
  evaluate("location.href = '" + foreign.origin() + "/top'; 1");
  EXPECT_EQ(foreignOutcome(), kNothingRead);
}

// For example, ServedByScheme names the test
// Engines/FileURLE2ETest.TheAppsOwnPageReadsItsFilesByURL/ServedByScheme.
INSTANTIATE_TEST_SUITE_P(Engines, FileURLE2ETest,
                         ::testing::Values(FileURLEngine{"ServedOverHTTP", R"(
  <preference name="NerovoWebViewEngine" value="NROWKWebViewEngine" />)"},
                                           FileURLEngine{"ServedByScheme", R"(
  <preference name="NerovoWebViewEngine" value="NROWKWebViewEngine" />
  <preference name="UseScheme" value="true" />)"},
                                           FileURLEngine{"OlderEngineFromFiles", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the credential's value is used here; the test checks where it ends up, not how it is made.
TEST_F(FramesE2ETest, OnlyTheContentServerReceivesItsCredential) {
  auto engine = std::dynamic_pointer_cast<NROWKWebViewEngine>(controller->webViewEngine());
  ASSERT_TRUE(engine && engine->contentServer());
  const std::string credential = engine->contentServer()->credential();
  std::string file = sandbox.writeFile("outside/shadow.txt", "not for other programs");
  // Another program on the same host, named as the content server is: cookies know no ports.
  std::string other = "http://localhost:" + std::to_string(foreign.port());
  // An image and a no-cors fetch both make the web view send its requests and whatever cookies
  // apply for localhost to the other program's port.
  run("new Image().src = '" + other + "/image'; fetch('" + other + "/fetched', {mode: 'no-cors'})");
  auto seen = [&](const std::string& path) {
    return std::any_of(foreign.received().begin(), foreign.received().end(),
                       [&](const auto& request) { return request.first == path; });
  };
  ASSERT_TRUE(waitUntil([&] { return seen("/image") && seen("/fetched"); }));

  // Checks every request the other program received, under every header name, for the credential.
  for (const auto& [path, headers] : foreign.received()) {
    SCOPED_TRACE(path);
    for (const auto& [name, value] : headers) EXPECT_EQ(value.find(credential), std::string::npos) << name;
    // What the other program got opens nothing on the content server.
    NROTestHeaders replayed;
    // Host is left out so the client sends the content server's own Host. The request then carries
    // only what the other program saw, and it must get a 401 for the file written outside.
    for (const auto& header : headers)
      if (!NROASCIIEqualsIgnoringCase(header.first, "host")) replayed.push_back(header);
    EXPECT_EQ(NROTestHTTPFetch(port, "GET", "/_file_" + file, replayed).status, 401);
  }
  // The app's own page still loads from its server.
  run("location.reload()");
  ASSERT_TRUE(waitForReport("ready", 2));
}

// One app of the storage test, in a process of its own as every app is: prints what its page
// found in localStorage and leaves its own mark there. Skipped unless that test runs it.
TEST(FramesStorageApp, ReadsAndLeavesAMark) {
  // Runs only in a child process spawned by the storage test, which sets both variables; a normal
  // run skips it. The scoped environment with the container is in place before the web view is
  // created, so the view's storage follows dataDir.
  const char* mark = std::getenv("NRO_STORAGE_MARK");
  const char* dataDir = std::getenv("NEROVO_DATA_DIR");
  if (!mark || !dataDir) GTEST_SKIP() << "an app of AnAppsWebStorageStaysInItsContainer";
  auto environment = std::make_shared<NROHostEnvironment>();
  environment->setContainer(std::make_shared<NROContainer>(dataDir));
  NROScopedHostEnvironment scope(environment);
  auto view = std::make_shared<NROGtkWebView>(NRORect{0, 0, 200, 200});
  // Every app defaults to the same origin; only the container tells their storage apart.
  view->loadHTMLString("<p>app</p>", std::string("http://localhost:8080/"));
  // The evaluation's error is ignored. When no answer arrives in time, the lambda returns a null
  // JSON value.
  auto evaluate = [&](const std::string& script) {
    std::optional<json> result;
    view->evaluateJavaScript(script, [&](const json& value, const std::optional<std::string>&) { result = value; });
    EXPECT_TRUE(NROTestRunUntil([&] { return result.has_value(); }));
    return result.value_or(json());
  };
  // Touching storage before the page at that URL has loaded would read another document's storage.
  // The loop re-evaluates until the URL matches.
  ASSERT_TRUE(NROTestRunUntil([&] { return evaluate("location.href") == "http://localhost:8080/"; }));
  // Returns the mark a previous run left, then leaves this run's mark. getItem's null arrives as a
  // non-string JSON value and is printed as "(none)".
  json seen = evaluate("var seen = localStorage.getItem('mark'); localStorage.setItem('mark', '" + std::string(mark) +
                       "'); seen");
  std::printf("SEEN:%s\n", seen.is_string() ? seen.get<std::string>().c_str() : "(none)");
  // Stdout goes to a file in the spawned run, so it is flushed at once rather than left buffered.
  std::fflush(stdout);
  view.reset();
  // WebKit writes web storage to disk a little after the change; an app that quits at once
  // could lose it, which is not what this test is about.
  NROTestSpin(std::chrono::milliseconds(1500));
}

// Two apps run one after the other, as `nerovo run` would, each with its own data folder.
TEST(FramesStorageTest, AnAppsWebStorageStaysInItsContainer) {
  NROTestSandbox sandbox;
  fs::path home = fs::path(sandbox.root()) / "home";
  fs::create_directories(home);
  // Spawns this same test binary, filtered to FramesStorageApp, so each app runs in a fresh
  // process with its own data folder. It returns the text after "SEEN:", or "(no answer)" when the
  // child printed no such line.
  auto runApp = [&](const fs::path& dataDir, const std::string& mark) -> std::string {
    fs::path out = fs::path(sandbox.root()) / ("out-" + mark);
    // HOME and the XDG folders point into the sandbox, so any storage WebKit keeps outside the
    // container lands where the test can look for it.
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "share").string(),
                                    "XDG_CACHE_HOME=" + (home / "cache").string(),
                                    "NEROVO_DATA_DIR=" + dataDir.string(), "NRO_STORAGE_MARK=" + mark};
    // The display, PATH, runtime folder and sanitizer settings are passed through only when they
    // are set.
    for (const char* name : {"DISPLAY", "XAUTHORITY", "PATH", "XDG_RUNTIME_DIR", "ASAN_OPTIONS", "LSAN_OPTIONS",
                             "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    std::vector<char*> envp;
    // envp points into the strings held by env, which stay alive until posix_spawn has returned.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=FramesStorageApp.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout is redirected to a per-mark file, truncated and readable only by this
    // user.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    int status = 0;
    // When the spawn fails, status stays 0 and the exit check passes, but the failure is already
    // recorded by the EXPECT_EQ above.
    if (spawned == 0) waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mark;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("SEEN:", 0) == 0) return line.substr(5);
    return "(no answer)";
  };
  fs::path a = fs::path(sandbox.root()) / "a";
  fs::path b = fs::path(sandbox.root()) / "b";
  // The first run in a sees nothing. The second run in a finds a1 left by the first. b, started
  // after both, still sees nothing.
  EXPECT_EQ(runApp(a, "a1"), "(none)");
  EXPECT_EQ(runApp(a, "a2"), "a1") << "an app finds its own storage again";
  EXPECT_EQ(runApp(b, "b1"), "(none)") << "another app sees nothing of it";
  EXPECT_TRUE(fs::exists(a / "Library/WebKit"));
  EXPECT_TRUE(fs::exists(a / "Library/Caches/WebKit"));
  // WebKit's own default: a folder named after the program in the user's data and cache folders.
  std::string program = fs::read_symlink("/proc/self/exe").filename().string();
  // Neither folder named after the program may exist under the sandboxed home.
  for (const fs::path& outside : {home / "share" / program, home / "cache" / program})
    EXPECT_FALSE(fs::exists(outside)) << "stored outside the container: " << outside;
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Sets up gtest before GTK. When GTK cannot be initialized, returns 77 and runs no test.
  if (!NROGtkEnvironment::initialize()) return 77;
  return RUN_ALL_TESTS();
}
