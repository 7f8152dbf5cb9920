/*
 * Routes every log line through one process-wide state. Each live NROLogCapture gets its own
 * tagged copy, recorded under the mutex. The line then goes to stderr with a timestamp to the
 * millisecond, unless quiet is set or some capture asked not to echo. Captures register in their
 * constructor and, in the destructor, remove themselves and their lines. lines() returns only
 * entries tagged with the asking capture, which is how nested captures each see their own
 * lifetime.
 */
#include "platform/log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/chrono.h>

namespace {

struct CaptureState {
  std::mutex mutex;
  std::vector<NROLogCapture*> captures;
  // One entry per capture per line: a line logged while two captures live is stored twice, once
  // for each.
  std::vector<std::pair<NROLogCapture*, std::string>> lines;
  bool quiet = false;
};

CaptureState& state() {
  static auto* s = new CaptureState;  // never destroyed: threads may log during exit
  return *s;
}

}  // namespace

void NROLogSetQuiet(bool quiet) {
  std::lock_guard lock(state().mutex);
  state().quiet = quiet;
}

void NROLogLine(std::string_view line) {
  auto& s = state();
  bool toStderr;
  {
    std::lock_guard lock(s.mutex);
    toStderr = !s.quiet;
    for (auto* c : s.captures) {
      s.lines.emplace_back(c, std::string(line));
      // A single capture made with alsoToStderr false silences stderr for every line while it
      // lives, including lines that other captures would echo.
      if (!c->alsoToStderr()) toStderr = false;
    }
  }
  // Formatting and writing happen after the lock is released, so a slow stderr does not hold up
  // other threads recording lines.
  if (!toStderr) return;
  auto now = std::chrono::system_clock::now();
  // Milliseconds past the whole second: 12345678 ms since the epoch gives 678, printed as ".678"
  // after the seconds. The seconds field is floored so it never rounds up.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::string out =
      fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03d} {}\n", std::chrono::floor<std::chrono::seconds>(now), ms.count(), line);
  std::fwrite(out.data(), 1, out.size(), stderr);
}

void NROFatalLine(std::string_view line) {
  NROLogLine(line);
  // Flushes so the line is out before abort, which need not flush stdio buffers.
  std::fflush(stderr);
  std::abort();
}

NROLogCapture::NROLogCapture(bool alsoToStderr) : alsoToStderr_(alsoToStderr) {
  std::lock_guard lock(state().mutex);
  state().captures.push_back(this);
}

NROLogCapture::~NROLogCapture() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::erase(s.captures, this);
  // Removes this capture's lines too, so the shared list keeps nothing that no capture can read
  // back.
  std::erase_if(s.lines, [this](const auto& p) { return p.first == this; });
}

std::vector<std::string> NROLogCapture::lines() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<std::string> out;
  for (const auto& [c, l] : s.lines)
    if (c == this) out.push_back(l);
  return out;
}

bool NROLogCapture::contains(std::string_view text) const { return count(text) > 0; }

size_t NROLogCapture::count(std::string_view text) const {
  // Works on a copy, so the substring matching runs without holding the mutex.
  auto all = lines();
  return static_cast<size_t>(
      std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

void NROLogCapture::clear() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.lines, [this](const auto& p) { return p.first == this; });
}
