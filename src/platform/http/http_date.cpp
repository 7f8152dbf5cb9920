#include "platform/http/http_date.h"

#include <fmt/format.h>

#include <optional>

namespace {

std::string format(std::time_t time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&time, &tm);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string NROHTTPDate(std::time_t time) {
  // A server asks for the same few times over and over (now, and the modification time
  // of the file it serves most), so each thread keeps its last two answers.
  struct Entry {
    std::optional<std::time_t> time;
    std::string text;
  };
  thread_local Entry recent[2];
  thread_local unsigned next = 0;
  for (const auto& entry : recent) {
    if (entry.time == time) return entry.text;
  }
  Entry& slot = recent[next++ % 2];
  slot.time = time;
  slot.text = format(time);
  return slot.text;
}
