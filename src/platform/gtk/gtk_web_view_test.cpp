#include "platform/gtk/gtk_web_view.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <map>
#include <optional>

#include "platform/gtk/gtk_web_context.h"
#include "platform/gtk/gtk_web_view_factory.h"
#include "platform/main_queue.h"

namespace {

NROURLRequest requestFor(const std::string& url) {
  NROURLRequest request;
  request.url = url;
  return request;
}

bool pump(const std::function<bool()>& condition, int ms = 10000) {
  return NROMainQueue::main().runUntil(condition, std::chrono::milliseconds(ms));
}

// Lets a little time pass so that a second, wrong call would have arrived.
void settle(int ms = 200) {
  bool done = false;
  NROMainQueue::main().postAfter(std::chrono::milliseconds(ms), [&] { done = true; });
  pump([&] { return done; });
}

struct RecordingNavigationDelegate : NROWebViewNavigationDelegate {
  std::function<bool(const NRONavigationAction&)> policy = [](const NRONavigationAction&) { return true; };
  std::vector<NRONavigationAction> actions;
  std::vector<std::string> events;
  int finished = 0, terminated = 0;

  void decidePolicy(NROWebView&, const NRONavigationAction& action, std::function<void(bool)> decide) override {
    actions.push_back(action);
    decide(policy(action));
  }
  void didStartProvisionalNavigation(NROWebView&) override { events.push_back("start"); }
  void didFinishNavigation(NROWebView&) override {
    events.push_back("finish");
    ++finished;
  }
  void didFailNavigation(NROWebView&, const std::string&) override { events.push_back("fail"); }
  void webContentProcessDidTerminate(NROWebView&) override { ++terminated; }
};

class GtkWebViewTest : public testing::Test {
 protected:
  void SetUp() override {
    view = std::make_shared<NROGtkWebView>(NRORect{0, 0, 320, 480});
    nav = std::make_shared<RecordingNavigationDelegate>();
    view->setNavigationDelegate(nav);
  }

  void loadHTML(const std::string& html, const std::optional<std::string>& base = std::nullopt) {
    int before = nav->finished;
    view->loadHTMLString(html, base);
    ASSERT_TRUE(pump([&] { return nav->finished > before; })) << "page did not finish loading";
  }

  void load(const std::string& url) {
    int before = nav->finished;
    view->loadRequest(requestFor(url));
    ASSERT_TRUE(pump([&] { return nav->finished > before; })) << "page did not finish loading: " << url;
  }

  // The value of the script, waiting for it; fails the test when no answer comes.
  nlohmann::json eval(const std::string& script, std::optional<std::string>* error = nullptr) {
    bool done = false;
    nlohmann::json result;
    view->evaluateJavaScript(script, [&](const nlohmann::json& value, const std::optional<std::string>& err) {
      done = true;
      result = value;
      if (error) *error = err;
    });
    EXPECT_TRUE(pump([&] { return done; })) << script;
    return result;
  }

  std::shared_ptr<NROGtkWebView> view;
  std::shared_ptr<RecordingNavigationDelegate> nav;
};

TEST_F(GtkWebViewTest, PostedMessagesReachTheHandlerAsJSON) {
  std::vector<NROScriptMessage> received;
  view->addScriptMessageHandler("nerovo", [&](const NROScriptMessage& m) { received.push_back(m); });
  loadHTML(R"(<script>
    var h = window.webkit.messageHandlers.nerovo;
    h.postMessage(["Svc1", "Svc", "act", [1, 2.5, "s", null, true, {"k": [0]}]]);
    h.postMessage([null, "Svc", "act", []]);
    h.postMessage("text");
    h.postMessage(42);
    h.postMessage(null);
  </script>)");
  ASSERT_TRUE(pump([&] { return received.size() == 5; }));
  for (const auto& m : received) EXPECT_EQ(m.name, "nerovo");
  EXPECT_EQ(received[0].body, nlohmann::json::parse(R"(["Svc1","Svc","act",[1,2.5,"s",null,true,{"k":[0]}]])"));
  EXPECT_TRUE(received[0].body[3][0].is_number_integer());
  EXPECT_TRUE(received[0].body[3][4].is_boolean());
  EXPECT_EQ(received[1].body, nlohmann::json::parse(R"([null,"Svc","act",[]])"));
  EXPECT_EQ(received[2].body, "text");
  EXPECT_EQ(received[3].body, 42);
  EXPECT_TRUE(received[4].body.is_null());

  // Removed handlers hear nothing more, and a handler may remove itself.
  view->removeScriptMessageHandler("nerovo");
  eval("try { window.webkit.messageHandlers.nerovo.postMessage('late'); } catch (e) {} 0");
  int calls = 0;
  view->addScriptMessageHandler("once", [&](const NROScriptMessage&) {
    ++calls;
    view->removeScriptMessageHandler("once");
  });
  eval("window.webkit.messageHandlers.once.postMessage(1); 0");
  ASSERT_TRUE(pump([&] { return calls == 1; }));
  EXPECT_EQ(received.size(), 5u);
}

// Every frame and every page can post to a handler; only the top frame's runtime on an app
// origin holds the key that marks a message as the app's, and only such a page gets scripts.
TEST_F(GtkWebViewTest, OnlyTheTopFrameOnAnAppOriginSpeaksForTheApp) {
  NROWebViewSettings settings = view->settings();
  settings.appOrigins = {"http://App.test:8080"};
  view->applySettings(settings);
  std::vector<NROScriptMessage> received;
  view->addScriptMessageHandler("nerovo", [&](const NROScriptMessage& m) { received.push_back(m); });
  const std::string page = R"(<script>
      var h = window.webkit.messageHandlers.nerovo;
      if (window.__nerovoPagePost) window.__nerovoPagePost('nerovo', ['keyed']);
      h.postMessage(['direct']);
      h.postMessage({nerovoPageKey: 'guess', body: ['guessed']});
    </script>
    <iframe sandbox="allow-scripts" srcdoc="<script>
      var reached = 'no';
      try { parent.__nerovoPagePost('nerovo', ['viaParent']); reached = 'yes'; } catch (e) {}
      window.webkit.messageHandlers.nerovo.postMessage(['frame', typeof window.__nerovoPagePost, reached]);
    </script>"></iframe>)";
  struct Case {
    std::string base;
    bool appPage;
  };
  for (const Case& c : {Case{"http://app.test:8080/index.html", true}, Case{"http://app.test:80801/", false},
                        Case{"http://app.test:8080@elsewhere.test/", false}, Case{"http://elsewhere.test/", false}}) {
    SCOPED_TRACE(c.base);
    received.clear();
    loadHTML(page, c.base);
    size_t expected = c.appPage ? 4 : 3;
    ASSERT_TRUE(pump([&] { return received.size() >= expected; }));
    settle();
    ASSERT_EQ(received.size(), expected);
    std::map<std::string, NROScriptMessage> byFirst;
    for (const auto& m : received) byFirst[m.body.is_array() ? m.body[0].get<std::string>() : "guessed"] = m;
    EXPECT_EQ(byFirst.count("keyed"), c.appPage ? 1u : 0u);
    if (c.appPage) {
      EXPECT_TRUE(byFirst["keyed"].fromAppPage);
    }
    EXPECT_FALSE(byFirst["direct"].fromAppPage);
    EXPECT_FALSE(byFirst["guessed"].fromAppPage);
    EXPECT_EQ(byFirst["guessed"].body["body"], nlohmann::json::array({"guessed"}));
    EXPECT_FALSE(byFirst["frame"].fromAppPage);
    EXPECT_EQ(byFirst["frame"].body, nlohmann::json::parse(R"(["frame","undefined","no"])"));

    std::optional<std::string> error;
    nlohmann::json value = eval("1 + 1", &error);
    EXPECT_EQ(value, c.appPage ? nlohmann::json(2) : nlohmann::json());
    EXPECT_EQ(error.has_value(), !c.appPage);
  }
}

// A folder's file URL as an app origin stands for the files beneath it only: every file the
// user can read is a file URL too.
TEST_F(GtkWebViewTest, AFolderOriginCoversOnlyTheFilesBeneathIt) {
  NROWebViewSettings settings = view->settings();
  settings.appOrigins = {"file:///srv/apps/Hello%20World.app"};
  view->applySettings(settings);
  struct Case {
    std::string base;
    bool appPage;
  };
  for (const Case& c : {Case{"file:///srv/apps/Hello%20World.app/www/index.html", true},
                        Case{"file:///srv/apps/Hello%20World.app/www/index.html?a=1#top", true},
                        Case{"file:///srv/apps/Hello%20World.app-elsewhere/index.html", false},
                        Case{"file:///srv/apps/hello%20world.app/www/index.html", false},
                        Case{"file:///srv/apps/elsewhere.html", false},
                        Case{"file:///srv/apps/Hello%20World.app/..%2Felsewhere.html", false},
                        Case{"http://localhost/srv/apps/Hello%20World.app/www/index.html", false}}) {
    SCOPED_TRACE(c.base);
    loadHTML("<title>t</title>", c.base);
    std::optional<std::string> error;
    EXPECT_EQ(eval("1 + 1", &error), c.appPage ? nlohmann::json(2) : nlohmann::json());
    EXPECT_EQ(error.has_value(), !c.appPage);
  }
}

TEST_F(GtkWebViewTest, EvaluationGivesTheValueOnceOnTheMainThread) {
  loadHTML("<title>t</title>");
  struct Case {
    const char* script;
    nlohmann::json expected;
    bool error;
  };
  const Case cases[] = {
      {"'a' + 'bc'", "abc", false},
      {"''", "", false},
      {"undefined", nullptr, false},
      {"null", nullptr, false},
      {"(function(){})()", nullptr, false},
      {"6 * 7", 42, false},
      {"[1, 'x', null]", nlohmann::json::parse(R"([1,"x",null])"), false},
      {"document.title", "t", false},
      {"throw new Error('boom')", nullptr, true},
      {"this is not javascript", nullptr, true},
  };
  std::vector<int> calls(std::size(cases), 0);
  std::vector<nlohmann::json> values(std::size(cases));
  std::vector<bool> errors(std::size(cases), false);
  for (size_t i = 0; i < std::size(cases); ++i) {
    view->evaluateJavaScript(cases[i].script, [&, i](const nlohmann::json& v, const std::optional<std::string>& e) {
      EXPECT_TRUE(NROMainQueue::isMainThread());
      ++calls[i];
      values[i] = v;
      errors[i] = e.has_value();
    });
  }
  view->evaluateJavaScript("1", nullptr);  // an empty completion is allowed
  ASSERT_TRUE(pump([&] { return std::all_of(calls.begin(), calls.end(), [](int c) { return c > 0; }); }));
  settle();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].script);
    EXPECT_EQ(calls[i], 1);
    EXPECT_EQ(values[i], cases[i].expected);
    EXPECT_EQ(errors[i], cases[i].error);
  }
}

TEST_F(GtkWebViewTest, UserScriptsRunFirstAndOnlyInTheTopFrame) {
  view->addUserScript({"window.order = ['user']; window.marker = 'injected';", true, true});
  std::vector<NROScriptMessage> received;
  view->addScriptMessageHandler("probe", [&](const NROScriptMessage& m) { received.push_back(m); });
  loadHTML(R"(<script>window.order.push('page');</script>
    <iframe srcdoc="<script>window.webkit.messageHandlers.probe.postMessage(typeof window.marker)</script>"></iframe>)");
  EXPECT_EQ(eval("JSON.stringify(window.order)"), R"(["user","page"])");
  ASSERT_TRUE(pump([&] { return !received.empty(); }));
  EXPECT_EQ(received[0].body, "undefined");
  // Every later page gets it again.
  loadHTML("<script>document.title = window.order.join(',');</script>");
  EXPECT_EQ(eval("document.title"), "user");
}

TEST_F(GtkWebViewTest, SchemeHandlersAnswerWithStatusAndHeadersPerView) {
  std::vector<std::string> asked;
  auto serve = [&](const std::string& who) {
    return [&asked, who](std::shared_ptr<NROURLSchemeTask> task) {
      asked.push_back(who + " " + task->method() + " " + task->url());
      std::string url = task->url();
      if (url.ends_with("/index.html")) {
        task->respond({200, "text/html", {{"X-Served-By", who}}, "<title>" + who + "</title>"});
      } else if (url.ends_with("/plain.txt")) {
        task->respond({std::nullopt, "text/plain", {}, "plain body"});
      } else if (url.ends_with("/broken")) {
        task->fail("broken on purpose");
      } else if (url.ends_with("/dropped")) {
        // never answered: the task must still end
      } else {
        task->respond({404, "text/plain", {{"X-Served-By", who}}, "missing"});
      }
    };
  };
  view->setURLSchemeHandler("nrotest", serve("one"));
  auto other = std::make_shared<NROGtkWebView>(NRORect{});
  auto otherNav = std::make_shared<RecordingNavigationDelegate>();
  other->setNavigationDelegate(otherNav);
  other->setURLSchemeHandler("nrotest", serve("two"));

  load("nrotest://app/index.html");
  EXPECT_TRUE(pump([&] { return view->title() == "one"; })) << view->title();
  EXPECT_EQ(view->URL(), "nrotest://app/index.html");
  other->loadRequest(requestFor("nrotest://app/index.html"));
  ASSERT_TRUE(pump([&] { return otherNav->finished > 0; }));
  EXPECT_TRUE(pump([&] { return other->title() == "two"; })) << other->title();

  bool done = false;
  nlohmann::json report;
  view->addScriptMessageHandler("report", [&](const NROScriptMessage& m) {
    report = m.body;
    done = true;
  });
  eval(R"((async () => {
    const out = {};
    const r = await fetch('nrotest://app/missing.json');
    out.status = r.status; out.header = r.headers.get('X-Served-By'); out.body = await r.text();
    const p = await fetch('nrotest://app/plain.txt');
    out.plain = await p.text(); out.plainType = p.headers.get('Content-Type');
    for (const name of ['broken', 'dropped']) {
      try { await fetch('nrotest://app/' + name); out[name] = 'loaded'; } catch (e) { out[name] = 'rejected'; }
    }
    window.webkit.messageHandlers.report.postMessage(out);
  })(); 0)");
  ASSERT_TRUE(pump([&] { return done; }));
  EXPECT_EQ(report["status"], 404);
  EXPECT_EQ(report["header"], "one");
  EXPECT_EQ(report["body"], "missing");
  EXPECT_EQ(report["plain"], "plain body");
  EXPECT_EQ(report["broken"], "rejected");
  EXPECT_EQ(report["dropped"], "rejected");
  EXPECT_EQ(asked.front(), "one GET nrotest://app/index.html");
}

TEST_F(GtkWebViewTest, RefusedNavigationsDoNotLoadAndTypesAreMapped) {
  int served = 0;
  view->setURLSchemeHandler("nrotest", [&](std::shared_ptr<NROURLSchemeTask> task) {
    ++served;
    task->respond({200, "text/html", {}, "<title>" + task->url() + "</title>"});
  });
  nav->policy = [](const NRONavigationAction& a) { return a.request.url.find("blocked") == std::string::npos; };
  load("nrotest://app/start.html");
  ASSERT_FALSE(nav->actions.empty());
  EXPECT_EQ(nav->actions.back().request.url, "nrotest://app/start.html");
  EXPECT_EQ(nav->actions.back().navigationType, NRONavigationType::Other);
  EXPECT_TRUE(nav->actions.back().targetIsMainFrame);
  int servedBefore = served;

  size_t before = nav->actions.size();
  eval(
      "var a = document.createElement('a'); a.href = 'nrotest://app/blocked.html'; document.body.appendChild(a);"
      "a.click(); 0");
  ASSERT_TRUE(pump([&] { return nav->actions.size() > before; }));
  EXPECT_EQ(nav->actions.back().navigationType, NRONavigationType::LinkActivated);
  settle(300);
  EXPECT_EQ(view->URL(), "nrotest://app/start.html");
  EXPECT_EQ(served, servedBefore);

  load("nrotest://app/second.html");
  view->reload();
  ASSERT_TRUE(pump([&] { return nav->finished >= 3; }));
  EXPECT_EQ(nav->actions.back().navigationType, NRONavigationType::Reload);
}

TEST_F(GtkWebViewTest, AFrameNavigationNamesTheTopDocumentWhateverThePageOverrides) {
  view->setURLSchemeHandler("nrotest", [](std::shared_ptr<NROURLSchemeTask> task) {
    std::string body = "<title>page</title>";
    if (task->url() == "nrotest://app/start.html") {
      // What a page could do to hide its frames from a probe running in its own world.
      body += R"(<script>
        Document.prototype.querySelectorAll = function () { return []; };
        Object.defineProperty(HTMLIFrameElement.prototype, 'src', { get: function () { return 'nrotest://lie'; } });
        Object.defineProperty(Window.prototype, 'frameElement', { get: function () { return null; } });
        Object.defineProperty(Document.prototype, 'URL', { get: function () { return 'nrotest://lie'; } });
      </script>)";
    } else if (task->url() == "nrotest://app/child.html") {
      body += "<iframe src='mailto:nested@example.com'></iframe>";
    }
    task->respond({200, "text/html", {}, body});
  });
  nav->policy = [](const NRONavigationAction& a) { return a.request.url.rfind("mailto:", 0) != 0; };
  const std::string start = "nrotest://app/start.html";
  load(start);
  ASSERT_FALSE(nav->actions.empty());
  EXPECT_EQ(nav->actions.back().request.mainDocumentURL, "") << "the host's own load";

  struct Case {
    const char* name;
    std::string script;
    std::vector<std::pair<std::string, std::string>> decided;  // URL, main document URL
  };
  const std::vector<Case> cases = {
      {"a frame made by script",
       "var f = document.createElement('iframe'); f.src = 'mailto:frame@example.com'; document.body.appendChild(f)",
       {{"mailto:frame@example.com", start}}},
      {"an object element",
       "var o = document.createElement('object'); o.data = 'mailto:object@example.com';"
       "document.body.appendChild(o)",
       {{"mailto:object@example.com", start}}},
      {"a frame inside a same-origin frame",
       "var g = document.createElement('iframe'); g.src = 'child.html'; document.body.appendChild(g)",
       {{"nrotest://app/child.html", start}, {"mailto:nested@example.com", start}}},
      {"a frame to about:blank",
       "var b = document.createElement('iframe'); b.src = 'about:blank#x'; document.body.appendChild(b)",
       {{"about:blank#x", start}}},
      {"the top document itself", "location.href = 'mailto:top@example.com'", {{"mailto:top@example.com", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = nav->actions.size();
    eval(c.script + "; 0");
    ASSERT_TRUE(pump([&] { return nav->actions.size() >= before + c.decided.size(); }));
    std::vector<std::pair<std::string, std::string>> decided;
    for (size_t i = before; i < nav->actions.size(); ++i)
      decided.emplace_back(nav->actions[i].request.url, nav->actions[i].request.mainDocumentURL);
    EXPECT_EQ(decided, c.decided);
  }
}

TEST_F(GtkWebViewTest, OnlyRedirectsBeforeTheTopDocumentCommitsAreTopLevel) {
  // Pages, and redirects for a frame and for the top document.
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      server, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
        std::string at = path;
        if (at == "/frame-redirect" || at == "/top-redirect") {
          soup_server_message_set_redirect(message, 302,
                                           at == "/frame-redirect" ? "https://intent-only.example/x" : "/landed");
          return;
        }
        static const char page[] = "<title>page</title>";
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, page, sizeof(page) - 1);
      },
      nullptr, nullptr);
  ASSERT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
  GSList* uris = soup_server_get_uris(server);
  std::string origin = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  nav->policy = [](const NRONavigationAction& a) { return a.request.url.find("intent-only") == std::string::npos; };
  load(origin + "/page");

  auto decidedSince = [&](size_t before) {
    std::vector<std::pair<std::string, std::string>> decided;
    for (size_t i = before; i < nav->actions.size(); ++i)
      decided.emplace_back(nav->actions[i].request.url, nav->actions[i].request.mainDocumentURL);
    return decided;
  };
  size_t before = nav->actions.size();
  eval("var f = document.createElement('iframe'); f.src = '/frame-redirect'; document.body.appendChild(f); 0");
  ASSERT_TRUE(pump([&] { return nav->actions.size() >= before + 2; }));
  using Decided = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(decidedSince(before), (Decided{{origin + "/frame-redirect", origin + "/page"},
                                           {"https://intent-only.example/x", origin + "/page"}}));

  before = nav->actions.size();
  load(origin + "/top-redirect");
  EXPECT_EQ(decidedSince(before), (Decided{{origin + "/top-redirect", ""}, {origin + "/landed", ""}}));
  soup_server_disconnect(server);
  g_object_unref(server);
}

TEST_F(GtkWebViewTest, AViewDestroyedWhileAskingThePageAboutFramesDropsTheDecision) {
  load("about:blank");
  size_t before = nav->actions.size();
  // The page is busy when the probe arrives, so the view goes while the decision is held.
  view->evaluateJavaScript(
      "var f = document.createElement('iframe'); f.src = 'mailto:late@example.com'; document.body.appendChild(f);"
      "var until = Date.now() + 2500; while (Date.now() < until) {} 0",
      nullptr);
  settle(500);
  view.reset();
  settle(3000);
  EXPECT_EQ(nav->actions.size(), before);
}

TEST_F(GtkWebViewTest, LoadEventsComeInOrderAndFailuresAreNotFinishes) {
  view->setURLSchemeHandler("nrotest", [](std::shared_ptr<NROURLSchemeTask> task) { task->fail("unreachable"); });
  loadHTML("<p>ok</p>");
  EXPECT_EQ(nav->events, (std::vector<std::string>{"start", "finish"}));
  nav->events.clear();
  view->loadRequest(requestFor("nrotest://app/index.html"));
  ASSERT_TRUE(pump([&] { return !nav->events.empty() && nav->events.back() == "fail"; }));
  settle();
  EXPECT_EQ(nav->events, (std::vector<std::string>{"start", "fail"}));
}

struct AnsweringUIDelegate : NROWebViewUIDelegate {
  std::vector<std::string> seen;
  void runAlert(NROWebView&, const std::string& message, std::function<void()> done) override {
    seen.push_back("alert:" + message);
    NROMainQueue::main().post(done);  // answered later, as a real dialog would be
  }
  void runConfirm(NROWebView&, const std::string& message, std::function<void(bool)> done) override {
    seen.push_back("confirm:" + message);
    done(message == "yes?");
  }
  void runPrompt(NROWebView&, const std::string& message, const std::string& defaultText,
                 std::function<void(std::optional<std::string>)> done) override {
    seen.push_back("prompt:" + message);
    if (message == "drop") return;  // loses the completion: the page must not hang
    if (message == "cancel") return done(std::nullopt);
    done(defaultText + "!");
  }
};

TEST_F(GtkWebViewTest, DialogsReachThePageThroughTheUIDelegate) {
  loadHTML("<p>dialogs</p>");
  const char* script =
      "JSON.stringify([alert('hi'), confirm('yes?'), confirm('no?'), prompt('p', 'abc'),"
      " prompt('cancel', 'x'), prompt('drop', 'y')])";
  // Without a delegate: the answers of a view that shows no dialogs.
  EXPECT_EQ(eval(script), R"([null,false,false,null,null,null])");

  auto ui = std::make_shared<AnsweringUIDelegate>();
  view->setUIDelegate(ui);
  EXPECT_EQ(eval(script), R"([null,true,false,"abc!",null,null])");
  EXPECT_EQ(ui->seen, (std::vector<std::string>{"alert:hi", "confirm:yes?", "confirm:no?", "prompt:p", "prompt:cancel",
                                                "prompt:drop"}));
}

TEST_F(GtkWebViewTest, KillingTheWebProcessIsReported) {
  loadHTML("<p>alive</p>");
  webkit_web_view_terminate_web_process(view->webKitView());
  ASSERT_TRUE(pump([&] { return nav->terminated == 1; }));
  // A new load starts a new content process.
  loadHTML("<title>again</title>");
  EXPECT_EQ(eval("document.title"), "again");
}

TEST_F(GtkWebViewTest, UserAgentDefaultAndCustom) {
  std::string defaultUA = view->stringByEvaluatingJavaScript("navigator.userAgent").value_or("");
  EXPECT_NE(defaultUA.find("AppleWebKit"), std::string::npos) << defaultUA;
  EXPECT_EQ(view->customUserAgent(), "");

  loadHTML("<p>ua</p>");
  EXPECT_EQ(eval("navigator.userAgent"), defaultUA);
  view->setCustomUserAgent(defaultUA + " Nerovo/abc");
  EXPECT_EQ(view->customUserAgent(), defaultUA + " Nerovo/abc");
  loadHTML("<p>ua</p>");
  EXPECT_EQ(eval("navigator.userAgent"), defaultUA + " Nerovo/abc");
  // Any other script would need a nested main loop to wait for the page: no answer.
  EXPECT_EQ(view->stringByEvaluatingJavaScript("String(1 + 2)"), std::nullopt);
  view->setCustomUserAgent("");
  EXPECT_EQ(view->stringByEvaluatingJavaScript("navigator.userAgent"), defaultUA);
}

TEST_F(GtkWebViewTest, SettingsApplyToTheView) {
  NROWebViewSettings wanted;
  wanted.minimumFontSize = 14;
  wanted.mediaPlaybackRequiresUserAction = true;
  wanted.allowsInlineMediaPlayback = false;
  wanted.allowsBackForwardNavigationGestures = true;
  NROWebView& base = *view;  // the engine sets them through the interface
  base.applySettings(wanted);
  WebKitSettings* settings = webkit_web_view_get_settings(view->webKitView());
  EXPECT_EQ(webkit_settings_get_minimum_font_size(settings), 14u);
  EXPECT_TRUE(webkit_settings_get_media_playback_requires_user_gesture(settings));
  EXPECT_FALSE(webkit_settings_get_media_playback_allows_inline(settings));
  EXPECT_TRUE(webkit_settings_get_enable_back_forward_navigation_gestures(settings));
  EXPECT_EQ(base.settings().minimumFontSize, 14);
}

TEST_F(GtkWebViewTest, OnlyAGoneContentProcessCountsAsNoTitle) {
  EXPECT_FALSE(view->hasTitle()) << "nothing shown yet";
  // WebKitGTK reports no title for all of these alike; each is a live page.
  for (const char* html : {"<title>t</title>", "<p>no title element</p>", "<title></title><p>empty</p>"}) {
    SCOPED_TRACE(html);
    loadHTML(html);
    EXPECT_TRUE(view->hasTitle());
  }
  webkit_web_view_terminate_web_process(view->webKitView());
  ASSERT_TRUE(pump([&] { return nav->terminated == 1; }));
  EXPECT_FALSE(view->hasTitle());
  loadHTML("<p>again, still untitled</p>");
  EXPECT_TRUE(view->hasTitle());
}

TEST_F(GtkWebViewTest, TheScrollRecordShapesThePagesRootScroller) {
  // Laid out at a real size, so the root has something to scroll.
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 480);
  gtk_container_add(GTK_CONTAINER(window), view->widget());
  gtk_widget_show_all(window);
  loadHTML("<body style='margin:0;height:5000px'>tall</body>");
  auto rootIs = [&](const char* property, const char* value) {
    std::string script = std::string("getComputedStyle(document.documentElement).") + property + " === '" + value + "'";
    return pump([&] { return eval(script) == true; }, 3000);
  };
  EXPECT_TRUE(rootIs("overflowY", "visible"));
  auto& scroll = *view->scrollView();
  scroll.scrollEnabled = false;
  scroll.bounces = false;
  view->scrollViewDidChange();
  EXPECT_TRUE(rootIs("overflowY", "hidden"));
  EXPECT_TRUE(rootIs("overscrollBehaviorY", "none"));
  loadHTML("<body style='margin:0;height:5000px'>the next page too</body>");
  EXPECT_TRUE(rootIs("overflowY", "hidden"));

  // An offset set by the host still moves the root; one left alone does not.
  scroll.contentOffsetY = 300;
  view->scrollViewDidChange();
  EXPECT_TRUE(pump([&] { return eval("window.scrollY") == 300; }, 3000)) << eval("window.scrollY");
  eval("window.scrollTo(0, 100); 0");
  view->scrollViewDidChange();
  settle();
  EXPECT_EQ(eval("window.scrollY"), 100);

  scroll.scrollEnabled = true;
  view->scrollViewDidChange();
  EXPECT_TRUE(rootIs("overflowY", "visible"));
  gtk_container_remove(GTK_CONTAINER(window), view->widget());
  gtk_widget_destroy(window);
}

TEST_F(GtkWebViewTest, Cookies) {
  bool added = false;
  view->addCookie({"creds", "abc", "localhost", "/", true, "Strict"}, [&] { added = true; });
  ASSERT_TRUE(pump([&] { return added; }));
  WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(NROGtkWebContext::shared()->context());
  GList* cookies = nullptr;
  bool listed = false;
  struct Listing {
    GList** cookies;
    bool* listed;
  } listing{&cookies, &listed};
  webkit_cookie_manager_get_cookies(
      manager, "http://localhost:8080/index.html", nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* l = static_cast<Listing*>(data);
        *l->cookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        *l->listed = true;
      },
      &listing);
  ASSERT_TRUE(pump([&] { return listed; }));
  bool found = false;
  for (GList* item = cookies; item; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    if (g_strcmp0(soup_cookie_get_name(cookie), "creds") == 0) {
      found = g_strcmp0(soup_cookie_get_value(cookie), "abc") == 0 && soup_cookie_get_http_only(cookie);
    }
  }
  g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  EXPECT_TRUE(found);
}

namespace {

// Reads nrofile: URLs every way a page can (a file that is there, one that is not) and posts
// [who, {"<way>-<file>": "<status>:<text>" | "load" | "error"}] to the "probe" handler.
constexpr const char* kSchemeProbe = R"JS(
(async function (who) {
  var out = {};
  for (var which of ['present', 'missing']) {
    var url = 'nrofile://localhost/persistent/' + which + '.txt';
    try {
      var sync = new XMLHttpRequest();
      sync.open('GET', url, false);
      sync.send();
      out['sync-' + which] = sync.status + ':' + sync.responseText;
    } catch (e) { out['sync-' + which] = 'error'; }
    try {
      var response = await fetch(url);
      out['fetch-' + which] = response.status + ':' + await response.text();
    } catch (e) { out['fetch-' + which] = 'error'; }
    out['img-' + which] = await new Promise(function (resolve) {
      var img = new Image();
      img.onload = function () { resolve('load'); };
      img.onerror = function () { resolve('error'); };
      img.src = 'nrofile://localhost/persistent/' + which + '.gif';
    });
  }
  window.webkit.messageHandlers.probe.postMessage([who, out]);
})(WHO);
)JS";

std::string schemeProbe(const std::string& who) {
  std::string script = kSchemeProbe;
  script.replace(script.find("WHO"), 3, "'" + who + "'");
  return script;
}

const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
    43);

}  // namespace

TEST_F(GtkWebViewTest, AppPageSchemesAreForTheTopAppPageOnly) {
  NROWebViewSettings settings = view->settings();
  settings.appOrigins = {"http://app.test:8080"};
  settings.appPageSchemes = {"nrofile"};
  view->applySettings(settings);
  int fromElsewhere = 0;
  // Answers as the file plug-in does: nothing for anyone but the app's page.
  view->setURLSchemeHandler("nrofile", [&](std::shared_ptr<NROURLSchemeTask> task) {
    if (!task->fromAppPage()) {
      ++fromElsewhere;
      return task->fail("not allowed");
    }
    bool present = task->url().find("present") != std::string::npos;
    bool image = task->url().ends_with(".gif");
    NROURLSchemeResponse response;
    response.httpStatus = present ? 200 : 404;
    if (present) response.body = image ? kGif : "secret";
    response.mimeType = image ? "image/gif" : "text/plain";
    response.headers["Cache-Control"] = "no-cache";
    if (!task->requestOrigin().empty()) response.headers["Access-Control-Allow-Origin"] = task->requestOrigin();
    task->respond(std::move(response));
  });
  std::map<std::string, nlohmann::json> outcomes;
  view->addScriptMessageHandler("probe", [&](const NROScriptMessage& m) {
    if (m.body.is_array() && m.body.size() == 2) outcomes[m.body[0].get<std::string>()] = m.body[1];
  });
  // A frame of another origin (sandboxed: opaque) probes as the page itself does.
  const std::string page = "<script>" + schemeProbe("top") + "</script><iframe sandbox='allow-scripts' srcdoc=\"" +
                           "<script>" + schemeProbe("frame") + "</script>\"></iframe>";
  const nlohmann::json read = {{"sync-present", "200:secret"},  {"sync-missing", "404:"},
                               {"fetch-present", "200:secret"}, {"fetch-missing", "404:"},
                               {"img-present", "load"},         {"img-missing", "error"}};
  const nlohmann::json nothing = {{"sync-present", "error"},  {"sync-missing", "error"}, {"fetch-present", "error"},
                                  {"fetch-missing", "error"}, {"img-present", "error"},  {"img-missing", "error"}};
  struct Case {
    std::string base;
    bool appPage;
  };
  for (const Case& c : {Case{"http://app.test:8080/index.html", true}, Case{"http://elsewhere.test/", false}}) {
    SCOPED_TRACE(c.base);
    outcomes.clear();
    fromElsewhere = 0;
    loadHTML(page, c.base);
    ASSERT_TRUE(pump([&] { return outcomes.size() == 2; }, 20000)) << outcomes.size();
    EXPECT_EQ(outcomes["top"], c.appPage ? read : nothing);
    // The frame learns nothing, and its requests never reach the handler.
    EXPECT_EQ(outcomes["frame"], nothing);
    if (c.appPage) {
      EXPECT_EQ(fromElsewhere, 0);
    } else {
      EXPECT_GT(fromElsewhere, 0);
    }
  }
}

namespace {
// A server on 127.0.0.1 that records the "Nerovo-Credential" and "Cookie" headers of each
// request by path ("" when it had none) and answers every path with the page given for it, or 404.
class CredentialSeeingServer {
 public:
  CredentialSeeingServer() : server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(server_, nullptr, &CredentialSeeingServer::onRequest, this, nullptr);
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~CredentialSeeingServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void page(const std::string& path, const std::string& html) { pages_[path] = html; }
  std::map<std::string, std::string> seen;
  std::map<std::string, std::string> cookies;

 private:
  static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<CredentialSeeingServer*>(data);
    const char* credential =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Nerovo-Credential");
    self->seen[path] = credential ? credential : "";
    const char* cookie = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Cookie");
    self->cookies[path] = cookie ? cookie : "";
    auto it = self->pages_.find(path);
    if (it == self->pages_.end()) return soup_server_message_set_status(message, 404, nullptr);
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, it->second.data(), it->second.size());
  }
  SoupServer* server_;
  int port_ = 0;
  std::map<std::string, std::string> pages_;
};
}  // namespace

TEST_F(GtkWebViewTest, AnOriginsCredentialGoesToThatOriginOnly) {
  CredentialSeeingServer app, other;
  view->setOriginCredential(app.origin(), "open-sesame");
  app.page("/page", "<img src='/own.png'><img src='" + other.origin() + "/other.png'>");
  other.page("/page", "<img src='" + app.origin() + "/from-elsewhere.png'>");
  load(app.origin() + "/page");
  ASSERT_TRUE(pump([&] { return app.seen.count("/own.png") && other.seen.count("/other.png"); }));
  EXPECT_EQ(app.seen["/page"], "open-sesame");
  EXPECT_EQ(app.seen["/own.png"], "open-sesame");
  EXPECT_EQ(other.seen["/other.png"], "") << "another port of the same host";

  // A top page from elsewhere gets nothing sent to the app's origin.
  load(other.origin() + "/page");
  ASSERT_TRUE(pump([&] { return app.seen.count("/from-elsewhere.png") > 0; }));
  EXPECT_EQ(app.seen["/from-elsewhere.png"], "");
}

TEST_F(GtkWebViewTest, ALoadAskedForWhileACookieIsOnItsWayCarriesIt) {
  CredentialSeeingServer app;
  app.page("/page", "<p>app</p>");
  // A view whose web process already runs could send the request before the store has the
  // cookie; only its navigation's wait keeps the two in order.
  loadHTML("<p>before</p>");
  for (const char* value : {"first", "second"}) {
    SCOPED_TRACE(value);
    bool added = false;
    size_t startsBefore = nav->events.size();
    std::optional<size_t> startsWhenAdded;
    view->addCookie({"site", value, "127.0.0.1", "/", true, "Strict"}, [&] {
      added = true;
      startsWhenAdded = std::count(nav->events.begin() + static_cast<std::ptrdiff_t>(startsBefore), nav->events.end(),
                                   std::string("start"));
    });
    load(app.origin() + "/page?" + value);
    EXPECT_TRUE(added);
    EXPECT_EQ(startsWhenAdded, 0u) << "the navigation started before the cookie was in";
    EXPECT_EQ(app.cookies["/page"], std::string("site=") + value);
  }
}

TEST(GtkWebViewFactoryTest, EveryViewSharesTheOneContext) {
  auto factory = std::make_shared<NROGtkWebViewFactory>();
  EXPECT_EQ(factory->processPool(), factory->processPool());
  EXPECT_EQ(factory->processPool(), NROGtkWebContext::shared());
  auto a = std::dynamic_pointer_cast<NROGtkWebView>(factory->makeWebView({}));
  auto b = std::dynamic_pointer_cast<NROGtkWebView>(factory->makeWebView({}));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(webkit_web_view_get_context(a->webKitView()), webkit_web_view_get_context(b->webKitView()));
  EXPECT_EQ(webkit_web_view_get_context(a->webKitView()), NROGtkWebContext::shared()->context());
}

}  // namespace
