/*
 * Tests VLXAssetHandler against a sandboxed bundle whose "www" folder is the served directory.
 * Requests go through schemeHandler() with a fake task that records every response and failure.
 * The tests cover status, MIME type, body and headers for the "velyx" and "velyx-asset" schemes,
 * path traversal, and switching the served directory. Two tests send the same targets to
 * NROLocalContentServer over HTTP and to the scheme handler. One covers characters WebKit leaves
 * unescaped; the other covers page runtime files that fall back to the installed copy.
 */
#include "engines/webkit/vlx_asset_handler.h"

#include <gtest/gtest.h>

#include "engines/webkit/local_content_server.h"
#include "platform/http/testing/http_test_client.h"
#include "platform/log.h"
#include "platform/page_runtime_files.h"
#include "platform/testsupport/test_environment.h"

namespace {

// Records answers instead of delivering them, so a test can check that a task got exactly one
// answer and no failure.
class FakeSchemeTask : public NROURLSchemeTask {
 public:
  explicit FakeSchemeTask(std::string url) : url_(std::move(url)) {}
  std::string url() const override { return url_; }
  std::string method() const override { return "GET"; }
  void respond(NROURLSchemeResponse response) override { responses.push_back(std::move(response)); }
  void fail(const std::string& error) override { failures.push_back(error); }

  std::vector<NROURLSchemeResponse> responses;
  std::vector<std::string> failures;

 private:
  std::string url_;
};

class VLXAssetHandlerTest : public ::testing::Test {
 protected:
  // index.html, a stylesheet, and media in lower- and upper-case extensions sit inside www;
  // secret.txt sits one level above it, as the target of the traversal cases.
  VLXAssetHandlerTest() {
    sandbox_.writeBundleFile("www/index.html", "<html>index</html>");
    sandbox_.writeBundleFile("www/css/site.css", "body{}");
    sandbox_.writeBundleFile("www/video/intro.mp4", "mp4 bytes");
    sandbox_.writeBundleFile("www/video/LOUD.MP4", "upper mp4");
    sandbox_.writeBundleFile("secret.txt", "secret");
    handler_->setAssetPath(sandbox_.bundlePath() + "/www");
  }

  // Goes through schemeHandler() as the web view would. EXPECT is used instead of ASSERT so that
  // one bad URL does not hide the remaining cases.
  std::shared_ptr<FakeSchemeTask> run(const std::string& url) {
    auto task = std::make_shared<FakeSchemeTask>(url);
    handler_->schemeHandler()(task);
    EXPECT_EQ(task->responses.size(), 1u) << url;
    EXPECT_TRUE(task->failures.empty()) << url;
    return task;
  }

  NROTestSandbox sandbox_;
  std::shared_ptr<VLXAssetHandler> handler_ = VLXAssetHandler::make();
};

TEST_F(VLXAssetHandlerTest, Answers) {
  std::string outside = sandbox_.writeFile("var/a b.jpg", "jpeg bytes");
  struct Case {
    std::string url;
    std::optional<int> status;  // nothing: a plain response
    std::string mimeType;
    std::string body;
  };
  // Extension-less paths get index.html. Only the lower-case ".mp4" that exists gets a plain
  // response, with no status and no headers. "LOUD.MP4" is 200 because isMediaExtension is
  // case-sensitive, yet its MIME type is still video/mp4. Plain and encoded ".." steps stay 404.
  // The "velyx-asset" host part is ignored and %20 is decoded. A decoded NUL is refused even
  // though the file before it exists.
  const Case cases[] = {
      {"velyx://app", 200, "text/html", "<html>index</html>"},
      {"velyx://app/", 200, "text/html", "<html>index</html>"},
      {"velyx://app/home", 200, "text/html", "<html>index</html>"},
      {"velyx://app/items/7", 200, "text/html", "<html>index</html>"},
      {"velyx://app/css/site.css", 200, "text/css", "body{}"},
      {"velyx://app/video/intro.mp4", std::nullopt, "video/mp4", "mp4 bytes"},
      {"velyx://app/video/LOUD.MP4", 200, "video/mp4", "upper mp4"},
      {"velyx://app/video/gone.mp4", 404, "video/mp4", ""},
      {"velyx://app/missing.png", 404, "image/png", ""},
      {"velyx://app/data.nerovo-unknown", 404, "application/octet-stream", ""},
      {"velyx://app/../secret.txt", 404, "text/plain", ""},
      {"velyx://app/%2e%2e/secret.txt", 404, "text/plain", ""},
      {"velyx://app/css/..%2f..%2f..%2fsecret.txt", 404, "text/plain", ""},
      {"velyx-asset://any" + sandbox_.root() + "/var/a%20b.jpg", 200, "image/jpeg", "jpeg bytes"},
      {"velyx-asset://other" + sandbox_.root() + "/var/a%20b.jpg", 200, "image/jpeg", "jpeg bytes"},
      {"velyx-asset://any", 404, "text/html", ""},
      {"velyx-asset://any" + sandbox_.root() + "/var/a%20b.jpg%00", 404, "application/octet-stream", ""},
  };
  for (const auto& c : cases) {
    auto task = run(c.url);
    // Guards front(): run() has already reported a missing answer.
    if (task->responses.empty()) continue;
    const auto& r = task->responses.front();
    EXPECT_EQ(r.httpStatus, c.status) << c.url;
    EXPECT_EQ(r.mimeType, c.mimeType) << c.url;
    EXPECT_EQ(r.body, c.body) << c.url;
    if (c.status) {
      std::map<std::string, std::string> expected{{"Content-Type", c.mimeType}, {"Cache-Control", "no-cache"}};
      EXPECT_EQ(r.headers, expected) << c.url;
    } else {
      EXPECT_TRUE(r.headers.empty()) << c.url;
    }
  }
}

// The served directory can be switched between requests. An empty one answers 404 even for an
// explicit index.html.
TEST_F(VLXAssetHandlerTest, PathChangesAndNoDirectory) {
  std::string other = sandbox_.writeFile("snap/index.html", "snapshot");
  handler_->setAssetPath(sandbox_.root() + "/snap");
  EXPECT_EQ(run("velyx://app/")->responses.front().body, "snapshot");
  handler_->setAssetPath("");
  EXPECT_EQ(run("velyx://app/")->responses.front().httpStatus, 404);
  EXPECT_EQ(run("velyx://app/index.html")->responses.front().httpStatus, 404);
}

// The stop call must neither answer nor fail the task. Once the handler is freed, the closure's
// weak pointer fails to lock, so the task is still answered exactly once, as a failure.
TEST_F(VLXAssetHandlerTest, StopOnlyLogsAndAGoneHandlerStillAnswers) {
  NROLogCapture log(false);
  auto task = std::make_shared<FakeSchemeTask>("velyx://app/");
  handler_->stopURLSchemeTask(task);
  EXPECT_TRUE(log.contains("stop"));
  EXPECT_TRUE(task->responses.empty());

  auto schemeHandler = handler_->schemeHandler();
  handler_.reset();
  schemeHandler(task);
  EXPECT_EQ(task->responses.size() + task->failures.size(), 1u);
}

// WebKit leaves "[", "]", "|", "^" and a "%" that starts no escape unescaped in paths and
// queries; the local server and the scheme handler must read them as the characters they
// are, not answer the start page or refuse them.
TEST_F(VLXAssetHandlerTest, TargetsAsWebKitSendsThemOverHTTPAndTheSchemes) {
  // Bundle files whose names contain "[", "%" and "^", plus one absolute file outside the bundle,
  // served over HTTP through "/_file_" and by the "velyx-asset" scheme.
  sandbox_.writeBundleFile("www/a.txt", "a");
  sandbox_.writeBundleFile("www/img[1].txt", "img");
  sandbox_.writeBundleFile("www/zz%zz.txt", "zz");
  sandbox_.writeBundleFile("www/up^.txt", "up");
  std::string out = sandbox_.writeFile("data/files/out[2].txt", "out");
  const std::string index = "<html>index</html>";
  struct Case {
    std::string target;  // HTTP request target
    // Over HTTP an extension-less route such as "/home" is 404, whereas the scheme serves
    // index.html for it.
    std::string served;  // body over HTTP, on both routes; "" expects 404
    std::string url;     // scheme URL
    std::string scheme;  // body in scheme mode; "" expects 404
  };
  const Case cases[] = {
      {"/a.txt?x=[1]", "a", "velyx://app/a.txt?x=[1]", "a"},
      {"/a.txt?ids=1|2", "a", "velyx://app/a.txt?ids=1|2", "a"},
      {"/img[1].txt", "img", "velyx://app/img[1].txt", "img"},
      {"/zz%zz.txt", "zz", "velyx://app/zz%zz.txt", "zz"},
      {"/up^.txt", "up", "velyx://app/up^.txt", "up"},
      {"/home?ids=1|2", "", "velyx://app/home?ids=1|2", index},
      {"/items/[7]", "", "velyx://app/items/[7]", index},
      {"/_file_" + out, "out", "velyx-asset://any" + out, "out"},
      {"/_file_" + out + "?x=[1]", "out", "velyx-asset://any" + out + "?v=1|2", "out"},
  };

  // The same credential is given to the server and sent in the "Nerovo-Credential" header. With
  // the site cookie, this admits the request whether or not internalConnectionsOnly is set.
  const std::string credential = "abcdefghijklmnopqrstuvwxyzabcdef";
  for (bool internalOnly : {true, false}) {
    NROLocalContentServer::Options options;
    // Each server gets a fresh free port, so the two passes of the loop do not collide.
    options.port = NROTestFreePort();
    options.internalConnectionsOnly = internalOnly;
    options.credential = credential;
    NROLocalContentServer server(options);
    server.initWebServer(sandbox_.bundlePath() + "/www");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.target + (internalOnly ? " (credential route)" : " (base route)"));
      auto r =
          NROTestHTTPFetch(options.port, "GET", c.target,
                           {{"Nerovo-Credential", credential}, {"Cookie", "nerovo_site=" + server.siteCookie().value}});
      EXPECT_EQ(r.status, c.served.empty() ? 404 : 200);
      EXPECT_EQ(r.body, c.served);
    }
  }
  // The scheme pass uses the fixture handler, which serves the same www folder as the servers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto task = run(c.url);
    ASSERT_EQ(task->responses.size(), 1u);
    EXPECT_EQ(task->responses.front().httpStatus, c.scheme.empty() ? 404 : 200);
    EXPECT_EQ(task->responses.front().body, c.scheme);
  }
}

// A bundle without its own copy of a page runtime file is answered the installed one, on
// both server routes and the scheme; the bundle's own copy wins, and nothing but the
// runtime's own paths falls back.
TEST_F(VLXAssetHandlerTest, PageRuntimeFilesTheBundleLacksComeFromTheInstalledRuntime) {
  // md5.js and wk-plugin.js exist both here and in the bundle, where the bundle copy must win.
  // nerovo.js and plugins/file.js exist only here and must fall back.
  std::string js = sandbox_.root() + "/installed";
  sandbox_.writeFile(js + "/nerovo.js", "installed runtime");
  sandbox_.writeFile(js + "/wk-plugin.js", "installed polyfill");
  sandbox_.writeFile(js + "/plugins/file.js", "installed file module");
  sandbox_.writeFile(js + "/plugins/md5.js", "installed md5 module");
  sandbox_.writeBundleFile("www/plugins/md5.js", "bundle md5 module");
  sandbox_.writeBundleFile("www/wk-plugin.js", "bundle polyfill");
  // The installed runtime is process-wide shared state. Restore clears it when the test scope
  // ends, even after an ASSERT returns early, so other tests do not see it.
  NROPageRuntimeFiles::setShared(NROPageRuntimeFiles::load(js));
  struct Restore {
    ~Restore() { NROPageRuntimeFiles::setShared(nullptr); }
  } restore;

  struct Case {
    std::string path;
    std::string body;  // "" expects 404
  };
  const Case cases[] = {
      {"/nerovo.js", "installed runtime"},
      {"/plugins/file.js", "installed file module"},
      {"/plugins/md5.js", "bundle md5 module"},
      {"/wk-plugin.js", "bundle polyfill"},
      {"/sub/nerovo.js", ""},
      {"/plugins/missing.js", ""},
  };
  const std::string credential = "abcdefghijklmnopqrstuvwxyzabcdef";
  for (bool internalOnly : {true, false}) {
    NROLocalContentServer::Options options;
    options.port = NROTestFreePort();
    options.internalConnectionsOnly = internalOnly;
    options.credential = credential;
    NROLocalContentServer server(options);
    server.initWebServer(sandbox_.bundlePath() + "/www");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path + (internalOnly ? " (credential route)" : " (base route)"));
      auto r =
          NROTestHTTPFetch(options.port, "GET", c.path,
                           {{"Nerovo-Credential", credential}, {"Cookie", "nerovo_site=" + server.siteCookie().value}});
      EXPECT_EQ(r.status, c.body.empty() ? 404 : 200);
      EXPECT_EQ(r.body, c.body);
      if (!c.body.empty()) {
        // The bundle's own copies and the installed copies are both expected to be served as
        // application/javascript.
        EXPECT_EQ(r.header("Content-Type").value_or(""), "application/javascript");
      }
    }
    if (internalOnly) {
      // Without the credential and the cookie, the internal-only server refuses even a runtime
      // file with 401.
      EXPECT_EQ(NROTestHTTPFetch(options.port, "GET", "/nerovo.js").status, 401);
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE("velyx://app" + c.path);
    auto task = run("velyx://app" + c.path);
    ASSERT_EQ(task->responses.size(), 1u);
    EXPECT_EQ(task->responses.front().httpStatus, c.body.empty() ? 404 : 200);
    EXPECT_EQ(task->responses.front().body, c.body);
  }
}

// The media check is case-sensitive and rejects the empty extension, which getMimeType treats as
// "text/html".
TEST(VLXAssetHandlerTypes, MimeTypesAndMediaExtensions) {
  EXPECT_EQ(VLXAssetHandler::getMimeType(""), "text/html");
  EXPECT_EQ(VLXAssetHandler::getMimeType("png"), "image/png");
  EXPECT_EQ(VLXAssetHandler::getMimeType("nerovo-unknown"), "application/octet-stream");
  for (const char* media : {"m4v", "mov", "mp4", "aac", "ac3", "aiff", "au", "flac", "m4a", "mp3", "wav"}) {
    EXPECT_TRUE(VLXAssetHandler::isMediaExtension(media)) << media;
  }
  for (const char* other : {"MP4", "Mp3", "mpeg", "png", ""}) EXPECT_FALSE(VLXAssetHandler::isMediaExtension(other));
}

}  // namespace
