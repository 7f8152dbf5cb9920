// An owned file descriptor, closed when its holder goes. Any thread; not shared.
#pragma once

#include <unistd.h>

#include <utility>

class NROUniqueFd {
 public:
  NROUniqueFd() = default;
  explicit NROUniqueFd(int fd) : fd_(fd) {}
  ~NROUniqueFd() { reset(); }
  NROUniqueFd(NROUniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  NROUniqueFd& operator=(NROUniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  NROUniqueFd(const NROUniqueFd&) = delete;
  NROUniqueFd& operator=(const NROUniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; the close's own result (0 or -1 with errno), for writers that must know.
  int reset() {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};
