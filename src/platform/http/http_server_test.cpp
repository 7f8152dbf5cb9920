/*
 * Drives an NROHTTPServer over real loopback sockets to check range and multipart bodies, refusal
 * of malformed requests, keep-alive, timeouts, the session cap, close-on-exec descriptors and
 * backing off when accept() has no descriptors left. The fixture's start() builds a fresh server
 * whose one handler serves three sandbox files by path and otherwise answers with the path as
 * text. Tests reach it either through NROTestHTTPFetch, one well-formed request per connection, or
 * through NROTestRawConnection, which sends bytes exactly as given, so half-sent, pipelined and
 * malformed requests can be made.
 */
#include "platform/http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/http/testing/http_test_client.h"
#include "platform/log.h"
#include "platform/testsupport/test_environment.h"

namespace {

using namespace std::chrono_literals;

class HTTPServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, read back through port(); the caller's other options
  // are kept, but serverName is forced so the header checks can look for "Server: Test".
  std::shared_ptr<NROHTTPServer> start(NROHTTPServer::Options options = {}) {
    options.port = 0;
    options.serverName = "Test";
    auto server = NROHTTPServer::make([this](const NROHTTPRequest& r) {
      // /big is always the whole file, while /multi.txt and /pattern honour a Range header and
      // answer several ranges with one multipart body.
      if (r.path == "/big") return *NROHTTPResponse::file(big_);
      if (r.path == "/multi.txt") return *NROHTTPResponse::fileForRange(twenty_, r, NROHTTPMultipleRanges::kMultipart);
      if (r.path == "/pattern") return *NROHTTPResponse::fileForRange(pattern_, r, NROHTTPMultipleRanges::kMultipart);
      // Any other path answers 200 with "path " and the decoded path, which tests search for to
      // tell which request was answered.
      return NROHTTPResponse::data("path " + r.path, "text/plain");
    });
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(server->start(options));
    return server;
  }

  // Declared before the file members so it exists when their initializers call writeFile, members
  // being built in declaration order.
  NROTestSandbox sandbox_;
  // Eight MiB, far more than socket buffers hold, so a client with a small receive buffer stalls
  // the server mid-body.
  std::string big_ = sandbox_.writeFile("big.bin", std::string(8 * 1024 * 1024, 'x'));
  // Twenty known bytes, so each offset maps to one character: bytes 18-19 are "ij".
  std::string twenty_ = sandbox_.writeFile("twenty.txt", "0123456789abcdefghij");
  // Every byte tells its offset apart from its neighbours', so a lost, repeated or
  // misplaced piece shows.
  std::string patternBytes_ = [] {
    // 6 << 20 is 6291456 bytes, so the last offset is 6291455.
    std::string bytes(6 << 20, '\0');
    // Byte i is the multiplied offset shifted down by 11 bits and truncated to a char.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
    return bytes;
  }();
  std::string pattern_ = sandbox_.writeFile("pattern.bin", patternBytes_);
};

TEST_F(HTTPServerTest, LargeFileBodiesArriveWholeAndInOrder) {
  NROHTTPServer::Options options;
  options.keepAlive = true;
  auto server = start(options);
  const std::string& bytes = patternBytes_;
  struct Case {
    std::string range;  // none: the whole file
    int status;
    std::vector<std::pair<size_t, size_t>> parts;  // first and last byte of each part; one: a plain body
  };
  // "bytes=70000-" runs to the last byte, 6291455; the third case asks for 100000 bytes and then
  // 4000000 more, two parts in one multipart body.
  const Case cases[] = {
      {"", 200, {{0, bytes.size() - 1}}},
      {"bytes=70000-", 206, {{70000, bytes.size() - 1}}},
      {"bytes=0-99999,200000-4199999", 206, {{0, 99999}, {200000, 4199999}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    NROTestHeaders headers;
    if (!c.range.empty()) headers.emplace_back("Range", c.range);
    auto r = NROTestHTTPFetch(server->port(), "GET", "/pattern", headers);
    EXPECT_EQ(r.status, c.status);
    // The declared length must match what arrived, which catches short or padded bodies.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    if (c.parts.size() == 1) {
      // Compared with == under EXPECT_TRUE so that a mismatch does not print two strings of
      // several megabytes.
      EXPECT_TRUE(r.body == bytes.substr(c.parts[0].first, c.parts[0].second - c.parts[0].first + 1));
      continue;
    }
    std::string type = r.header("Content-Type").value_or("");
    // The boundary is everything after "boundary=", nine characters.
    std::string boundary = type.substr(type.find("boundary=") + 9);
    std::string expected;
    for (auto [first, last] : c.parts) {
      // Each part is a CRLF, "--" and the boundary, its Content-Type and Content-Range headers
      // with the full size after "/", a blank line, then the bytes.
      expected += "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                  std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(bytes.size()) + "\r\n\r\n" +
                  bytes.substr(first, last - first + 1);
    }
    // The closing delimiter carries two extra dashes and ends the body.
    expected += "\r\n--" + boundary + "--\r\n";
    EXPECT_TRUE(r.body == expected);
  }

  // The connection carries the next request once a large body is through.
  NROTestRawConnection connection(server->port());
  connection.send("GET /pattern HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string first = connection.readResponse(5s);
  // readResponse stops once Content-Length bytes are in, so matching the file's last 1000 bytes
  // shows the whole body came before the next request is sent.
  EXPECT_TRUE(first.ends_with(bytes.substr(bytes.size() - 1000)));
  connection.send("GET /2 HTTP/1.1\r\nHost: x\r\n\r\n");
  // A second request on the same socket is answered only if the server kept the connection open
  // after the large body.
  EXPECT_NE(connection.readResponse(2s).find("path /2"), std::string::npos);
}

TEST_F(HTTPServerTest, SeveralRangesMakeOneMultipartAnswer) {
  auto server = start();
  struct Case {
    std::string range;
    int status;
    std::vector<std::string> parts;  // "first-last" and its bytes, in order; none: a plain body
    std::string body;                // the plain body
  };
  // For the 20-byte file, "-2" is the last two bytes, 18-19, and 30-40 lies past the end and is
  // dropped; a single range gives a plain 206 body, and when no range fits the answer is 416 with
  // an empty body.
  const Case cases[] = {
      {"bytes=0-1,4-5", 206, {"0-1", "01", "4-5", "45"}, ""},
      {"bytes=-2, 0-0, 30-40", 206, {"18-19", "ij", "0-0", "0"}, ""},
      {"bytes=3-5", 206, {}, "345"},
      {"bytes=30-40,50-", 416, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = NROTestHTTPFetch(server->port(), "GET", "/multi.txt", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    if (c.parts.empty()) {
      EXPECT_EQ(r.body, c.body);
      continue;
    }
    std::string type = r.header("Content-Type").value_or("");
    const std::string prefix = "multipart/byteranges; boundary=";
    // ASSERT, since without the expected prefix the boundary below would be meaningless.
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    std::string boundary = type.substr(prefix.size());
    std::string expected;
    // parts alternate a "first-last" range and its bytes, so they are taken two at a time.
    for (size_t i = 0; i < c.parts.size(); i += 2) {
      // "/20" is the file's full length, and text/plain its type.
      expected += "\r\n--" + boundary + "\r\nContent-Type: text/plain\r\nContent-Range: bytes " + c.parts[i] +
                  "/20\r\n\r\n" + c.parts[i + 1];
    }
    expected += "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(r.body, expected);
  }
}

TEST_F(HTTPServerTest, RequestsTheServerCannotTakeGetAnEmptyAnswerAndAClose) {
  NROHTTPServer::Options options;
  options.keepAlive = true;
  // Added to error answers as well, as the check below shows.
  options.headersOnEveryResponse = {{"Accept-Ranges", "bytes"}};
  // Five header lines at most and 100 bytes a line: the case with headers A to F has six, and the
  // one with 200 'a's is far over 100.
  options.maxHeaderCount = 5;
  options.maxHeaderLineBytes = 100;
  auto server = start(options);
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"well-formed", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"browser characters", "GET /a[1]?x=1|2 HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"garbage", "HELLO\r\n\r\n", 400},
      {"space in the target", "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"fragment", "GET /a#b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"relative target", "GET a HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"too many header lines", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\nF: 6\r\n\r\n", 400},
      {"too long a header line", "GET / HTTP/1.1\r\nA: " + std::string(200, 'a') + "\r\n\r\n", 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"HTTP/1.2", "GET / HTTP/1.2\r\nHost: x\r\n\r\n", 505},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh connection per case, since every refused request ends its connection.
    NROTestRawConnection connection(server->port());
    ASSERT_TRUE(connection.send(c.request));
    std::string answer = connection.readResponse(2s);
    // The status line says HTTP/1.1 even when the request named another version and got 505.
    EXPECT_TRUE(answer.starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << answer;
    EXPECT_NE(answer.find("Server: Test\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Accept-Ranges: bytes\r\n"), std::string::npos);
    // The Date header must be in the fixed GMT form: weekday, two-digit day, month, four-digit
    // year and time.
    EXPECT_TRUE(std::regex_search(answer, std::regex("Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
                                                     "\\d\\d:\\d\\d:\\d\\d GMT\r\n")));
    if (c.status != 200) {
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
      EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos);
      // readUntilClosed also returns on a timeout; closed() tells that the server really closed.
      connection.readUntilClosed(2s);
      EXPECT_TRUE(connection.closed());
    }
  }
}

TEST_F(HTTPServerTest, KeepAliveFollowsTheRequest) {
  NROHTTPServer::Options options;
  options.keepAlive = true;
  auto server = start(options);
  struct Case {
    std::string name;
    std::string first;
    bool keptOpen;
  };
  // HTTP/1.1 stays open unless "Connection: close" is sent, HTTP/1.0 closes unless "Connection:
  // keep-alive" is sent, and a request with a body closes.
  const Case cases[] = {
      {"HTTP/1.1", "GET /1 HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"HTTP/1.1 asking to close", "GET /1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false},
      {"HTTP/1.0", "GET /1 HTTP/1.0\r\n\r\n", false},
      {"HTTP/1.0 keep-alive", "GET /1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      // The body is never read, so nothing after it can be taken for a request.
      {"with a body", "POST /1 HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nGET ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NROTestRawConnection connection(server->port());
    ASSERT_TRUE(connection.send(c.first));
    // Every first request is answered 200 whatever happens to the connection afterwards.
    EXPECT_TRUE(connection.readResponse(2s).starts_with("HTTP/1.1 200 "));
    connection.send("GET /2 HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string second = connection.readResponse(2s);
    // On a closed connection readResponse returns whatever arrived, which holds no "path /2".
    EXPECT_EQ(second.find("path /2") != std::string::npos, c.keptOpen) << second;
  }

  // Default options, so keep-alive is off.
  auto closing = start();  // keepAlive off
  NROTestRawConnection connection(closing->port());
  // Two pipelined requests in one send: only the first is answered, marked "Connection: close".
  connection.send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\nGET /2 HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string answer = connection.readUntilClosed(2s);
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(answer.find("path /2"), std::string::npos);
  EXPECT_TRUE(connection.closed());
}

TEST_F(HTTPServerTest, SlowAndIdleClientsAreDisconnected) {
  NROHTTPServer::Options options;
  options.keepAlive = true;
  // Both limits are 300 ms, so each case should end long before the 2 s bound checked below.
  options.headerTimeout = 300ms;
  options.idleTimeout = 300ms;
  auto server = start(options);
  struct Case {
    std::string name;
    std::vector<std::string> pieces;  // sent 100 ms apart
  };
  const Case cases[] = {
      {"silent", {}},
      {"half a head", {"GET / HTTP/1.1\r\nHost: x\r\n"}},
      {"a head that trickles", {"GET / HT", "TP/1.1\r\n", "Host: x\r\n", "A: 1\r\n", "B: 2\r\n", "C: 3\r\n"}},
      {"idle after a request", {"GET / HTTP/1.1\r\nHost: x\r\n\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NROTestRawConnection connection(server->port());
    for (const auto& piece : c.pieces) {
      connection.send(piece);
      std::this_thread::sleep_for(100ms);
    }
    auto began = std::chrono::steady_clock::now();
    // Each read waits up to 3 s, so a connection left open would show as closed() being false.
    connection.readUntilClosed(3s);
    EXPECT_TRUE(connection.closed());
    // Measured from the last piece sent, this bounds how long the server held the connection.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  }
}

TEST_F(HTTPServerTest, AClientThatStopsReadingIsDisconnected) {
  NROHTTPServer::Options options;
  options.idleTimeout = 300ms;
  auto server = start(options);
  NROTestRawConnection connection(server->port());
  int small = 4096;
  // A 4096-byte receive buffer, together with the client never reading, stalls the 8 MiB body, so
  // the server's writes make no progress.
  setsockopt(connection.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  connection.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  // First the session must appear; then, with writes stuck, the 300 ms idle limit must end it
  // within 3 s.
  ASSERT_TRUE(NROTestRunUntil([&] { return server->openSessions() == 1; }));
  EXPECT_TRUE(NROTestRunUntil([&] { return server->openSessions() == 0; }, 3s));
}

TEST_F(HTTPServerTest, AClientThatLeavesMidBodyCostsNoSignal) {
  // Writing to a connection the client has closed raises SIGPIPE for calls without
  // MSG_NOSIGNAL, and the default action ends the whole process.
  auto server = start();
  // Twenty clients each ask for /big, read for 1 ms and then close the socket in the destructor
  // while the body is still being sent.
  for (int i = 0; i < 20; ++i) {
    NROTestRawConnection connection(server->port());
    connection.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    connection.readResponse(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(NROTestRunUntil([&] { return server->openSessions() == 0; }, 5s));
  // A later request still being answered shows the process was not ended by a signal.
  EXPECT_EQ(NROTestHTTPFetch(server->port(), "GET", "/1").status, 200);
}

// Sessions answering a request keep their places: a connection beyond the cap waits
// until one of them is done.
TEST_F(HTTPServerTest, SessionsAtWorkAreCapped) {
  NROHTTPServer::Options options;
  // Two places, both taken below by sessions stuck sending /big.
  options.maxSessions = 2;
  auto server = start(options);
  std::vector<std::unique_ptr<NROTestRawConnection>> busy;
  for (int i = 0; i < 2; ++i) {
    auto connection = std::make_unique<NROTestRawConnection>(server->port());
    int small = 4096;
    // The small receive buffer keeps each session mid-body, so it holds its place.
    setsockopt(connection->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    connection->send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    // The first byte of the answer: the session is at work, held up by a client that reads
    // nothing more for now.
    pollfd readable{connection->fd(), POLLIN, 0};
    // Waits up to 5 s for the first byte of the answer, proof that the session is at work.
    ASSERT_EQ(::poll(&readable, 1, 5000), 1);
    busy.push_back(std::move(connection));
  }

  NROTestRawConnection third(server->port());
  ASSERT_TRUE(third.send("GET /third HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The third connection is only queued: in 300 ms no answer comes and the server still counts two
  // sessions.
  EXPECT_EQ(third.readResponse(300ms), "");
  EXPECT_EQ(server->openSessions(), 2u);

  // Closing one busy client frees a place, which the queued connection then takes.
  busy.front().reset();
  EXPECT_NE(third.readResponse(5s).find("path /third"), std::string::npos);
}

// At the cap, the oldest connection that holds a place without asking for anything gives it
// to a new one at once, long before its own time runs out.
TEST_F(HTTPServerTest, AtTheCapTheOldestIdleConnectionGivesWay) {
  NROHTTPServer::Options options;
  options.maxSessions = 2;
  options.keepAlive = true;
  // Both limits are 60 s, so anything closed within the 10 s waits below was made to give way, not
  // timed out.
  options.headerTimeout = 60s;
  options.idleTimeout = 60s;
  struct Case {
    std::string name;
    std::string sent;  // by each of the two older connections
    std::string rest;  // what makes the younger of them a request
  };
  // Each case leaves the two older connections idle in one way: silent, with part of a head, or
  // after an answered request.
  const Case cases[] = {
      {"silent", "", "GET /kept HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"half a head", "GET /kept HTTP/1.1\r\nHost: x\r\n", "\r\n"},
      {"idle after a request", "GET /done HTTP/1.1\r\nHost: x\r\n\r\n", "GET /kept HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = start(options);
    NROTestRawConnection oldest(server->port());
    if (!c.sent.empty()) oldest.send(c.sent);
    // Only a full head gets an answer to wait for.
    if (c.sent.find("\r\n\r\n") != std::string::npos) {
      ASSERT_NE(oldest.readResponse(5s), "");
    }
    NROTestRawConnection younger(server->port());
    if (!c.sent.empty()) younger.send(c.sent);
    if (c.sent.find("\r\n\r\n") != std::string::npos) {
      ASSERT_NE(younger.readResponse(5s), "");
    }
    // Both older connections must hold places before the newest arrives at the cap.
    ASSERT_TRUE(NROTestRunUntil([&] { return server->openSessions() == 2; }));

    NROTestRawConnection newest(server->port());
    ASSERT_TRUE(newest.send("GET /newest HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(newest.readResponse(10s).find("path /newest"), std::string::npos);
    // The oldest idle connection is the one closed to make room.
    oldest.readUntilClosed(10s);
    EXPECT_TRUE(oldest.closed());
    younger.send(c.rest);
    // The younger one kept its place: completing its request still gets it answered.
    EXPECT_NE(younger.readResponse(10s).find("path /kept"), std::string::npos);
  }
}

// Every descriptor of this process whose socket has the port at one of its ends, or
// that is open on the file.
std::vector<int> descriptorsOf(int port, const std::string& file) {
  std::vector<int> found;
  // Lists this process's own descriptors, which also includes the one the iterator itself holds
  // open on the directory.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    std::error_code ec;
    // A descriptor closed meanwhile fails here and is skipped.
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec) continue;
    // Compared as strings, so a match needs the path spelled as the kernel reports it.
    if (target.string() == file) {
      found.push_back(fd);
      continue;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    // Skips anything that is not an IPv4 socket, since getsockname fails on other descriptors.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.ss_family != AF_INET) continue;
    // getsockname gives the local end only, so matches are sockets bound to the server's port, not
    // the test client's own socket.
    if (ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port) == port) found.push_back(fd);
  }
  return found;
}

TEST_F(HTTPServerTest, SocketsAndFilesAreCloseOnExec) {
  auto server = start();
  NROTestRawConnection connection(server->port());
  int small = 4096;
  setsockopt(connection.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  connection.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  // Waits until three match, with the body being sent and big_ open, so every such descriptor
  // exists when checked.
  ASSERT_TRUE(NROTestRunUntil([&] { return descriptorsOf(server->port(), big_).size() == 3; }));
  for (int fd : descriptorsOf(server->port(), big_)) {
    SCOPED_TRACE(fd);
    // FD_CLOEXEC set means the descriptor would not leak into a program this process runs.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
}

// Fills the descriptor table but for the spare ones, so that the server's accept() fails
// with EMFILE once a connection takes them.
class DescriptorExhaustion {
 public:
  explicit DescriptorExhaustion(size_t spare) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    // Lowers the soft limit to at most 512, never raising it, so filling the table takes few
    // opens.
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
    setrlimit(RLIMIT_NOFILE, &lowered);
    while (true) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      // open fails once the table is full, which ends the filling.
      if (fd < 0) break;
      held_.push_back(fd);
    }
    // Frees the spare descriptors; with one spare the test's client socket takes it and the
    // server's accept() then finds none.
    for (size_t i = 0; i < spare && !held_.empty(); ++i) {
      ::close(held_.back());
      held_.pop_back();
    }
  }
  // Closes the held descriptors before restoring the saved limit.
  ~DescriptorExhaustion() {
    for (int fd : held_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

TEST_F(HTTPServerTest, AcceptingWithoutFileHandlesBacksOff) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's type check probes memory through a pipe; with no descriptors left it takes a
  // sound object for a broken one while the server logs its failed accept.
  GTEST_SKIP() << "needs descriptors the sanitizer's own checks take";
#endif
  NROLogCapture log(false);
  auto server = start();
  // optional so the connection can be built inside the exhausted scope and still be used after it.
  std::optional<NROTestRawConnection> waiting;
  {
    DescriptorExhaustion exhaustion(1);
    // Takes the one spare descriptor, so the server's accept() for it fails with EMFILE.
    waiting.emplace(server->port());
    ASSERT_TRUE(waiting->connected());
    // A plain sleep: the main loop would want descriptors of its own now.
    std::this_thread::sleep_for(500ms);
    // Without a pause this is in the hundred thousands: one failed accept per loop turn.
    EXPECT_LT(server->failedAccepts(), 20u);
    // At least one failure proves that the exhaustion actually reached accept().
    EXPECT_GT(server->failedAccepts(), 0u);
  }
  // With the descriptors freed, the server accepts the connection waiting in the backlog and
  // answers it.
  waiting->send("GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(waiting->readResponse(3s).find("path /after"), std::string::npos);
}

}  // namespace
