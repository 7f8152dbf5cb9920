/*
 * Checks NROHTTPParseTarget against a table: targets as browsers send them, with raw brackets,
 * pipes, carets, stray percent signs or UTF-8 bytes, must parse with the path decoded and the
 * query re-escaped, while empty, "*", relative, authority-only, whitespace, DEL, fragment and
 * scheme-without-authority targets are refused.
 */
#include "platform/http/http_target.h"

#include <gtest/gtest.h>

namespace {

TEST(HTTPTarget, ReadsTargetsAsBrowsersSendThem) {
  struct Case {
    std::string target;
    std::optional<std::string> path;  // nothing: refused
    std::string query;
  };
  // "/nul%00x" decodes to a path holding a NUL, so its expected value is built with an explicit
  // length of 6 rather than from a C string that would stop at the NUL.
  const Case cases[] = {
      {"/", "/", ""},
      {"/a%20b/c.txt?x=1", "/a b/c.txt", "x=1"},
      {"/a.txt?x=[1]", "/a.txt", "x=%5B1%5D"},
      {"/a.txt?ids=1|2", "/a.txt", "ids=1%7C2"},
      {"/img[1].txt", "/img[1].txt", ""},
      {"/up^.txt", "/up^.txt", ""},
      {"/zz%zz.txt", "/zz%zz.txt", ""},
      {"/end%", "/end%", ""},
      {"/half%4", "/half%4", ""},
      {"/caf\xc3\xa9", "/caf\xc3\xa9", ""},
      {"/nul%00x", std::string("/nul\0x", 6), ""},
      {"http://localhost:8080/a[1]?q", "/a[1]", "q"},
      {"http://localhost:8080", "/", ""},
      {"http://[::1]:8080/x", "/x", ""},
      // Truly malformed.
      {"", std::nullopt, ""},
      {"*", std::nullopt, ""},
      {"a.txt", std::nullopt, ""},
      {"localhost:8080", std::nullopt, ""},
      {"/a b", std::nullopt, ""},
      {"/a\tb", std::nullopt, ""},
      {"/a\x7f", std::nullopt, ""},
      {"/a#frag", std::nullopt, ""},
      {"http:/a", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto parsed = NROHTTPParseTarget(c.target);
    // ASSERT, since the path and query are compared only when a result exists.
    ASSERT_EQ(parsed.has_value(), c.path.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->path, *c.path);
    EXPECT_EQ(parsed->query, c.query);
  }
}

}  // namespace
