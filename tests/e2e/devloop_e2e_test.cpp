// The app author's loop on the real web view: the page's console on `nerovo run`'s stderr on
// both engines, the inspector flags, the end of an app driven by automation, and reload on
// save.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/development_loop.h"
#include "bridge/plugin.h"
#include "e2e_support.h"
#include "platform/gtk/gtk_developer_options.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A bundle of the WebKit engine (served from the loopback server) or of the older engine
// (file URLs), with the page given. The server takes a port the system picks unless one is
// given: the default port may be held by another test of the suite running beside this one.
fs::path makeBundle(const fs::path& folder, bool webKitEngine, const std::string& page, int port = 0) {
  fs::create_directories(folder / "www");
  fs::copy_file(fs::path(NRO_SOURCE_DIR) / "tests/e2e/openurl.app/Info.plist", folder / "Info.plist");
  fs::copy_file(fs::path(NRO_SOURCE_DIR) / "js/nerovo.js", folder / "www/nerovo.js");
  std::ofstream(folder / "www/index.html") << page;
  std::ofstream config(folder / "config.xml");
  config << "<?xml version='1.0' encoding='utf-8'?><widget id='org.nerovo.e2e.devloop' version='1.0.0' "
            "xmlns='http://www.w3.org/ns/widgets'><content src='index.html' />";
  if (webKitEngine) {
    config << "<preference name='NerovoWebViewEngine' value='NROWKWebViewEngine' />"
              "<feature name='WebViewEngine'><param name='ios-package' value='NROWKWebViewEngine' /></feature>";
    config << "<preference name='WKPort' value='" << port << "' />";
  }
  config << "</widget>";
  return folder;
}

struct RunResult {
  int status = -1;
  std::string stderrText;
};

RunResult runNerovo(std::vector<std::string> args) {
  args.insert(args.begin(), NRO_NEROVO_BINARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunResult result;
  char* errorText = nullptr;
  GError* error = nullptr;
  int wait = 0;
  bool spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                              &errorText, &wait, &error);
  EXPECT_TRUE(spawned) << (error ? error->message : "");
  if (error) g_error_free(error);
  if (errorText) result.stderrText = errorText;
  g_free(errorText);
  if (spawned && WIFEXITED(wait)) result.status = WEXITSTATUS(wait);
  return result;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Logs, warns, throws and rejects once deviceready has fired; holds `--exit-after-load` back
// until the page itself has seen the error and the rejection, after the console has.
constexpr const char* kConsolePage = R"PAGE(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Console</title></head>
<body data-done="false">
<script src="nerovo.js"></script>
<script>
var seen = 0;
function heard() { if (++seen === 2) setTimeout(function () { document.body.dataset.done = 'true'; }); }
window.addEventListener('error', heard);
window.addEventListener('unhandledrejection', heard);
document.addEventListener('deviceready', function () {
  console.log('hello from the page', 42);
  console.warn('careful');
  setTimeout(function () { throw new Error('boom'); });
  Promise.reject(new Error('nope'));
});
</script>
</body></html>
)PAGE";

TEST(ConsoleRunTest, ThePagesConsoleReachesStderrOnBothEnginesUnlessQuiet) {
  NROTestSandbox sandbox;
  const std::regex pageLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[page\] (log|info|warn|error|debug): .*)");
  const std::regex nativeLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} nerovo run: the page is ready$)");
  struct Case {
    const char* name;
    bool webKitEngine;
    bool quiet;
  } cases[] = {
      {"WebKit engine", true, false},
      {"older engine", false, false},
      {"WebKit engine, quiet", true, true},
      {"older engine, quiet", false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path bundle =
        makeBundle(fs::path(sandbox.root()) / ("console" + std::to_string(++n) + ".app"), c.webKitEngine, kConsolePage);
    std::vector<std::string> args{
        "run",    bundle.string(), "--data-dir",        sandbox.dataPath() + std::to_string(n),
        "--size", "400x300",       "--exit-after-load", "60"};
    if (c.quiet) args.push_back("--quiet-console");
    RunResult run = runNerovo(args);
    ASSERT_EQ(run.status, 0) << run.stderrText;
    std::vector<std::string> pageLines;
    bool nativeSeen = false;
    for (const auto& line : linesOf(run.stderrText)) {
      if (line.find("[page] ") != std::string::npos) {
        EXPECT_TRUE(std::regex_match(line, pageLine)) << line;
        pageLines.push_back(line.substr(line.find("[page] ")));
      }
      nativeSeen = nativeSeen || std::regex_match(line, nativeLine);
    }
    EXPECT_TRUE(nativeSeen) << run.stderrText;
    if (c.quiet) {
      EXPECT_TRUE(pageLines.empty()) << run.stderrText;
      continue;
    }
    // The page's lines name the page (served as "/" by the content server, its file by the
    // older engine) and the line of the call or throw.
    auto seen = [&](const std::string& start, const std::string& location) {
      return std::any_of(pageLines.begin(), pageLines.end(), [&](const std::string& line) {
        return line.rfind(start, 0) == 0 && line.find(location) != std::string::npos;
      });
    };
    EXPECT_TRUE(seen("[page] log: hello from the page 42 (", ":11)")) << run.stderrText;
    EXPECT_TRUE(seen("[page] warn: careful (", ":12)")) << run.stderrText;
    if (c.webKitEngine) {
      EXPECT_TRUE(seen("[page] error: Uncaught Error: boom (", ":13)")) << run.stderrText;
    } else {
      // WebKit hides what a file page's uncaught error says ("Script error."), not that it came.
      EXPECT_TRUE(seen("[page] error: Uncaught ", "")) << run.stderrText;
    }
    EXPECT_TRUE(seen("[page] error: Unhandled Promise Rejection: Error: nope (", ":14)")) << run.stderrText;
  }
}

// The flags alone decide what a view made afterwards has: developer extras with either
// inspector flag, the console unless quiet.
TEST(DevelopmentFlagsTest, TheFlagsSetTheViewsDeveloperExtras) {
  struct Case {
    std::vector<std::string> flags;
    bool extras;
    bool console;
    const char* inspectorServer;
  } cases[] = {
      {{}, false, true, nullptr},
      {{"--inspect"}, true, true, nullptr},
      {{"--inspect=9234"}, true, true, "127.0.0.1:9234"},
      {{"--quiet-console", "--watch"}, false, false, nullptr},
  };
  NROTestSandbox sandbox;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.flags));
    NROScopedGtkDeveloperOptions restore(NROGtkDeveloperOptions{});
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    NRODevelopmentLoop loop;
    for (size_t i = 0; i < c.flags.size(); ++i) ASSERT_EQ(loop.parse(c.flags, i), NRODevelopmentLoop::Parsed::Taken);
    loop.prepare();
    NROGtkWebView view(NRORect{0, 0, 100, 100});
    EXPECT_EQ(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view.webKitView())) != FALSE,
              c.extras);
    EXPECT_EQ(NROGtkDeveloperOptions::current().pageConsole, c.console);
    const char* server = g_getenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    EXPECT_EQ(server ? std::string(server) : std::string("unset"),
              c.inspectorServer ? std::string(c.inspectorServer) : std::string("unset"));
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  for (std::string bad : {"--inspect=", "--inspect=0", "--inspect=65536", "--inspect=80x", "--inspect=-1"}) {
    NRODevelopmentLoop loop;
    std::vector<std::string> args{bad};
    size_t i = 0;
    EXPECT_EQ(loop.parse(args, i), NRODevelopmentLoop::Parsed::Bad) << bad;
  }
}

// Answers the first line of an HTTP answer to GET / at the address, or "" when nothing
// answers there.
std::string firstLineAt(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
    std::string request = "GET / HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      timeval timeout{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
      char buffer[512];
      while (answer.find("\r\n") == std::string::npos) {
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
      }
    }
  }
  close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

// An IPv4 address of this machine other than loopback, if it has one.
std::optional<std::string> otherAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof(text));
    if (std::string(text).rfind("127.", 0) != 0) found = text;
  }
  freeifaddrs(list);
  return found;
}

TEST(InspectorRunTest, TheRemoteInspectorAnswersOnLoopbackOnly) {
  NROTestSandbox sandbox;
  fs::path bundle = makeBundle(fs::path(sandbox.root()) / "inspect.app", true, "<p>inspect me</p>");
  int port = NROTestFreePort();
  std::vector<std::string> args{NRO_NEROVO_BINARY,  "run",    bundle.string(), "--data-dir",
                                sandbox.dataPath(), "--size", "400x300",       "--inspect=" + std::to_string(port),
                                "--quiet-console"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid child = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child, &error))
      << (error ? error->message : "");
  std::string answer;
  NROTestRunUntil(
      [&] {
        answer = firstLineAt("127.0.0.1", port);
        return !answer.empty() || waitpid(child, nullptr, WNOHANG) != 0;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(answer.rfind("HTTP/1.", 0) == 0 && answer.find(" 200") != std::string::npos) << answer;
  if (auto other = otherAddress()) {
    EXPECT_EQ(firstLineAt(*other, port), "") << *other;
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  g_spawn_close_pid(child);
}

// Under --automation a request to close the app's view (what a WebDriver session sends for
// each window when the driver quits; here the page's own window.close()) ends the app as
// closing its window does. The page never becomes ready, so a run that ignored the request
// would end only at its deadline, with status 1.
TEST(AutomationRunTest, AClosedViewEndsTheApp) {
  NROTestSandbox sandbox;
  fs::path bundle = makeBundle(fs::path(sandbox.root()) / "close.app", true,
                               "<body data-done=\"false\"><script src=\"nerovo.js\"></script><script>"
                               "document.addEventListener('deviceready', function () { window.close(); });"
                               "</script></body>");
  RunResult run = runNerovo({"run", bundle.string(), "--data-dir", sandbox.dataPath(), "--size", "400x300",
                             "--automation", "--exit-after-load", "120"});
  EXPECT_EQ(run.status, 0) << run.stderrText;
  EXPECT_NE(run.stderrText.find("nerovo run: the app's view was asked to close; quitting"), std::string::npos)
      << run.stderrText;
}

// A save in www/ reloads the page once, with what was saved; the plug-ins hear the reset as
// for any reload.
class ReloadOnSaveTest : public NROE2EFixture {
 protected:
  NROTestSandbox sandbox;  // outlives the app, which the fixture tears down first
};

TEST_F(ReloadOnSaveTest, ABurstOfSavesReloadsThePageOnce) {
  int port = NROTestFreePort();
  fs::path bundle =
      makeBundle(fs::path(sandbox.root()) / "watch.app", true,
                 "<!DOCTYPE html><script src='nerovo.js'></script><script src='version.js'></script>", port);
  std::ofstream(bundle / "www/version.js") << "window.version = 1;";
  NROScopedGtkDeveloperOptions restore(NROGtkDeveloperOptions{});
  NRODevelopmentLoop loop;
  std::vector<std::string> flags{"--watch", "--quiet-console"};
  for (size_t i = 0; i < flags.size(); ++i) ASSERT_EQ(loop.parse(flags, i), NRODevelopmentLoop::Parsed::Taken);
  loop.prepare();
  NROE2ELaunch launch;
  launch.bundlePath = bundle.string();
  launch.dataDirectory = sandbox.dataPath();
  launchApp(launch);
  ASSERT_TRUE(waitForRuntime());
  ASSERT_EQ(evaluate("window.version"), 1);
  int resets = 0;
  auto token = NRONotificationCenter::defaultCenter().addObserver(kNROPluginResetNotification,
                                                                  [&](const NRONotification&) { ++resets; });
  loop.start(view, (bundle / "www").string());
  auto runFor = [](std::chrono::milliseconds period) {
    bool over = false;
    auto call = NROMainQueue::main().postAfter(period, [&] { over = true; });
    NROMainQueue::main().runUntil([&] { return over; }, period * 50);
  };
  // Within the quiet period even on a loaded machine: the loop does not turn meanwhile.
  for (int version = 2; version <= 4; ++version)
    std::ofstream(bundle / "www/version.js") << "window.version = " << version << ";";
  ASSERT_TRUE(NROTestRunUntil([&] { return evaluate("window.version") == 4; }, std::chrono::seconds(30)));
  runFor(NRODevelopmentLoop::kQuietPeriod * 5);
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(waitForRuntime());
}

}  // namespace
