// One compiled origin pattern of a whitelist: scheme, host, port and path, each either
// "any" or an anchored regular expression (RE2: linear time, so no URL can make matching
// slow). Immutable after construction; any thread.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/url.h"

class NROWhitelistPattern {
 public:
  // Each part may be absent; "*" (and "/*" for the path) means any. A host "*.D" matches
  // D and every subdomain of D. Scheme and host compare without regard to case.
  NROWhitelistPattern(const std::optional<std::string>& scheme, const std::optional<std::string>& host,
                      const std::optional<std::string>& port, const std::optional<std::string>& path);

  bool matches(const NROURL& url) const;

  // The text escaped to match literally; with wildcards every "*" matches anything and a
  // trailing "/*" also matches nothing at all; anchored at the end with "$".
  static std::string regexFromPattern(const std::string& pattern, bool allowWildcards);

 private:
  std::unique_ptr<RE2> scheme_;
  std::unique_ptr<RE2> host_;
  std::optional<int64_t> port_;
  std::unique_ptr<RE2> path_;
};
