// The Range request header of HTTP byte ranges, parsed against a file's size. A plain
// function of text, so the parser can be fed anything. Any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct NROHTTPByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  uint64_t length() const { return last - first + 1; }
};

struct NROHTTPRangeRequest {
  enum class Kind {
    kIgnored,        // no usable "bytes=" header: answer the whole representation
    kUnsatisfiable,  // well-formed, but no range overlaps the size: 416
    kRanges,         // the satisfiable ranges, in the order asked, clipped to the size
  };
  Kind kind = Kind::kIgnored;
  std::vector<NROHTTPByteRange> ranges;
};

// At most this many ranges are taken from one header; a longer list is ignored (a client
// may not make the server cut a file into thousands of parts).
inline constexpr size_t kNROHTTPMaxRanges = 16;

// maxRanges: the longest list taken; a longer one is ignored.
NROHTTPRangeRequest NROHTTPParseRange(std::string_view header, uint64_t size, size_t maxRanges = kNROHTTPMaxRanges);
