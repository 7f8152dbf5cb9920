/*
 * Table-driven check of NROHTTPParseRange: each case pairs a header and a size with the kind and
 * the clipped ranges expected. It covers case-insensitive units, suffix and open ranges, empty
 * list elements, dropped parts, sizes of 0, overflowing numbers and a list one item too long.
 */
#include "platform/http/http_range.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kind = NROHTTPRangeRequest::Kind;

TEST(HTTPRange, ParsesRangeHeadersAgainstTheSize) {
  struct Case {
    std::string header;
    uint64_t size;
    Kind kind;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  };
  const std::string tooMany = "bytes=" + [] {
    std::string list;
    // The items run from "0-0" to "16-16" with a trailing comma. The empty element after it is not
    // counted, so the list is exactly one item past the limit.
    for (size_t i = 0; i <= kNROHTTPMaxRanges; ++i) list += std::to_string(i) + "-" + std::to_string(i) + ",";
    return list;
  }();
  const Case cases[] = {
      {"bytes=0-9", 20, Kind::kRanges, {{0, 9}}},
      {"BYTES=0-9", 20, Kind::kRanges, {{0, 9}}},
      {"bytes=15-", 20, Kind::kRanges, {{15, 19}}},
      {"bytes=-3", 20, Kind::kRanges, {{17, 19}}},
      {"bytes=-50", 20, Kind::kRanges, {{0, 19}}},
      {"bytes=18-100", 20, Kind::kRanges, {{18, 19}}},
      {"bytes=0-1, 4-5", 20, Kind::kRanges, {{0, 1}, {4, 5}}},
      {"bytes=0-1,,4-5,", 20, Kind::kRanges, {{0, 1}, {4, 5}}},
      // Unsatisfiable parts drop out; only when none is left is the whole unsatisfiable.
      {"bytes=0-1,30-40", 20, Kind::kRanges, {{0, 1}}},
      {"bytes=20-", 20, Kind::kUnsatisfiable, {}},
      {"bytes=-0", 20, Kind::kUnsatisfiable, {}},
      {"bytes=0-", 0, Kind::kUnsatisfiable, {}},
      {"bytes=-5", 0, Kind::kUnsatisfiable, {}},
      {"bytes=18446744073709551615-", 20, Kind::kUnsatisfiable, {}},
      // Anything not well-formed is ignored, as HTTP asks.
      {"bytes=5-2", 20, Kind::kIgnored, {}},
      {"items=0-1", 20, Kind::kIgnored, {}},
      {"bytes=", 20, Kind::kIgnored, {}},
      {"bytes=,", 20, Kind::kIgnored, {}},
      {"bytes=a-b", 20, Kind::kIgnored, {}},
      {"bytes=1", 20, Kind::kIgnored, {}},
      {"bytes=--1", 20, Kind::kIgnored, {}},
      {"bytes=0-1,x", 20, Kind::kIgnored, {}},
      {"bytes=+1-2", 20, Kind::kIgnored, {}},
      {"bytes=18446744073709551616-", 20, Kind::kIgnored, {}},
      {"", 20, Kind::kIgnored, {}},
      {tooMany, 100, Kind::kIgnored, {}},
  };
  for (const auto& c : cases) {
    // Failures are labelled with the header, so a row of the table can be told apart.
    SCOPED_TRACE(c.header);
    auto parsed = NROHTTPParseRange(c.header, c.size);
    EXPECT_EQ(parsed.kind, c.kind);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    // NROHTTPByteRange defines no equality, so the ranges are compared as pairs.
    for (const auto& r : parsed.ranges) ranges.emplace_back(r.first, r.last);
    EXPECT_EQ(ranges, c.ranges);
  }
}

}  // namespace
