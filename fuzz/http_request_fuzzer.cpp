// Raw bytes from a local program to the embedded HTTP server: the request line and its
// target, the headers (Range among them), and whatever follows. Any local program can
// connect, so every input must get an answer or a closed connection, never a crash, a
// leak or a hang. The route maps the decoded path onto a folder and answers with the
// file's requested range, as the content server's routes do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engines/webkit/local_web_server.h"
#include "engines/webkit/served_path.h"
#include "platform/log.h"
#include "platform/main_queue.h"

namespace {

struct Server {
  std::string folder;
  std::shared_ptr<NROLocalWebServer> server = NROLocalWebServer::make();

  Server() {
    NROLogSetQuiet(true);
    NROMainQueue::main();  // this thread is the main thread
    folder = std::filesystem::temp_directory_path() / ("nerovo-http-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder + "/sub");
    std::ofstream(folder + "/index.html") << "<p>hello</p>";
    std::ofstream(folder + "/sub/data.bin") << std::string(100, 'x');
    std::ofstream(folder + "/empty.txt");
    server->addHandler([](const NROHTTPRequest& r) { return r.method == "GET"; },
                       [this](const NROHTTPRequest& r) {
                         auto path = NROServedPath::resolve(folder, r.path);
                         auto file = path ? NROHTTPResponse::fileForRange(*path, r) : std::nullopt;
                         return file ? *file : NROHTTPResponse::withStatus(404);
                       });
    NROLocalWebServer::Options options;
    options.port = 0;
    options.serverName = "Fuzz";
    options.automaticallySuspendInBackground = false;
    if (!server->start(options)) __builtin_trap();
  }
  ~Server() {
    server->stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

// Sends the bytes, ends the sending side and reads until the server closes.
void exchange(int port, const uint8_t* data, size_t size) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    size_t sent = 0;
    while (sent < size) {
      ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the server may answer and close before it has read everything
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server server;
  exchange(server.server->port(), data, size);
  // The server posts its connection notifications to the main thread.
  NROMainQueue::main().drain();
  return 0;
}
