// The request target of an HTTP request line, read the way browsers send it: "[", "]",
// "|", "^", a "%" that starts no escape and bytes above 0x7F are taken as the characters
// they stand for, as mainstream servers do. Only a target that is malformed even so
// (not origin-form or absolute-form, holding spaces or control bytes, a fragment) is
// refused. A plain function of text. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct NROHTTPTarget {
  std::string target;  // escaped where the client left characters unescaped
  std::string path;    // percent escapes decoded
  std::string query;   // still escaped, without "?"
};

std::optional<NROHTTPTarget> NROHTTPParseTarget(std::string_view target);
