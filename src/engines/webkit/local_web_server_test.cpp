/*
 * Drives the local web server end to end through loopback sockets: route order and the 501
 * fallback, the standard headers, byte ranges on a file route, content types, bind failures and
 * background suspension. Fixture servers bind port 0, so tests never compete for a port, and
 * answer GET with a 20-byte sandbox file. The background tests shrink the coalescing interval to
 * hundredths of a second, so idleness arrives within the waits of NROTestRunUntil().
 */
#include "engines/webkit/local_web_server.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <regex>

#include "platform/http/testing/http_test_client.h"
#include "platform/main_queue.h"
#include "platform/testsupport/test_environment.h"

namespace {

class LocalWebServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<NROLocalWebServer> startServer(NROLocalWebServer::Options options = {}) {
    // Port 0 lets the system choose; tests read the result back through port().
    options.port = 0;
    options.serverName = "Velyx";
    auto server = NROLocalWebServer::make();
    server->addHandler([](const NROHTTPRequest& r) { return r.method == "GET"; },
                       [this](const NROHTTPRequest& r) {
                         // The file route honours the request's Range header; when it yields no
                         // response the answer is 404.
                         auto file = NROHTTPResponse::fileForRange(file_, r);
                         return file ? *file : NROHTTPResponse::withStatus(404);
                       });
    EXPECT_TRUE(server->start(options));
    return server;
  }

  NROTestSandbox sandbox_;
  // Twenty bytes, so every Content-Range in ByteRanges ends in "/20".
  std::string file_ = sandbox_.writeFile("data/twenty.txt", "0123456789abcdefghij");
};

// Counts each post of one notification while the object lives.
struct Observed {
  explicit Observed(std::string_view name)
      : token(NRONotificationCenter::defaultCenter().addObserver(name, [this](const NRONotification&) { ++count; })) {}
  int count = 0;
  NROObserverToken token;
};

// Builds its own server so it can install two overlapping routes.
TEST_F(LocalWebServerTest, NewestRouteWinsAndUnroutedMethodsGet501) {
  auto server = NROLocalWebServer::make();
  server->addHandler([](const NROHTTPRequest& r) { return r.method == "GET" && r.path == "/a"; },
                     [](const NROHTTPRequest&) { return NROHTTPResponse::data("older", "text/plain"); });
  server->addHandler([](const NROHTTPRequest& r) { return r.method == "GET"; },
                     [](const NROHTTPRequest& r) { return NROHTTPResponse::data("newer " + r.path, "text/plain"); });
  NROLocalWebServer::Options options;
  options.port = 0;
  options.serverName = "Velyx";
  ASSERT_TRUE(server->start(options));

  // The route sees the decoded path: "%20" arrives as a space in "newer /a b".
  auto get = NROTestHTTPFetch(server->port(), "GET", "/a%20b");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "newer /a b");
  EXPECT_EQ(get.header("Server"), "Velyx");
  EXPECT_EQ(get.header("Connection"), "Close");
  EXPECT_EQ(get.header("Cache-Control"), "no-cache");
  EXPECT_TRUE(std::regex_match(get.header("Date").value_or(""),
                               std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT)")));

  // A Content-Length of 8 is "newer /a"; "older" would be 5. So the newest route won over the
  // older one that also matches "/a", and a HEAD reached a route that accepts only GET, without a
  // body.
  auto head = NROTestHTTPFetch(server->port(), "HEAD", "/a");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), "8");

  // A body is never read, however large it says it is: the answer comes at once.
  NROTestRawConnection upload(server->port());
  // Declares 1 GiB; POST has no route, so the 501 comes back without the body ever being sent.
  upload.send("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n");
  EXPECT_TRUE(upload.readResponse(std::chrono::seconds(2)).starts_with("HTTP/1.1 501 "));

  for (std::string method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    auto other = NROTestHTTPFetch(server->port(), method, "/a");
    EXPECT_EQ(other.status, 501) << method;
    EXPECT_EQ(other.header("Server"), "Velyx");
    // 501 is not 2xx, so no Cache-Control is added.
    EXPECT_FALSE(other.hasHeader("Cache-Control")) << method;
  }
}

TEST_F(LocalWebServerTest, ByteRanges) {
  auto server = startServer();
  struct Case {
    std::string range;  // "" sends none
    int status;
    std::string body;
    std::string contentRange;  // "" expects none
  };
  const Case cases[] = {
      {"", 200, "0123456789abcdefghij", ""},
      {"bytes=0-9", 206, "0123456789", "bytes 0-9/20"},
      {"bytes=15-", 206, "fghij", "bytes 15-19/20"},
      {"bytes=-3", 206, "hij", "bytes 17-19/20"},
      {"bytes=18-100", 206, "ij", "bytes 18-19/20"},
      {"bytes=-50", 206, "0123456789abcdefghij", "bytes 0-19/20"},
      {"bytes=20-", 416, "", "bytes */20"},
      {"bytes=-0", 416, "", "bytes */20"},
      // Unusable headers are ignored, as HTTP asks.
      {"bytes=5-2", 200, "0123456789abcdefghij", ""},
      {"items=0-1", 200, "0123456789abcdefghij", ""},
      {"bytes=0-1,4-5", 200, "0123456789abcdefghij", ""},
  };
  for (const auto& c : cases) {
    NROTestHeaders headers;
    if (!c.range.empty()) headers.emplace_back("Range", c.range);
    auto r = NROTestHTTPFetch(server->port(), "GET", "/", headers);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    EXPECT_EQ(r.header("Content-Range").value_or(""), c.contentRange) << c.range;
    // Accept-Ranges is sent on 200, 206 and 416 alike.
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes") << c.range;
  }
  // HEAD reports the 10-byte range length but sends no body.
  auto head = NROTestHTTPFetch(server->port(), "HEAD", "/", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("Content-Length"), "10");
  EXPECT_EQ(head.body, "");
}

// Lookup ignores case; unknown and empty extensions fall back to application/octet-stream.
TEST(LocalWebServerContentType, ByExtension) {
  EXPECT_EQ(NROHTTPContentTypeForExtension("css"), "text/css");
  EXPECT_EQ(NROHTTPContentTypeForExtension("CSS"), "text/css");
  EXPECT_EQ(NROHTTPContentTypeForExtension("PNG"), "image/png");
  EXPECT_EQ(NROHTTPContentTypeForExtension("html"), "text/html");
  EXPECT_EQ(NROHTTPContentTypeForExtension("nerovo-unknown"), "application/octet-stream");
  EXPECT_EQ(NROHTTPContentTypeForExtension(""), "application/octet-stream");
}

TEST_F(LocalWebServerTest, BindFailuresArePostedAndLeaveTheServerStopped) {
  boost::asio::io_context io;
  // Keeps a real loopback port occupied for the first case.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  struct Case {
    int port;
    std::string_view notification;
  };
  const Case cases[] = {
      {taken.local_endpoint().port(), kNROSocketInUseErrorNotification},
      {70000, kNROSocketUnknownErrorNotification},
  };
  for (const auto& c : cases) {
    // New observers for each case start at zero; the counts are read right after start() returns,
    // so exactly one notification of the matching kind must have arrived by then.
    Observed inUse(kNROSocketInUseErrorNotification), unknown(kNROSocketUnknownErrorNotification);
    auto server = NROLocalWebServer::make();
    NROLocalWebServer::Options options;
    options.port = c.port;
    EXPECT_FALSE(server->start(options));
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(inUse.count, c.notification == kNROSocketInUseErrorNotification ? 1 : 0) << c.port;
    EXPECT_EQ(unknown.count, c.notification == kNROSocketUnknownErrorNotification ? 1 : 0) << c.port;
  }
}

TEST_F(LocalWebServerTest, SuspendsInTheBackgroundOnceIdleAndResumesOnTheSamePort) {
  NROLocalWebServer::Options options;
  options.connectedStateCoalescingInterval = 0.05;
  auto server = startServer(options);
  int port = server->port();

  // Posting the application notification, not calling the method, shows the server observes it by
  // itself.
  NRONotificationCenter::defaultCenter().post(kNROApplicationDidEnterBackgroundNotification);
  ASSERT_TRUE(NROTestRunUntil([&] { return !server->isListening(); }));
  // Running but not listening: suspended, not stopped.
  EXPECT_TRUE(server->isRunning());
  EXPECT_FALSE(NROTestCanConnect(port));

  NRONotificationCenter::defaultCenter().post(kNROApplicationWillEnterForegroundNotification);
  ASSERT_TRUE(NROTestRunUntil([&] { return server->isListening(); }));
  // Suspension kept the port, so the old number still works.
  EXPECT_EQ(NROTestHTTPFetch(port, "GET", "/").status, 200);
}

TEST_F(LocalWebServerTest, AnOpenConnectionDelaysSuspension) {
  NROLocalWebServer::Options options;
  options.connectedStateCoalescingInterval = 0.05;
  auto server = startServer(options);
  // Opens a connection that never sends a request.
  NROTestIdleConnection idle(server->port());
  ASSERT_TRUE(idle.connected());
  // Connections are accepted in order, so once this one is answered the idle one is known.
  ASSERT_EQ(NROTestHTTPFetch(server->port(), "GET", "/").status, 200);

  server->applicationDidEnterBackground();
  // 300 ms is six coalescing intervals; listening still shows that the open connection holds
  // suspension off.
  NROTestSpin(std::chrono::milliseconds(300));
  EXPECT_TRUE(server->isListening());

  idle.close();
  EXPECT_TRUE(NROTestRunUntil([&] { return !server->isListening(); }));
}

TEST_F(LocalWebServerTest, WithoutSuspensionTheBackgroundChangesNothing) {
  NROLocalWebServer::Options options;
  options.automaticallySuspendInBackground = false;
  // With a 10 ms interval, 200 ms is ample time to suspend had the option been on.
  options.connectedStateCoalescingInterval = 0.01;
  auto server = startServer(options);
  server->applicationDidEnterBackground();
  NROTestSpin(std::chrono::milliseconds(200));
  EXPECT_TRUE(server->isListening());
  EXPECT_EQ(NROTestHTTPFetch(server->port(), "GET", "/").status, 200);
}

TEST_F(LocalWebServerTest, ResumingOnATakenPortStopsTheServer) {
  NROLocalWebServer::Options options;
  options.connectedStateCoalescingInterval = 0.05;
  auto server = startServer(options);
  server->applicationDidEnterBackground();
  ASSERT_TRUE(NROTestRunUntil([&] { return !server->isListening(); }));

  boost::asio::io_context io;
  // Occupies the port the suspended server released, so resuming cannot bind.
  boost::asio::ip::tcp::acceptor taken(
      io, {boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(server->port())});
  Observed inUse(kNROSocketInUseErrorNotification);
  server->applicationWillEnterForeground();
  ASSERT_TRUE(NROTestRunUntil([&] { return inUse.count == 1; }));
  // A failed resume stops the server outright instead of leaving it suspended.
  EXPECT_FALSE(server->isRunning());
}

}  // namespace
