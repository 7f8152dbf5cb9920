/*
 * Parses a Range header into byte ranges clipped to a size. The list after "bytes=" is split at
 * commas and each item is parsed alone. Any malformed item or an over-long list makes the whole
 * header ignored. Well-formed items outside the size are dropped, and the kind says whether any
 * range is left.
 */
#include "platform/http/http_range.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/ascii.h"

namespace {

// Only space and tab count as whitespace, as in HTTP.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> parseNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars accepts no sign for an unsigned type and reports overflow, so "+1", "--1" and
  // 18446744073709551616 all fail. The whole text must be consumed, so "1x" fails as well.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

struct RangeItem {
  // False by default: well-formed but outside the size, dropped by the caller.
  bool satisfiable = false;
  NROHTTPByteRange range;
};

// One range of the header; nothing when it is not well-formed.
std::optional<RangeItem> parseItem(std::string_view item, uint64_t size) {
  size_t dash = item.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view firstText = trim(item.substr(0, dash));
  std::string_view lastText = trim(item.substr(dash + 1));
  if (firstText.empty()) {
    auto suffix = parseNumber(lastText);
    if (!suffix) return std::nullopt;
    // "-0", or any suffix on an empty file, asks for nothing that exists.
    if (*suffix == 0 || size == 0) return RangeItem{};
    // "-50" on 20 bytes keeps length 20, giving 0-19.
    uint64_t length = std::min(*suffix, size);
    return RangeItem{true, {size - length, size - 1}};
  }
  auto first = parseNumber(firstText);
  if (!first) return std::nullopt;
  // Guards size - 1 from wrapping when the size is 0; such a range is then unsatisfiable below
  // anyway.
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    auto given = parseNumber(lastText);
    // "5-2" is malformed, not empty, so the whole header is ignored.
    if (!given || *given < *first) return std::nullopt;
    // "18-100" on 20 bytes is clipped to 18-19.
    last = std::min(*given, last);
  }
  // "20-" on 20 bytes starts past the end.
  if (*first >= size) return RangeItem{};
  return RangeItem{true, {*first, last}};
}

}  // namespace

NROHTTPRangeRequest NROHTTPParseRange(std::string_view header, uint64_t size, size_t maxRanges) {
  NROHTTPRangeRequest ignored;
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (!NROASCIIStartsWithIgnoringCase(header, kUnit)) return ignored;
  NROHTTPRangeRequest result;
  std::string_view rest = header.substr(kUnit.size());
  size_t items = 0;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = trim(rest.substr(0, comma));
    // A list may hold empty elements; they stand for nothing.
    if (!item.empty()) {
      // Only non-empty items count: with the default 16, the 17th item makes the whole header
      // ignored.
      if (++items > maxRanges) return ignored;
      auto parsed = parseItem(item, size);
      if (!parsed) return ignored;
      if (parsed->satisfiable) result.ranges.push_back(parsed->range);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // "bytes=" and "bytes=," hold no item, so they are ignored rather than unsatisfiable.
  if (items == 0) return ignored;
  result.kind = result.ranges.empty() ? NROHTTPRangeRequest::Kind::kUnsatisfiable : NROHTTPRangeRequest::Kind::kRanges;
  return result;
}
