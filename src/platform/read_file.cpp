#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::nullopt_t failed(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return std::nullopt;
}
}  // namespace

std::optional<std::string> NROReadFile(const std::string& path, std::string* error) {
  if (path.empty() || path.find('\0') != std::string::npos) return failed(error, std::strerror(ENOENT));
  // O_NONBLOCK: opening a FIFO must not wait for a writer before the type check below.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return failed(error, std::strerror(errno));
  // The type is taken from the opened descriptor, so the path cannot be swapped in between.
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return failed(error, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return failed(error, "not a regular file");
  std::string data;
  if (info.st_size > 0) data.reserve(static_cast<size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(error, std::strerror(errno));
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}
