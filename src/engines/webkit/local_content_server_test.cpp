/*
 * Runs NROLocalContentServer over real HTTP connections. Each fixture test builds a sandbox with a
 * bundle "www" directory and secret files outside it, then starts a server on a free port with a
 * fixed credential. It fetches targets using the header and cookie the web view would send. The
 * cases cover the credential check, the credential and base routes, path and symbolic-link
 * containment, the "/_file_" route, unparsable targets, switching directories at runtime, a taken
 * port, the port 0 origin, and how settings become options. start() must run before fetch() or
 * cookie(), since both read server_.
 */
#include "engines/webkit/local_content_server.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "engines/webkit/credential_generator.h"
#include "platform/http/testing/http_test_client.h"
#include "platform/log.h"
#include "platform/testsupport/test_environment.h"

namespace {

// Bodies are compared byte for byte. kCss is longer than ten bytes, so the range 0-9 returns a
// strict prefix and a range from 1000 lies past its end.
const std::string kIndex = "<html>start page</html>";
const std::string kCss = "body { color: red; } /* some padding */";

class LocalContentServerTest : public ::testing::Test {
 protected:
  // The layout gives each test a case. "nested" has its own start page. "sub" has none, so the
  // credential route answers 404 for it and the base route lists it. The name with a space checks
  // escaping, and ".hidden" checks that listings skip dot names. The two "secret.txt" files lie
  // outside "www"; the bundle one can still be reached through the file route.
  LocalContentServerTest() {
    www_ = sandbox_.bundlePath() + "/www";
    sandbox_.writeBundleFile("www/index.html", kIndex);
    sandbox_.writeBundleFile("www/css/site.css", kCss);
    sandbox_.writeBundleFile("www/sub/a b.txt", "a");
    sandbox_.writeBundleFile("www/sub/.hidden", "h");
    sandbox_.writeBundleFile("www/sub/d/x.txt", "x");
    sandbox_.writeBundleFile("www/nested/index.html", "nested start");
    sandbox_.writeBundleFile("secret.txt", "bundle secret");
    sandbox_.writeFile("secret.txt", "root secret");
  }

  // Assigning server_ destroys any earlier server, whose destructor stops its web server, so a
  // test may call start() once per setting in a loop.
  void start(bool internalConnectionsOnly = true) {
    NROLocalContentServer::Options options;
    options.port = NROTestFreePort();
    options.internalConnectionsOnly = internalConnectionsOnly;
    options.credential = credential_;
    server_ = std::make_unique<NROLocalContentServer>(options);
    server_->initWebServer(www_);
    ASSERT_TRUE(server_->isSafeToReload());
  }

  // Fetches the port from the options, which is the port that was asked for. With port 0 that is
  // not the bound port, so the port 0 test fetches the picked port directly.
  NROTestHTTPResponse fetch(const std::string& target, NROTestHeaders headers = {}, const std::string& method = "GET") {
    return NROTestHTTPFetch(server_->options().port, method, target, headers);
  }
  // What the web view sends the server: the credential header and the site cookie.
  NROTestHeaders cookie() const {
    // Element 0 is the credential header and element 1 the site cookie; one test pairs a wrong
    // header with cookie()[1] alone.
    return {{"Nerovo-Credential", credential_}, {"Cookie", "nerovo_site=" + server_->siteCookie().value}};
  }

  NROTestSandbox sandbox_;
  std::string www_;
  // Each test gets its own random credential, so a match can only come from the value the server
  // was given.
  std::string credential_ = NROCredentialGenerator::generateRandomString(32);
  std::unique_ptr<NROLocalContentServer> server_;
};

// Only a header named exactly once whose whole value equals the credential, plus a "nerovo_site"
// cookie equal to the site key, passes carriesCredential.
TEST_F(LocalContentServerTest, OnlyRequestsCarryingTheCredentialAreAnswered) {
  NROLogCapture log(false);
  start();
  const std::string wrong = NROCredentialGenerator::generateRandomString(32);
  struct Case {
    std::string name;
    NROTestHeaders headers;
    int status;
  };
  const std::string site = "nerovo_site=" + server_->siteCookie().value;
  // "header twice" counts two headers and fails even though the last one matches. The "inside" and
  // "truncated" cases fail because equalsSecret compares whole values. "x_nerovo_site" fails
  // because the cookie name must equal the constant exactly.
  const Case cases[] = {
      {"nothing", {}, 401},
      {"plain user agent", {{"User-Agent", "Mozilla/5.0"}}, 401},
      {"header and site cookie", {{"Nerovo-Credential", credential_}, {"Cookie", site}}, 200},
      {"site cookie among others", {{"Nerovo-Credential", credential_}, {"Cookie", "a=1; " + site + "; b=2"}}, 200},
      // Only the one form the web view sends: the user agent goes to every server.
      {"user agent form", {{"User-Agent", "Mozilla/5.0 (X11) Nerovo/" + credential_}, {"Cookie", site}}, 401},
      {"header alone", {{"Nerovo-Credential", credential_}}, 401},
      {"site cookie alone", {{"Cookie", site}}, 401},
      {"credential as a cookie", {{"Cookie", "nerovo_credential=" + credential_ + "; " + site}}, 401},
      {"wrong header", {{"Nerovo-Credential", wrong}, {"Cookie", site}}, 401},
      {"credential inside the header", {{"Nerovo-Credential", "x" + credential_ + " y"}, {"Cookie", site}}, 401},
      {"header twice", {{"Nerovo-Credential", wrong}, {"Nerovo-Credential", credential_}, {"Cookie", site}}, 401},
      {"wrong site cookie", {{"Nerovo-Credential", credential_}, {"Cookie", "nerovo_site=" + wrong}}, 401},
      {"site cookie of another name", {{"Nerovo-Credential", credential_}, {"Cookie", "x_" + site}}, 401},
      {"truncated site cookie", {{"Nerovo-Credential", credential_}, {"Cookie", site.substr(0, site.size() - 1)}}, 401},
  };
  for (const auto& c : cases) {
    auto r = fetch("/", c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(r.body, kIndex) << c.name;
    } else {
      // The 401 is built with withStatus alone, without withAllowOrigin, so it carries no CORS
      // header and no body.
      EXPECT_EQ(r.body, "") << c.name;
      EXPECT_FALSE(r.hasHeader("Access-Control-Allow-Origin")) << c.name;
      EXPECT_FALSE(r.hasHeader("Cache-Control")) << c.name;
    }
  }
  // The log, captured for the whole test, must never contain the credential, whatever the outcome.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(credential_), std::string::npos) << line;
}

TEST_F(LocalContentServerTest, CredentialRouteServesFilesAndStartPages) {
  start();
  struct Case {
    std::string target;
    int status;
    std::string body;
    std::string contentType;  // "" expects none
    bool ranged;              // answered for the byte range: "Accept-Ranges"
  };
  // "/nested" without a slash is still a directory and gets its start page. The query in "?v=3" is
  // ignored. "a%20b.txt" reaches the file with a space. Only regular files, answered through
  // fileForRange, carry "Accept-Ranges"; start pages, answered through NROHTTPResponse::file, do
  // not.
  const Case cases[] = {
      {"/", 200, kIndex, "text/html", false},
      {"/css/site.css", 200, kCss, "text/css", true},
      {"/css/site.css?v=3", 200, kCss, "text/css", true},
      {"/nested/", 200, "nested start", "text/html", false},
      {"/nested", 200, "nested start", "text/html", false},
      {"/sub/", 404, "", "", false},  // no start page inside: no listing on this route
      {"/sub/a%20b.txt", 200, "a", "text/plain", true},
      {"/missing.png", 404, "", "", false},
  };
  for (const auto& c : cases) {
    auto r = fetch(c.target, cookie());
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.header("Content-Type").value_or(""), c.contentType) << c.target;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*") << c.target;
    EXPECT_EQ(r.hasHeader("Accept-Ranges"), c.ranged) << c.target;
    // These expectations pin the headers the underlying server adds: "no-cache" only on 200
    // answers, and the server name on every answer.
    EXPECT_EQ(r.header("Cache-Control").value_or(""), c.status == 200 ? "no-cache" : "") << c.target;
    EXPECT_EQ(r.header("Server"), "Velyx");
  }

  NROTestHeaders ranged = cookie();
  // HTTP ranges are inclusive, so "bytes=0-9" is ten bytes, answered with 206.
  ranged.emplace_back("Range", "bytes=0-9");
  auto part = fetch("/css/site.css", ranged);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, kCss.substr(0, 10));
  EXPECT_EQ(part.header("Accept-Ranges"), "bytes");

  // A start at byte 1000 is beyond the file's size, so the range cannot be satisfied and the
  // answer is 416.
  ranged.back().second = "bytes=1000-";
  EXPECT_EQ(fetch("/css/site.css", ranged).status, 416);

  // HEAD gets the start page's full Content-Length with no body. POST matches neither route, since
  // both predicates require GET, and is answered 501.
  auto head = fetch("/", cookie(), "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(kIndex.size()));
  EXPECT_EQ(fetch("/", cookie(), "POST").status, 501);
}

// With internal connections off, no credential is sent. "/sub" lacks a trailing slash, but
// directoryListing appends one, so the links are "/sub/...". The href percent-escapes the space
// while the link text keeps it raw. Directory "d" gains a trailing "/", and ".hidden" is left out.
TEST_F(LocalContentServerTest, BaseRouteListsDirectoriesWithoutCredential) {
  start(false);
  auto listing = fetch("/sub");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(listing.header("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(listing.body.find(R"(<a href="/sub/a%20b.txt">a b.txt</a>)"), std::string::npos) << listing.body;
  EXPECT_NE(listing.body.find(R"(<a href="/sub/d/">d/</a>)"), std::string::npos) << listing.body;
  EXPECT_EQ(listing.body.find("hidden"), std::string::npos);

  EXPECT_EQ(fetch("/").body, kIndex);
  EXPECT_EQ(fetch("/css/site.css").header("Accept-Ranges"), "bytes");
  auto missing = fetch("/missing.png");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.header("Access-Control-Allow-Origin"), "*");
}

// The encoded forms decode to dot segments, slashes or a NUL. All of them must end in notFound(),
// which, unlike 401, carries the CORS header. Each case runs in both modes; the credential headers
// do no harm on the base route.
TEST_F(LocalContentServerTest, PathsLeavingTheServedDirectoryAreNotFound) {
  const std::string escapes[] = {
      "/../secret.txt",   "/../../secret.txt",  "/%2e%2e/secret.txt", "/sub/%2E%2E/%2e%2e/secret.txt",
      "/..%2fsecret.txt", "/index.html%00.png", "/sub/%00",           "/css/..%2F..%2F..%2Fsecret.txt",
  };
  for (bool internalOnly : {true, false}) {
    start(internalOnly);
    for (const auto& target : escapes) {
      auto r = fetch(target, cookie());
      EXPECT_EQ(r.status, 404) << target << " internal " << internalOnly;
      EXPECT_EQ(r.body.find("secret"), std::string::npos) << target;
      EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*") << target;
    }
    // Dot segments that stay inside are served.
    EXPECT_EQ(fetch("/sub/../index.html", cookie()).body, kIndex);
    EXPECT_EQ(fetch("/sub/%2e%2e/css/site.css", cookie()).body, kCss);
  }
}

// The file route takes "/_file_" followed by an absolute path. It answers with fileForRange or
// withStatus directly, never through withAllowOrigin, so no CORS header appears even on 200.
TEST_F(LocalContentServerTest, FileRouteServesAbsolutePathsBehindTheCredential) {
  start();
  std::string plain = sandbox_.writeFile("data/outside/a.txt", "outside file");
  std::string spaced = sandbox_.writeFile("data/outside/with space é.txt", "spaced file");

  // The "?x=1" is cut off after the origin prefix is removed, so the file is found.
  auto r = fetch("/_file_" + plain + "?x=1", cookie());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "outside file");
  EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
  EXPECT_FALSE(r.hasHeader("Access-Control-Allow-Origin"));

  // The space and the UTF-8 bytes of "é" arrive escaped; percentDecode turns them back into the
  // name on disk.
  std::string encoded = sandbox_.root() + "/data/outside/with%20space%20%C3%A9.txt";
  EXPECT_EQ(fetch("/_file_" + encoded, cookie()).body, "spaced file");

  NROTestHeaders ranged = cookie();
  // A suffix range "bytes=-4" means the last four bytes: "outside file" ends in "file".
  ranged.emplace_back("Range", "bytes=-4");
  auto part = fetch("/_file_" + plain, ranged);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "file");

  // Without the header and cookie, or with the credential only in the user agent, the route
  // refuses with 401.
  EXPECT_EQ(fetch("/_file_" + plain).status, 401);
  EXPECT_EQ(fetch("/_file_" + plain, {{"User-Agent", "X/" + credential_}}).status, 401);
  auto missing = fetch("/_file_" + sandbox_.root() + "/data/outside/missing.txt", cookie());
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.hasHeader("Access-Control-Allow-Origin"));
  // A directory opens but fileForRange yields nothing for it, so the route falls through to 404.
  EXPECT_EQ(fetch("/_file_" + sandbox_.root() + "/data/outside/", cookie()).status, 404);
  // "%00" decodes to a NUL, and the decoded path is rejected before any open.
  EXPECT_EQ(fetch("/_file_" + plain + "%00.png", cookie()).status, 404);
}

// The file route installs its credential check unconditionally, so both settings refuse an
// unauthenticated or wrong header. In the last line, a wrong header paired with the right cookie
// still fails.
TEST_F(LocalContentServerTest, FileRouteNeedsTheCredentialWhateverTheSetting) {
  std::string plain = sandbox_.writeFile("data/outside/a.txt", "outside file");
  for (bool internalOnly : {true, false}) {
    SCOPED_TRACE(internalOnly);
    start(internalOnly);
    EXPECT_EQ(fetch("/_file_" + plain).status, 401);
    EXPECT_EQ(fetch("/_file_" + plain, {{"Nerovo-Credential", credential_ + "x"}, cookie()[1]}).status, 401);
    EXPECT_EQ(fetch("/_file_" + plain, cookie()).body, "outside file");
  }
  // Without a credential of its own the server makes one, so the route is never open.
  NROLocalContentServer::Options options;
  options.port = NROTestFreePort();
  options.internalConnectionsOnly = false;
  NROLocalContentServer unset(options);
  EXPECT_EQ(unset.credential().size(), 32u);
  unset.initWebServer(www_);
  EXPECT_EQ(NROTestHTTPFetch(options.port, "GET", "/_file_" + plain).status, 401);
  EXPECT_EQ(NROTestHTTPFetch(
                options.port, "GET", "/_file_" + plain,
                {{"Nerovo-Credential", unset.credential()}, {"Cookie", "nerovo_site=" + unset.siteCookie().value}})
                .body,
            "outside file");
}

// The route reaches the app's container and bundle; the rest of the disk answers as a
// missing file, whether the file is there or not.
TEST_F(LocalContentServerTest, FileRouteReachesTheContainerAndBundleOnly) {
  namespace fs = std::filesystem;
  // NROPathReach::ofApp limits the route to the container and the bundle. A file at the sandbox
  // root, a ".." step out of the data path, a symbolic link leading out and a system file all
  // answer 404, just as a missing file does.
  start();
  std::string inside = sandbox_.writeFile("data/Documents/mine.txt", "mine");
  fs::create_symlink(sandbox_.root() + "/secret.txt", sandbox_.dataPath() + "/Documents/link-out");
  struct Case {
    std::string path;
    std::string body;  // "": 404
  } const cases[] = {
      {inside, "mine"},
      {sandbox_.bundlePath() + "/secret.txt", "bundle secret"},
      {sandbox_.root() + "/secret.txt", ""},
      {sandbox_.root() + "/not-there.txt", ""},
      {sandbox_.dataPath() + "/../secret.txt", ""},
      {sandbox_.dataPath() + "/Documents/link-out", ""},
      {"/etc/passwd", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = fetch("/_file_" + c.path, cookie());
    EXPECT_EQ(r.status, c.body.empty() ? 404 : 200);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
  }
}

// Links leading out of "www" answer 404 as files or directories, with or without a trailing slash.
// Links that stay inside are served. "typed-by-name.txt" points at CSS but is typed "text/plain",
// because servedFromDirectory takes the type from the requested name.
TEST_F(LocalContentServerTest, SymbolicLinksDoNotLeadOutOfTheServedDirectory) {
  namespace fs = std::filesystem;
  fs::create_directory_symlink(sandbox_.root(), www_ + "/out");
  fs::create_symlink(sandbox_.root() + "/secret.txt", www_ + "/secret-link.txt");
  fs::create_symlink(www_ + "/css/site.css", www_ + "/inside-link.css");
  fs::create_symlink(www_ + "/css/site.css", www_ + "/typed-by-name.txt");
  fs::create_directory_symlink(www_ + "/nested", www_ + "/nested-link");
  for (bool internalOnly : {true, false}) {
    SCOPED_TRACE(internalOnly);
    start(internalOnly);
    for (const std::string target : {"/out/secret.txt", "/secret-link.txt", "/out/", "/out"}) {
      SCOPED_TRACE(target);
      auto r = fetch(target, cookie());
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(r.body.find("secret"), std::string::npos);
    }
    auto linked = fetch("/inside-link.css", cookie());
    EXPECT_EQ(linked.body, kCss);
    EXPECT_EQ(linked.header("Content-Type"), "text/css");
    EXPECT_EQ(fetch("/nested-link/", cookie()).body, "nested start");
    EXPECT_EQ(fetch("/typed-by-name.txt", cookie()).header("Content-Type"), "text/plain");
  }
}

// None of the routes answers 400, so these targets are refused by the underlying server before any
// route runs, in either mode. The connection is then closed.
TEST_F(LocalContentServerTest, TargetsThatDoNotParseAreBadRequests) {
  for (bool internalOnly : {true, false}) {
    start(internalOnly);
    for (const std::string target : {"index.html", "/a#b", "*", "http:/x", "localhost:8080"}) {
      SCOPED_TRACE(target);
      auto r = fetch(target, cookie());
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.header("Connection"), "Close");
      EXPECT_EQ(r.header("Server"), "Velyx");
    }
  }
}

// setServerPath adds the new routes in front and keeps only the newest two. The old directory's
// CSS therefore becomes 404 while the server keeps running.
TEST_F(LocalContentServerTest, SwitchingTheDirectoryWhileRunning) {
  start();
  std::string other = sandbox_.writeFile("snapshot/index.html", "snapshot start");
  server_->setServerPath(sandbox_.root() + "/snapshot");
  EXPECT_TRUE(server_->isSafeToReload());
  EXPECT_EQ(server_->basePath(), sandbox_.root() + "/snapshot");
  EXPECT_EQ(fetch("/", cookie()).body, "snapshot start");
  EXPECT_EQ(fetch("/css/site.css", cookie()).status, 404);

  // An empty directory leaves nothing for resolveContained to find, so every path answers 404.
  server_->setServerPath("");
  EXPECT_EQ(fetch("/", cookie()).status, 404);
  EXPECT_EQ(fetch("/index.html", cookie()).status, 404);
}

TEST_F(LocalContentServerTest, ATakenPortLeavesTheServerStopped) {
  boost::asio::io_context io;
  // Binding port 0 makes the system pick a free port, which stays held for the server to collide
  // with.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  int inUse = 0;
  auto token = NRONotificationCenter::defaultCenter().addObserver(
      "socketInUseError", [&](const NRONotification& n) { inUse += n.object.has_value() ? 100 : 1; });
  NROLocalContentServer::Options options;
  options.port = taken.local_endpoint().port();
  options.credential = credential_;
  NROLocalContentServer server(options);
  server.initWebServer(www_);
  EXPECT_EQ(inUse, 1);
  EXPECT_FALSE(server.isSafeToReload());
  // One line for the app's author: which port, and what to change.
  std::string failure = server.startFailure();
  // portTaken_ selects the message naming another program. The checks pin the port number, the
  // preference to change, and a single line of text.
  EXPECT_NE(failure.find("port " + std::to_string(options.port) + ":"), std::string::npos) << failure;
  EXPECT_NE(failure.find("another program uses it"), std::string::npos) << failure;
  EXPECT_NE(failure.find("\"WKPort\" in config.xml"), std::string::npos) << failure;
  EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
}

// "WKPort" 0 lets the system pick a free port; pages, the file route and cookies must name
// that port, not 0, or nothing ever loads.
TEST_F(LocalContentServerTest, APortOfZeroPutsThePickedPortInTheOrigin) {
  NROLocalContentServer::Options options;
  options.port = 0;
  options.credential = credential_;
  server_ = std::make_unique<NROLocalContentServer>(options);
  server_->initWebServer(www_);
  ASSERT_TRUE(server_->isSafeToReload());
  EXPECT_EQ(server_->startFailure(), "");
  int picked = server_->webServer()->port();
  ASSERT_NE(picked, 0);
  EXPECT_EQ(server_->origin(), "http://localhost:" + std::to_string(picked));
  EXPECT_EQ(NROTestHTTPFetch(picked, "GET", "/", cookie()).body, kIndex);
  std::string outside = sandbox_.writeFile("data/outside/a.txt", "outside file");
  auto file = NROTestHTTPFetch(picked, "GET", "/_file_" + outside, cookie());
  EXPECT_EQ(file.status, 200) << "the file route strips the origin it was made with";
  EXPECT_EQ(file.body, "outside file");

  // Started again (as after a switch of the served folder), it keeps the port its pages name.
  server_->webServer()->stop();
  server_->startServer();
  ASSERT_TRUE(server_->isSafeToReload());
  EXPECT_EQ(server_->webServer()->port(), picked);
  EXPECT_EQ(server_->origin(), "http://localhost:" + std::to_string(picked));
}

TEST(LocalContentServerSettings, OriginOptionsAndCookie) {
  NROPreferences defaults;
  auto options = NROLocalContentServer::optionsFromSettings(defaults, "index.html", "c");
  EXPECT_EQ(NROLocalContentServer(options).origin(), "http://localhost:8080");
  EXPECT_TRUE(options.internalConnectionsOnly);
  EXPECT_TRUE(options.suspendInBackground);

  NROPreferences settings;
  // "8081.7" is read as a float and truncated to 8081. The "wkbind" key, in lower case, still sets
  // the host, so the lookup ignores case. "no" reads as false.
  settings.setNerovoSetting("8081.7", "WKPort");
  settings.setNerovoSetting("127.0.0.1", "wkbind");
  settings.setNerovoSetting("false", "WKInternalConnectionsOnly");
  settings.setNerovoSetting("no", "WKSuspendInBackground");
  options = NROLocalContentServer::optionsFromSettings(settings, "main.html", "secretvalue");
  NROLocalContentServer server(options);
  EXPECT_EQ(server.origin(), "http://127.0.0.1:8081");
  EXPECT_FALSE(options.internalConnectionsOnly);
  EXPECT_FALSE(options.suspendInBackground);
  EXPECT_EQ(options.startPage, "main.html");

  EXPECT_EQ(server.credential(), "secretvalue");
  // siteCookie sets only the name, value and domain, so the path, HttpOnly and SameSite
  // expectations come from NROWebCookie's own defaults.
  auto cookie = server.siteCookie();
  EXPECT_EQ(cookie.name, "nerovo_site");
  EXPECT_EQ(cookie.value.size(), 32u);
  EXPECT_NE(cookie.value, "secretvalue") << "the cookie, which every port receives, is not the credential";
  EXPECT_EQ(cookie.domain, "127.0.0.1");
  EXPECT_EQ(cookie.path, "/");
  EXPECT_TRUE(cookie.httpOnly);
  EXPECT_EQ(cookie.sameSite, "Strict");
}

TEST_F(LocalContentServerTest, SuspensionOffIsLogged) {
  NROLocalContentServer::Options options;
  options.port = NROTestFreePort();
  options.suspendInBackground = false;
  NROLocalContentServer server(options);
  // The capture starts after construction but before initWebServer, because the message is written
  // by startServer.
  NROLogCapture log(false);
  server.initWebServer(www_);
  EXPECT_TRUE(log.contains("NROWKWebViewEngine: Suspend in background disabled"));
}

}  // namespace
