/*
 * Exercises the file handler end to end through real servers on the loopback address. The fixture
 * builds a sandbox whose "site" folder holds plain files, index files and symbolic links leading
 * inside and outside it, with secrets beside it, then starts a server with in-kernel resolution.
 * Tests fetch over HTTP or write raw bytes on a socket and check status, body and headers case by
 * case from tables. The mapping test also runs every case against a second server that resolves
 * with realpath.
 */
#include "plugins/httpd/httpd_file_handler.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <clocale>
#include <filesystem>
#include <regex>

#include "platform/http/testing/http_test_client.h"
#include "platform/testsupport/test_environment.h"

namespace {

using namespace std::chrono_literals;

// An IMF-fixdate with English day and month names; regex_match demands that the whole header value
// match, so any extra text fails.
const std::regex kHTTPDate(
    "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT");

// A document root with files, index files, links inside and out, and a secret beside it.
class HttpdFileHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 100 bytes cycle through A to Z, so any range has known content: bytes 0-9 are
    // "ABCDEFGHIJ" and byte 26 is "A" again.
    for (int i = 0; i < 100; ++i) hundred += static_cast<char>('A' + i % 26);
    sandbox.writeFile("site/a.txt", hundred);
    sandbox.writeFile("site/with space.txt", "spaced");
    sandbox.writeFile("site/htm/index.htm", "htm index");
    // Holding both index files makes the order index.html before index.htm observable.
    sandbox.writeFile("site/both/index.html", "html index");
    sandbox.writeFile("site/both/index.htm", "htm loses");
    // No index file here, and no listing may stand in for one.
    sandbox.writeFile("site/bare/file.txt", "no index here");
    sandbox.writeFile("site/linkdir/index.html", "-");
    // Secrets beside the root and in a sibling folder are what every escaping request aims at.
    sandbox.writeFile("secret.txt", "secret");
    sandbox.writeFile("outside/secret.txt", "secret too");
    // A relative link to a file inside the root, which must be served.
    std::filesystem::create_symlink("a.txt", root() + "/link-in");
    // Absolute links to a file and to a folder outside the root; only where a link ends counts, so
    // both must give 404.
    std::filesystem::create_symlink(sandbox.root() + "/secret.txt", root() + "/link-out");
    std::filesystem::create_symlink(sandbox.root() + "/outside", root() + "/dir-out");
    std::filesystem::create_directories(root() + "/index-out");
    // An index file that is itself a link out, so a folder's index lookup has to refuse it too.
    std::filesystem::create_symlink(sandbox.root() + "/secret.txt", root() + "/index-out/index.html");
    // Default resolution is in the kernel; a failed start aborts the test before any fetch.
    server = NROHTTPServer::make(NROHttpdFileHandler::make(root()));
    ASSERT_TRUE(server->start(options()));
  }
  std::string root() const { return sandbox.root() + "/site"; }
  // Port 0 is asked for, so each test reads the bound port back with port().
  NROHTTPServer::Options options() const { return NROHttpdFileHandler::serverOptions("127.0.0.1", 0); }

  NROTestSandbox sandbox;
  std::string hundred;
  std::shared_ptr<NROHTTPServer> server;
};

// Pairs every case with every port, ports outermost: 22 cases and 2 ports give 44 pairs, all of
// the first server's coming first.
template <class T, size_t N>
std::vector<std::pair<T, int>> cartesian(const T (&cases)[N], std::initializer_list<int> ports) {
  std::vector<std::pair<T, int>> all;
  for (int port : ports) {
    for (const auto& c : cases) all.emplace_back(c, port);
  }
  return all;
}

}  // namespace

TEST_F(HttpdFileHandlerTest, RequestsMapToFilesUnderTheRoot) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;
  };
  // Escapes spelt with "..", encoded dots or slashes, links out and a decoded NUL all have to end
  // in 404; "/" is 404 because the root has no index file, and "/a.txt/" because a file is no
  // folder.
  const Case cases[] = {
      {"GET", "/a.txt", 200, hundred},
      {"GET", "/a.txt?download=1", 200, hundred},
      {"GET", "/./x/../a.txt", 200, hundred},
      {"GET", "/with%20space.txt", 200, "spaced"},
      {"GET", "/htm/", 200, "htm index"},
      {"GET", "/htm", 200, "htm index"},
      {"GET", "/both/", 200, "html index"},
      {"GET", "/", 404, ""},
      {"GET", "/bare/", 404, ""},
      {"GET", "/missing.txt", 404, ""},
      {"GET", "/a.txt/", 404, ""},
      {"GET", "/link-in", 200, hundred},
      {"GET", "/../secret.txt", 404, ""},
      {"GET", "/htm/../../secret.txt", 404, ""},
      {"GET", "/%2e%2e/secret.txt", 404, ""},
      {"GET", "/..%2fsecret.txt", 404, ""},
      {"GET", "/link-out", 404, ""},
      {"GET", "/dir-out/secret.txt", 404, ""},
      {"GET", "/index-out/", 404, ""},
      {"GET", "/a.txt%00.png", 404, ""},
      {"HEAD", "/a.txt", 200, ""},
      {"HEAD", "/missing.txt", 404, ""},
  };
  // A second server on the same root takes the realpath route, so both resolutions must agree on
  // every case.
  auto byRealpath = NROHTTPServer::make(NROHttpdFileHandler::make(root(), NROHttpdFileHandler::Resolution::kRealpath));
  ASSERT_TRUE(byRealpath->start(options()));
  for (const auto& [c, port] : cartesian(cases, {server->port(), byRealpath->port()})) {
    SCOPED_TRACE(c.method + " " + c.target + (port == server->port() ? " (in the kernel)" : " (realpath)"));
    auto r = NROTestHTTPFetch(port, c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    // Date and Accept-Ranges belong to every response, so even a 404 must carry them.
    EXPECT_TRUE(std::regex_match(r.header("Date").value_or(""), kHTTPDate));
    EXPECT_FALSE(r.hasHeader("Content-Type"));
    EXPECT_FALSE(r.hasHeader("Server"));
    if (c.status == 200) {
      // HEAD sends no body but the Content-Length of the whole 100-byte file.
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.method == "HEAD" ? hundred.size() : c.body.size()));
      EXPECT_TRUE(std::regex_match(r.header("Last-Modified").value_or(""), kHTTPDate));
    } else {
      // Errors carry an empty body.
      EXPECT_EQ(r.header("Content-Length"), "0");
    }
  }
}

TEST_F(HttpdFileHandlerTest, DatesAreEnglishWhateverTheLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because the string setlocale returns may be overwritten by the next call; a null answer
  // falls back to "C".
  std::string saved = previous ? previous : "C";
  for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
    // Locales the system lacks make setlocale return null and are skipped.
    if (!std::setlocale(LC_ALL, locale)) continue;
    SCOPED_TRACE(locale);
    auto r = NROTestHTTPFetch(server->port(), "GET", "/a.txt");
    EXPECT_TRUE(std::regex_match(r.header("Date").value_or(""), kHTTPDate));
    EXPECT_TRUE(std::regex_match(r.header("Last-Modified").value_or(""), kHTTPDate));
  }
  // Restores the process locale so later tests format as before.
  std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(HttpdFileHandlerTest, RangesAreHonouredOrIgnored) {
  std::string sixtyFour = "bytes=";
  // Builds "bytes=0-0,1-1,...,63-63": 64 one-byte ranges, exactly kNROHttpdMaxRanges; appending
  // 90-91 puts sixtyFive one over the limit.
  for (int i = 0; i < 64; ++i) sixtyFour += fmt::format("{}{}-{}", i ? "," : "", i, i);
  std::string sixtyFive = sixtyFour + ",90-91";
  struct Case {
    std::string range;
    int status;
    std::string contentRange;  // one range
    std::string body;
  };
  // bytes=-10 is a suffix giving 90-99, and 90-500 is clipped to the last byte; 100-200 starts at
  // the file's size and is ignored. After sorting, 20-30,0-20 becomes 0-20 then 20-30, and since
  // 20 <= 20 counts as overlap, the whole file comes back.
  const Case cases[] = {
      {"bytes=0-9", 206, "bytes 0-9/100", hundred.substr(0, 10)},
      {"bytes=95-", 206, "bytes 95-99/100", hundred.substr(95)},
      {"bytes=-10", 206, "bytes 90-99/100", hundred.substr(90)},
      {"bytes=90-500", 206, "bytes 90-99/100", hundred.substr(90)},
      {"bytes=100-200", 200, "", hundred},
      {"bytes=200-", 200, "", hundred},
      {"bytes=abc", 200, "", hundred},
      {"items=0-9", 200, "", hundred},
      {"bytes=9-0", 200, "", hundred},
      {"bytes=0-10,5-20", 200, "", hundred},
      {"bytes=20-30,0-20", 200, "", hundred},
      {sixtyFive, 200, "", hundred},
  };
  for (const auto& c : cases) {
    // Trimmed, as the generated headers run to hundreds of characters.
    SCOPED_TRACE(c.range.substr(0, 40));
    auto r = NROTestHTTPFetch(server->port(), "GET", "/a.txt", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Range").value_or(""), c.contentRange);
  }
  // The 64 ranges touch but do not overlap, each starting one past the last byte of the one
  // before, so they are honoured.
  auto many = NROTestHTTPFetch(server->port(), "GET", "/a.txt", {{"Range", sixtyFour}});
  EXPECT_EQ(many.status, 206);
}

TEST_F(HttpdFileHandlerTest, SeveralRangesAreSortedPartsUnderAFreshUUIDBoundary) {
  std::string boundaries[2];
  for (auto& boundary : boundaries) {
    // Given out of order and with a space after each comma; -3 means 97-99, and the parts must
    // come back as 0-1, 50-54, 97-99.
    auto r = NROTestHTTPFetch(server->port(), "GET", "/a.txt", {{"Range", "bytes=50-54, 0-1, -3"}});
    ASSERT_EQ(r.status, 206);
    std::smatch m;
    std::string type = r.header("Content-Type").value_or("");
    // A 36-character lowercase UUID string, captured to build the expected body.
    ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/byteranges; boundary=([0-9a-f-]{36})"))) << type;
    boundary = m[1];
    std::string expected;
    for (auto [range, bytes] : {std::pair<std::string, std::string>{"0-1", hundred.substr(0, 2)},
                                {"50-54", hundred.substr(50, 5)},
                                {"97-99", hundred.substr(97)}}) {
      // Each part is CRLF, the delimiter, CRLF, its Content-Range and a blank line, then the
      // bytes, with no Content-Type of its own.
      expected += "\r\n--" + boundary + "\r\nContent-Range: bytes " + range + "/100\r\n\r\n" + bytes;
    }
    // The closing delimiter ends in two dashes.
    expected += "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(r.body, expected);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(expected.size()));
  }
  // Two requests must never share a boundary.
  EXPECT_NE(boundaries[0], boundaries[1]);
}

TEST_F(HttpdFileHandlerTest, RefusedRequestsGetAnEmptyAnswerAndAClose) {
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"POST /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"DELETE /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"GET /a.txt HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"GET /a.txt HTTP/0.9\r\n\r\n", 505},
      {"GET\r\n\r\n", 400},
      {"GET /a b HTTP/1.1 x\r\n\r\n", 400},
      {"GET /a.txt HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // A fresh connection per case, since each one is expected to close.
    NROTestRawConnection connection(server->port());
    ASSERT_TRUE(connection.send(c.request));
    std::string answer = connection.readUntilClosed(5s);
    EXPECT_TRUE(connection.closed());
    EXPECT_TRUE(answer.starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\nContent-Length: 0\r\n"), std::string::npos) << answer;
    // The answer ends right after the head, so no body follows.
    EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << answer;
  }
}

// HTTP/1.1 stays open unless Connection says close, in either case of letters; HTTP/1.0 closes
// unless it says keep-alive.
TEST_F(HttpdFileHandlerTest, ConnectionsStayOpenByTheRulesOfTheirVersion) {
  struct Case {
    std::string version;
    std::string connection;  // the request's Connection header, if any
    bool staysOpen;
  };
  const Case cases[] = {
      {"HTTP/1.1", "", true},           {"HTTP/1.1", "close", false},     {"HTTP/1.1", "CLOSE", false},
      {"HTTP/1.0", "", false},          {"HTTP/1.0", "Keep-Alive", true}, {"HTTP/1.0", "keep-alive", true},
      {"HTTP/1.1", "keep-alive", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " " + c.connection);
    NROTestRawConnection connection(server->port());
    // No Connection header at all when the case has none, to test each version's default.
    std::string header = c.connection.empty() ? "" : "Connection: " + c.connection + "\r\n";
    std::string request = "GET /a.txt " + c.version + "\r\nHost: x\r\n" + header + "\r\n";
    ASSERT_TRUE(connection.send(request));
    std::string first = connection.readResponse(5s);
    EXPECT_TRUE(first.ends_with(hundred)) << first;
    if (!c.staysOpen) {
      connection.readUntilClosed(5s);
      EXPECT_TRUE(connection.closed());
      continue;
    }
    // Only a second answer on the same socket proves that it stayed open.
    ASSERT_TRUE(connection.send(request));
    EXPECT_TRUE(connection.readResponse(5s).ends_with(hundred));
  }
}

TEST_F(HttpdFileHandlerTest, OversizedHeadsCloseTheConnectionWithoutAnAnswer) {
  // "X-Long: " is 8 bytes, so header(n) is n bytes of text plus CRLF: header(8190) is the
  // 8192-byte maximum and header(8191) one byte over.
  auto header = [](size_t lineLength) { return "X-Long: " + std::string(lineLength - 8, 'v') + "\r\n"; };
  std::string hundredLines, hundredAndOne;
  // 99 lines plus Host make 100, the header-count limit; hundredAndOne is one over.
  for (int i = 0; i < 99; ++i) hundredLines += fmt::format("X-{}: v\r\n", i);  // plus Host
  hundredAndOne = hundredLines + "X-last: v\r\n";
  struct Case {
    std::string what;
    std::string headers;
    bool answered;
  };
  const Case cases[] = {
      {"a line of 8190 bytes", header(8190), true},
      {"a line of 8191 bytes", header(8191), false},
      {"a line of a megabyte", header(1024 * 1024), false},
      {"100 lines", hundredLines, true},
      {"101 lines", hundredAndOne, false},
      {"100 long lines",
       [&] {
         std::string s;
         // Each line is 6 + 8180 + 2 = 8188 bytes, under the line limit, and 99 of them plus Host
         // stay under the 101 * 8192 total.
         for (int i = 0; i < 99; ++i) s += fmt::format("X-{:02}: {}\r\n", i, std::string(8180, 'v'));
         return s;
       }(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NROTestRawConnection connection(server->port());
    connection.send("GET /a.txt HTTP/1.1\r\nHost: x\r\n" + c.headers + "\r\n");
    // Answered cases read one response; refused ones read until the server closes.
    std::string answer = c.answered ? connection.readResponse(10s) : connection.readUntilClosed(10s);
    if (c.answered) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);
    } else {
      EXPECT_TRUE(connection.closed());
      // An oversized head gets no status line at all, only a close.
      EXPECT_EQ(answer, "");
    }
  }
  NROTestRawConnection longTarget(server->port());
  // A 9000-byte request target overruns the line limit on the request line itself.
  longTarget.send("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(longTarget.readUntilClosed(10s), "");
  EXPECT_TRUE(longTarget.closed());
}

TEST_F(HttpdFileHandlerTest, ASlowHeadClosesTheConnectionWithoutAnAnswer) {
  // Pins the shipped limits before the timeouts are shortened.
  EXPECT_EQ(options().headerTimeout, 30s);
  EXPECT_EQ(options().idleTimeout, 30s);
  EXPECT_EQ(options().maxSessions, kNROHttpdMaxConnections);
  auto quick = options();
  // 300 ms timeouts keep the test quick; the fixture's server is started with them.
  quick.headerTimeout = 300ms;
  quick.idleTimeout = 300ms;
  ASSERT_TRUE(server->start(quick));
  NROTestRawConnection slow(server->port());
  // The head lacks its closing blank line, so it never completes and the header timeout must close
  // it.
  slow.send("GET /a.txt HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(slow.readUntilClosed(5s), "");
  EXPECT_TRUE(slow.closed());
  // A connection that sends nothing is closed as well, with no bytes sent back.
  NROTestRawConnection idle(server->port());
  EXPECT_EQ(idle.readUntilClosed(5s), "");
  EXPECT_TRUE(idle.closed());
}

TEST_F(HttpdFileHandlerTest, AMissingRootAnswers404) {
  // A folder that does not exist leaves the handler with no root, so every path is 404, even one
  // spelt to reach the real site.
  auto missing = NROHTTPServer::make(NROHttpdFileHandler::make(sandbox.root() + "/nowhere"));
  ASSERT_TRUE(missing->start(options()));
  EXPECT_EQ(NROTestHTTPFetch(missing->port(), "GET", "/a.txt").status, 404);
  EXPECT_EQ(NROTestHTTPFetch(missing->port(), "GET", "/../site/a.txt").status, 404);
}
