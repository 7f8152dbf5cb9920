// The LAN file server against nginx serving the same folder on loopback, both driven by
// wrk for 10 s each with 2 threads and 32 connections: a 1 KiB file (requests/s) and a
// 10 MiB file (bytes/s). nginx (Debian's nginx-light) is started by the benchmark on a free
// port with a generated configuration, one worker process (the file server answers on one
// thread), sendfile on and access logging off, and stopped afterwards. Prints figures; it
// never fails on a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "platform/log.h"
#include "platform/main_queue.h"
#include "plugins/httpd/httpd_file_handler.h"

// The process environment handed to posix_spawnp for nginx.
extern char** environ;

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Port and address in network byte order, as sockaddr_in requires.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Binds to port 0 so the kernel picks an unused loopback port, reads it back with getsockname,
// then closes the socket so nginx can bind it.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t size = sizeof(a);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Opens and closes one connection; polled to learn when nginx is listening.
bool canConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

struct Figures {
  double requestsPerSecond = 0;
  double bytesPerSecond = 0;
};

// wrk prints transfer rates with binary prefixes: "1.50MB" becomes 1.5 × 1,048,576 = 1,572,864
// bytes/s; a plain "B" unit is returned unchanged.
double scaled(const std::string& number, const std::string& unit) {
  double value = std::stod(number);
  if (unit.starts_with("K")) return value * 1024;
  if (unit.starts_with("M")) return value * 1024 * 1024;
  if (unit.starts_with("G")) return value * 1024 * 1024 * 1024;
  return value;
}

std::optional<Figures> runWrk(int port, const std::string& file) {
  // stderr is merged into the pipe so wrk's errors are in the captured output when it fails.
  std::string command = fmt::format("wrk -t2 -c32 -d10s http://127.0.0.1:{}/{} 2>&1", port, file);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
  if (::pclose(pipe) != 0) {
    std::fprintf(stderr, "wrk failed:\n%s\n", output.c_str());
    return std::nullopt;
  }
  std::smatch requests, transfer;
  // Both figures must be present; otherwise the whole output is printed and no figures are
  // returned.
  if (!std::regex_search(output, requests, std::regex("Requests/sec:\\s+([0-9.]+)")) ||
      !std::regex_search(output, transfer, std::regex("Transfer/sec:\\s+([0-9.]+)([KMG]?B)"))) {
    std::fprintf(stderr, "wrk said:\n%s\n", output.c_str());
    return std::nullopt;
  }
  // Errors are reported but the figures are still returned, so a run with failed requests still
  // prints a row.
  if (output.find("Non-2xx") != std::string::npos || output.find("Socket errors") != std::string::npos) {
    std::fprintf(stderr, "note: wrk saw errors against port %d:\n%s\n", port, output.c_str());
  }
  return Figures{std::stod(requests[1]), scaled(transfer[1], transfer[2])};
}

class Nginx {
 public:
  // The generated configuration keeps nginx in the foreground with no master process, so the
  // spawned pid is the serving worker and SIGTERM plus waitpid on it stop everything; doubled
  // braces are literal braces for fmt, {0} is the work folder, {1} the port and {2} the served
  // folder.
  Nginx(const std::string& folder, const std::string& work, int port) {
    std::filesystem::create_directories(work + "/tmp");
    std::ofstream(work + "/nginx.conf") << fmt::format(R"(daemon off;
master_process off;
worker_processes 1;
pid {0}/nginx.pid;
error_log {0}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  default_type application/octet-stream;
  client_body_temp_path {0}/tmp;
  proxy_temp_path {0}/tmp;
  fastcgi_temp_path {0}/tmp;
  uwsgi_temp_path {0}/tmp;
  scgi_temp_path {0}/tmp;
  server {{
    listen 127.0.0.1:{1};
    root {2};
  }}
}}
)",
                                                       work, port, folder);
    std::string conf = work + "/nginx.conf";
    const char* binary = std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    char* argv[] = {const_cast<char*>(binary),
                    const_cast<char*>("-p"),
                    const_cast<char*>(work.c_str()),
                    const_cast<char*>("-c"),
                    conf.data(),
                    nullptr};
    // A failed spawn leaves pid_ at -1, which started() and the destructor check.
    if (posix_spawnp(&pid_, binary, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Nginx() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // True once the spawn succeeded; it says nothing of whether nginx is listening yet, hence the
  // polling in main.
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Ratios are ours over nginx, so 1.00 means equal; bytes/s are shown as MiB/s by dividing by
// 1024².
void print(const char* what, const Figures& ours, const Figures& nginx) {
  std::printf(
      "%-10s file server %10.0f req/s %8.1f MiB/s | nginx %10.0f req/s %8.1f MiB/s | ratio req %.2f bytes %.2f\n", what,
      ours.requestsPerSecond, ours.bytesPerSecond / (1024 * 1024), nginx.requestsPerSecond,
      nginx.bytesPerSecond / (1024 * 1024), ours.requestsPerSecond / nginx.requestsPerSecond,
      ours.bytesPerSecond / nginx.bytesPerSecond);
}

}  // namespace

int main() {
  NROMainQueue::main();
  NROLogSetQuiet(true);
  std::string work = std::filesystem::temp_directory_path() / fmt::format("nerovo-httpd-bench-{}", getpid());
  std::string folder = work + "/site";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/1k.bin") << std::string(1024, 'k');
  std::ofstream(folder + "/10m.bin") << std::string(10 * 1024 * 1024, 'm');

  auto server = NROHTTPServer::make(NROHttpdFileHandler::make(folder));
  // Port 0 lets the server pick its own port, read back later through server->port().
  if (!server->start(NROHttpdFileHandler::serverOptions("127.0.0.1", 0))) {
    std::fprintf(stderr, "the file server did not start: %s\n", server->startError().c_str());
    return 1;
  }
  int nginxPort = freePort();
  Nginx nginx(folder, work + "/nginx", nginxPort);
  // Polls every 50 ms for up to 10 s; the check after the loop decides whether nginx came up.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (nginx.started() && !canConnect(nginxPort) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!nginx.started() || !canConnect(nginxPort)) {
    std::fprintf(stderr, "nginx did not start (scripts/deps installs nginx-light)\n");
    return 1;
  }
  std::printf("wrk -t2 -c32 -d10s against the file server (port %d) and nginx (port %d, one worker)\n", server->port(),
              nginxPort);
  // For each file our server is driven first and nginx right after, one wrk run at a time.
  for (auto [name, file] : {std::pair<const char*, const char*>{"1 KiB", "1k.bin"}, {"10 MiB", "10m.bin"}}) {
    auto ours = runWrk(server->port(), file);
    auto theirs = runWrk(nginxPort, file);
    // Leaves without stopping the server or removing the work folder; the Nginx destructor still
    // stops nginx.
    if (!ours || !theirs) return 1;
    print(name, *ours, *theirs);
  }
  std::printf("targets: 1 KiB requests/s at least 0.80 of nginx's; 10 MiB bytes/s at least 0.90 of nginx's\n");
  server->stop();
  std::filesystem::remove_all(work);
  return 0;
}
