/*
 * Checks the page console in two ways: lineFor() is fed hand-built relay messages and compared
 * with the expected terminal line, and real pages are loaded into an NROGtkWebView while NROLog
 * output is captured and filtered to the "[page] " lines. The fixture drives everything through
 * the main queue. load() counts finished navigations through its own delegate, and eval() pumps
 * until the evaluation callback has run. Page tests therefore wait on conditions rather than on
 * fixed delays.
 */
#include "platform/gtk/gtk_page_console.h"

#include <gtest/gtest.h>

#include "platform/gtk/gtk_developer_options.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/log.h"
#include "platform/main_queue.h"

namespace {

// Runs the main queue until the condition holds or the time runs out (ten seconds unless given);
// callers treat a false answer as a timeout.
bool pump(const std::function<bool()>& condition, int ms = 10000) {
  return NROMainQueue::main().runUntil(condition, std::chrono::milliseconds(ms));
}

TEST(GtkPageConsoleLineTest, MessagesBecomeOneMarkedLineEach) {
  struct Case {
    const char* name;
    std::string message;
    std::optional<std::string> line;
  } cases[] = {
      {"with source and line", "log\nhttp://a/index.html\n12\nhello 1", "[page] log: hello 1 (http://a/index.html:12)"},
      {"source without a line", "warn\nhttp://a/x.js\n\ncareful", "[page] warn: careful (http://a/x.js)"},
      {"no location", "error\n\n\nUncaught x", "[page] error: Uncaught x"},
      {"newlines in the text stay on the line", "info\n\n\na\nb\r\nc", "[page] info: a\\nb\\r\\nc"},
      {"terminal escapes are shown, not sent", "log\n\n\n\x1b]0;owned\x07\x1b[2J",
       "[page] log: \\x1b]0;owned\\x07\\x1b[2J"},
      {"C1 controls are shown",
       "log\n\n\nx\xc2\x9b"
       "31m",
       "[page] log: x\\u009b31m"},
      {"text beyond ASCII stays", "log\n\n\n\xc3\xa9t\xc3\xa9 \xe2\x9c\x93",
       "[page] log: \xc3\xa9t\xc3\xa9 \xe2\x9c\x93"},
      {"invalid UTF-8 is replaced", "log\n\n\n\xff", "[page] log: \xef\xbf\xbd"},
      {"a line that is not a number is left out", "log\nhttp://a/\n1x\nt", "[page] log: t (http://a/)"},
      {"a source cannot break the line", "log\nhttp://a/\x1b[1m\n3\nt", "[page] log: t (http://a/\\x1b[1m:3)"},
      {"unknown level", "trace\n\n\nt", std::nullopt},
      {"too few fields", "log\nsource", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE puts the case's name in any failure message, since all cases share this one
    // EXPECT.
    EXPECT_EQ(NROGtkPageConsole::lineFor(c.message), c.line);
  }
}

class GtkPageConsoleTest : public testing::Test {
 protected:
  std::vector<std::string> pageLines() const {
    std::vector<std::string> out;
    // rfind(prefix, 0) == 0 is a prefix test, so native log lines captured alongside are dropped.
    for (const auto& line : capture.lines())
      if (line.rfind("[page] ", 0) == 0) out.push_back(line);
    return out;
  }
  // The error argument is ignored; if the callback never runs, the EXPECT fails and a
  // default-constructed json is returned.
  nlohmann::json eval(NROGtkWebView& view, const std::string& script) {
    bool done = false;
    nlohmann::json result;
    view.evaluateJavaScript(script, [&](const nlohmann::json& value, const std::optional<std::string>&) {
      done = true;
      result = value;
    });
    EXPECT_TRUE(pump([&] { return done; })) << script;
    return result;
  }
  // Waits for the view to finish loading this page. Its document's readyState tells nothing:
  // the view's first document, about:blank, is complete before the page has even committed,
  // and a script evaluated there finds neither the page's functions nor its console.
  void load(NROGtkWebView& view, const std::string& html) {
    view.setNavigationDelegate(loads);
    // Counting from the current total means a later load in the same view waits for its own
    // finish, not an earlier one.
    int before = loads->finished;
    view.loadHTMLString(html, std::string("http://console.test/index.html"));
    ASSERT_TRUE(pump([&] { return loads->finished > before; })) << "the page did not finish loading";
    // The base URI given to loadHTMLString becomes the page's location, and it is also the source
    // that appears in the logged lines.
    ASSERT_EQ(eval(view, "location.href"), "http://console.test/index.html");
  }
  // Allows every navigation and counts completed ones; load() installs it on the view.
  struct FinishedLoads : NROWebViewNavigationDelegate {
    int finished = 0;
    void decidePolicy(NROWebView&, const NRONavigationAction&, std::function<void(bool)> decide) override {
      decide(true);
    }
    void didFinishNavigation(NROWebView&) override { ++finished; }
  };
  std::shared_ptr<FinishedLoads> loads = std::make_shared<FinishedLoads>();
  // Collects NROLog lines for pageLines() to filter.
  NROLogCapture capture{false};
};

// The page's own calls, a frame's, an uncaught error and an unhandled rejection, each with
// where it came from; the page keeps its console and sees no new message handler.
TEST_F(GtkPageConsoleTest, ThePagesConsoleAndErrorsReachTheLog) {
  NROGtkDeveloperOptions options;
  options.pageConsole = true;
  // The console is turned on only because these options are in force when the view is built;
  // OffUnlessAsked builds its view without them.
  NROScopedGtkDeveloperOptions scoped(options);
  NROGtkWebView view(NRORect{0, 0, 320, 480});
  load(view,
       "<script>\n"
       "window.seen = [];\n"
       "var log = console.log; console.log = function () { seen.push(arguments[0]); return log.apply(console, "
       "arguments); };\n"
       "console.info('two', 2, {a: [1]}, null, undefined);\n"
       "function warnLater() { console.warn('three'); }\n"
       "</script><iframe srcdoc=\"<script>console.error('from a frame')</script>\"></iframe>");
  eval(view, "console.log('one'); warnLater(); 1");
  // Four lines are expected: info, log 'one', warn 'three' and the frame's error.
  ASSERT_TRUE(pump([&] { return pageLines().size() >= 4; })) << testing::PrintToString(capture.lines());
  // The throw inside setTimeout becomes an uncaught error and the rejected promise is never
  // handled, which brings the total to six lines.
  eval(view, "setTimeout(function () { null.x; }); Promise.reject(new Error('nope')); 1");
  ASSERT_TRUE(pump([&] { return pageLines().size() >= 6; })) << testing::PrintToString(capture.lines());
  auto lines = pageLines();
  SCOPED_TRACE(testing::PrintToString(lines));
  // Matches a line by prefix and, if given, by suffix; an empty end matches every line.
  auto has = [&](const std::string& start, const std::string& end = "") {
    for (const auto& line : lines)
      if (line.rfind(start, 0) == 0 && line.size() >= end.size() &&
          line.compare(line.size() - end.size(), end.size(), end) == 0)
        return true;
    return false;
  };
  // The object argument is shown as JSON, while null and undefined are spelled out.
  EXPECT_TRUE(has("[page] info: two 2 {\"a\":[1]} null undefined", "(http://console.test/index.html:4)"));
  EXPECT_TRUE(has("[page] log: one"));
  EXPECT_TRUE(has("[page] warn: three", "(http://console.test/index.html:5)"));
  EXPECT_TRUE(has("[page] error: from a frame"));
  EXPECT_TRUE(has("[page] error: Uncaught TypeError"));
  EXPECT_TRUE(has("[page] error: Unhandled Promise Rejection: Error: nope"));
  // The page's own console.log wrapper still runs, and it saw only 'one'.
  EXPECT_EQ(eval(view, "seen.join()"), "one");
  // The relay's handler must not be visible from the page's world.
  EXPECT_EQ(eval(view,
                 "!!(window.webkit && window.webkit.messageHandlers && "
                 "window.webkit.messageHandlers['nerovo-page-console'])"),
            false);
}

TEST_F(GtkPageConsoleTest, OffUnlessAsked) {
  NROGtkWebView view(NRORect{0, 0, 320, 480});
  load(view, "<p>quiet</p>");
  // The evaluation's answer comes after anything the call posted.
  eval(view, "console.log('one'); console.error('two'); 1");
  // If the console were on, these two calls would already have been logged by now.
  EXPECT_TRUE(pageLines().empty()) << testing::PrintToString(capture.lines());
}

}  // namespace
