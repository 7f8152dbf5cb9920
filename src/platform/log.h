// Logging for the whole host: one line per call to stderr, prefixed with a timestamp.
// Any thread may log. Tests capture lines with NROLogCapture instead of parsing stderr.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

// Writes one line (the text must not end in a newline; it is added). Any thread.
void NROLogLine(std::string_view line);

template <typename... Args>
void NROLog(fmt::format_string<Args...> format, Args&&... args) {
  NROLogLine(fmt::format(format, std::forward<Args>(args)...));
}

// Logs the text exactly and aborts the process. Used for programming errors in the
// application bundle or in a plug-in, where continuing would hide the fault.
[[noreturn]] void NROFatalLine(std::string_view line);

template <typename... Args>
[[noreturn]] void NROFatal(fmt::format_string<Args...> format, Args&&... args) {
  NROFatalLine(fmt::format(format, std::forward<Args>(args)...));
}

// While an instance lives, every logged line is also recorded in it. Instances nest;
// each sees the lines logged during its own lifetime. Any thread may log meanwhile.
class NROLogCapture {
 public:
  explicit NROLogCapture(bool alsoToStderr = true);
  ~NROLogCapture();
  NROLogCapture(const NROLogCapture&) = delete;
  NROLogCapture& operator=(const NROLogCapture&) = delete;

  std::vector<std::string> lines() const;
  // True when some line contains the text.
  bool contains(std::string_view text) const;
  // How many lines contain the text.
  size_t count(std::string_view text) const;
  void clear();

  bool alsoToStderr() const { return alsoToStderr_; }

 private:
  bool alsoToStderr_;
};

// Set to silence stderr entirely (benchmarks); captures still record.
void NROLogSetQuiet(bool quiet);
