/*
 * Tests the page-load state machine through a headless view. Player owns a view whose navigation
 * delegate is the machine, and the machine wraps a Recorder. Each test plays a script of words and
 * then checks what the Recorder got, the machine's state and load count, and the log. Navigations
 * call shouldStartLoadWithRequest directly, while load events go through the view to the machine.
 * Each case builds a new Player, so no state carries from one case to the next.
 */
#include "engines/uiwebview/ui_web_view_delegate.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/headless/headless_web_view.h"
#include "platform/log.h"
#include "platform/url_protocol_registry.h"

namespace {

// Records what reaches the wrapped delegate, one word per call.
class Recorder : public NROUIWebViewDelegateProtocol {
 public:
  // What shouldStartLoadWithRequest returns; it is empty unless a test sets it, so by default the
  // delegate takes no part.
  std::optional<bool> answer;
  std::vector<std::string> calls;
  std::vector<NROLoadError> errors;
  std::optional<bool> shouldStartLoadWithRequest(NROWebView&, const NROURLRequest& r, NRONavigationType) override {
    calls.push_back("ask " + r.url);
    return answer;
  }
  void webViewDidStartLoad(NROWebView&) override { calls.push_back("start"); }
  void webViewDidFinishLoad(NROWebView&) override { calls.push_back("finish"); }
  void didFailLoadWithError(NROWebView&, const NROLoadError& e) override {
    calls.push_back("fail " + std::to_string(e.code));
    errors.push_back(e);
  }
};

// The main document that the sub word sets, and the page the view shows in the same-document
// tests.
constexpr const char* kPage = "file:///app/www/index.html";

// Plays a sequence of words against the state machine:
//   nav URL      a top-level navigation (answer recorded as "yes"/"no")
//   sub URL      a sub-frame navigation of the page at kPage
//   start        a load starts; finish: a load finishes
//   fail CODE    a load fails with that code
//   at URL       the view now shows URL (location.href answers the same)
struct Player {
  NROHeadlessWebView view{{0, 0, 320, 480}};
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  // recorder is declared before machine, so it already exists when this initializer turns it into
  // the machine's weak_ptr; Player's shared_ptr keeps it alive.
  std::shared_ptr<NROUIWebViewDelegate> machine = std::make_shared<NROUIWebViewDelegate>(recorder);
  std::vector<std::string> answers;

  Player() { view.setNavigationDelegate(machine); }

  void play(const std::string& script) {
    std::istringstream in(script);
    std::string word;
    while (in >> word) {
      if (word == "nav" || word == "sub") {
        std::string url;
        in >> url;
        NROURLRequest request(url);
        if (word == "sub") request.mainDocumentURL = kPage;
        auto answer = machine->shouldStartLoadWithRequest(view, request, NRONavigationType::LinkActivated);
        // The machine always answers, so none never appears in the expected answers.
        answers.push_back(answer == true ? "yes" : answer == false ? "no" : "none");
      } else if (word == "start") {
        view.startLoad({});
      } else if (word == "finish") {
        view.finishLoad({});
      } else if (word == "fail") {
        long code = 0;
        in >> code;
        // Cases use fail -999 where the machine must take the failure as a cancellation, state 5;
        // other codes count as plain failures.
        view.failLoad({}, NROLoadError{"test", code, "failed", ""});
      } else if (word == "at") {
        std::string url;
        in >> url;
        view.setURL(url);
      } else {
        // FAIL returns from play, so the rest of the script is skipped.
        FAIL() << "unknown word " << word;
      }
    }
  }
};

}  // namespace

TEST(UIWebViewDelegateTest, TurnsLoadEventsIntoOneStartAndOneEndPerPage) {
  struct Case {
    const char* name;
    const char* events;
    std::vector<std::string> passedOn;  // besides the "ask" calls
    // Compared with the machine's raw values: 0 Idle, 1 WaitForLoadStart, 2 WaitForLoadFinish, 5
    // Cancelled.
    int64_t state;
    int64_t loadCount;
    const char* log;  // a line that must be logged, or empty
  };
  // An a:x URL has no main document, so it is top level, and the view's URL stays empty, so the
  // same-document check never applies. For nav a:x start start nav a:y the count goes to 1 and
  // then 2, and the redirect finds a count other than 1 and logs it; only the one start is passed
  // on. Events before any navigation leave the count at its initial -1.
  const Case cases[] = {
      {"one page", "nav a:x start finish", {"start", "finish"}, 0, 0, ""},
      {"a main document with three sub-frames",
       "nav a:x start start start start finish finish finish finish",
       {"start", "finish"},
       0,
       0,
       ""},
      {"events before any navigation are ignored", "start finish fail 5", {}, 0, -1, ""},
      {"a redirect while waiting for the finish at one load logs nothing",
       "nav a:x start nav a:y",
       {"start"},
       2,
       1,
       ""},
      {"a redirect with sub-loads running is logged",
       "nav a:x start start nav a:y",
       {"start"},
       2,
       2,
       "NROWebViewDelegate: Detected redirect when loadCount=2"},
      {"a navigation replacing one still waiting for its start fails the first",
       "nav a:x nav a:y start finish",
       {"fail 1", "start", "finish"},
       0,
       0,
       "NROWebViewDelegate: Navigation started when state=1"},
      {"a finish while waiting for the start",
       "nav a:x finish",
       {},
       1,
       0,
       "NROWebViewDelegate: Unexpected didFinish while waiting for load start."},
      {"a failure before the start", "nav a:x fail 7", {"fail 7"}, 0, 0, ""},
      {"a cancellation before the start, then the load goes on",
       "nav a:x fail -999 start finish",
       {"fail -999", "start", "finish"},
       0,
       0,
       ""},
      {"the only load cancelled", "nav a:x start fail -999", {"start", "fail -999"}, 5, 0, ""},
      {"the only load fails", "nav a:x start fail 7", {"start", "fail 7"}, 0, -1, ""},
      {"a cancelled page, then a new navigation",
       "nav a:x start fail -999 nav a:y start finish",
       {"start", "fail -999", "start", "finish"},
       0,
       0,
       ""},
      // Never stuck: a failed sub-load ends that load, so the page still finishes.
      {"a failed sub-load", "nav a:x start start fail 7 finish", {"start", "finish"}, 0, 0, ""},
      {"a cancelled sub-load", "nav a:x start start fail -999 finish", {"start", "finish"}, 0, 0, ""},
      {"a load that goes on after a cancellation and is cancelled again",
       "nav a:x start fail -999 start fail -999 nav a:y start finish",
       {"start", "fail -999", "start", "fail -999", "start", "finish"},
       0,
       0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NROLogCapture log(false);
    Player p;
    p.play(c.events);
    std::vector<std::string> passed;
    // Each navigation adds an ask call, so these are dropped and the cases list only what the
    // machine passes on.
    for (const auto& call : p.recorder->calls)
      if (!call.starts_with("ask ")) passed.push_back(call);
    EXPECT_EQ(passed, c.passedOn);
    EXPECT_EQ(p.machine->state(), c.state);
    EXPECT_EQ(p.machine->loadCount(), c.loadCount);
    // A case with no expected line checks that nothing with the machine's log prefix was logged.
    if (*c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.log;
    } else {
      EXPECT_FALSE(log.contains("NROWebViewDelegate:"));
    }
  }
}

// The error is built by the machine, not the view: kErrorDomain, kNavigationReplacedCode, and the
// same text that is logged.
TEST(UIWebViewDelegateTest, TheSyntheticFailureCarriesItsOwnDomainAndMessage) {
  Player p;
  p.play("nav a:x nav a:y");
  ASSERT_EQ(p.recorder->errors.size(), 1u);
  EXPECT_EQ(p.recorder->errors[0].domain, "NROUIWebViewDelegate");
  EXPECT_EQ(p.recorder->errors[0].code, 1);
  EXPECT_EQ(p.recorder->errors[0].localizedDescription, "NROWebViewDelegate: Navigation started when state=1");
}

TEST(UIWebViewDelegateTest, SameDocumentNavigations) {
  struct Case {
    const char* name;
    const char* location;  // what location.href answers ("" = the view's URL)
    const char* target;
    bool restarts;
  };
  const Case cases[] = {
      {"a link to a fragment of the page", "", "file:///app/www/index.html#part", false},
      {"a fragment change while the page shows another fragment", "file:///app/www/index.html#a",
       "file:///app/www/index.html#b", false},
      {"a reload: the location is the request URL", "", kPage, true},
      {"another page", "", "file:///app/www/other.html", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Player p;
    // With the view at kPage, every target sharing kPage's part before '#' goes through the
    // same-document check.
    p.view.setURL(kPage);
    std::string location = c.location;
    // An empty location makes the machine use the view's URL instead, which is how the reload case
    // matches its target exactly.
    p.view.setResponder(
        [location](const std::string& script) -> nlohmann::json { return script == "location.href" ? location : ""; });
    p.play(std::string("nav ") + c.target);
    EXPECT_EQ(p.answers, std::vector<std::string>{"yes"});
    // A fragment change returns before the switch, so the state stays Idle and the later start and
    // finish are ignored; a reload or another page moves to WaitForLoadStart.
    EXPECT_EQ(p.machine->state(), c.restarts ? NROUIWebViewDelegate::WaitForLoadStart : NROUIWebViewDelegate::Idle);
    p.play("start finish");
    std::vector<std::string> expected = {"ask " + std::string(c.target)};
    if (c.restarts) expected.insert(expected.end(), {"start", "finish"});
    EXPECT_EQ(p.recorder->calls, expected) << "no plug-in reset for a fragment";
  }
}

TEST(UIWebViewDelegateTest, DecisionsOfTheWrappedDelegateAndOfSubFrames) {
  // The registry is process-wide, so the last line of the test registers an empty handler, which
  // handlerFor then reports as no handler.
  NROURLProtocolRegistry::registerHandler("myscheme", [](std::shared_ptr<NROURLSchemeTask>) {});
  struct Case {
    const char* name;
    std::optional<bool> delegateAnswer;
    const char* events;
    const char* answer;
    int64_t state;
  };
  // A sub request's URL differs from its main document kPage, so only the scheme decides and the
  // state stays 0; MAILTO passes because schemes are lowercased, and a delegate refusal comes
  // before any scheme check.
  const Case cases[] = {
      {"a refusal changes nothing", false, "nav a:x", "no", 0},
      {"an approval starts the page", true, "nav a:x", "yes", 1},
      {"no opinion starts the page", std::nullopt, "nav a:x", "yes", 1},
      {"a sub-frame data URL is allowed without a change", true, "sub data:text/html,hi", "yes", 0},
      {"a sub-frame mailto", true, "sub MAILTO:a@b", "yes", 0},
      {"a sub-frame http URL is loadable", true, "sub http://e.com/", "yes", 0},
      {"a sub-frame about URL is loadable", true, "sub about:blank", "yes", 0},
      {"a sub-frame of a scheme a plug-in serves", true, "sub myscheme://x", "yes", 0},
      {"a sub-frame of an unknown scheme", true, "sub unknown://x", "no", 0},
      {"a sub-frame refused by the delegate", false, "sub data:text/html,hi", "no", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Player p;
    p.recorder->answer = c.delegateAnswer;
    p.play(c.events);
    EXPECT_EQ(p.answers, std::vector<std::string>{c.answer});
    EXPECT_EQ(p.machine->state(), c.state);
  }
  NROURLProtocolRegistry::registerHandler("myscheme", {});
}

TEST(UIWebViewDelegateTest, ANewWindowRequestDoesNotStartAPageLoad) {
  Player p;
  p.view.setURL(kPage);
  NRONavigationAction action;
  action.request.url = "https://e.com/";
  action.targetIsMainFrame = false;
  // With targetIsMainFrame false and no main document, decidePolicy fills in the view's URL, so
  // the request is taken as a sub-frame load: https is a handled scheme, so the answer is true and
  // the state stays Idle.
  EXPECT_EQ(p.view.navigate(action), true);
  EXPECT_EQ(p.machine->state(), NROUIWebViewDelegate::Idle);
}
