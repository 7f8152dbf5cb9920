/*
 * Compiles the parts of one origin entry into RE2 expressions and matches URLs against them. The
 * constructor turns each present part that is not an any-value into an expression via
 * regexFromPattern. matches then requires every compiled part to match the URL fully, so an absent
 * part accepts anything.
 */
#include "host/whitelist_pattern.h"

#include <fmt/format.h>

namespace {
std::unique_ptr<RE2> compile(const std::string& expression, bool caseSensitive) {
  RE2::Options options;
  options.set_case_sensitive(caseSensitive);
  options.set_log_errors(false);
  return std::make_unique<RE2>(expression, options);
}

// A pattern that failed to compile matches nothing, like an entry that makes no sense.
bool fullMatch(const RE2& re, const std::string& text) { return re.ok() && RE2::FullMatch(text, re); }

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement is never rescanned.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}
}  // namespace

std::string NROWhitelistPattern::regexFromPattern(const std::string& pattern, bool allowWildcards) {
  std::string regex = RE2::QuoteMeta(pattern);
  if (allowWildcards) {
    replaceAll(regex, "\\*", ".*");
    const std::string trailing = "\\/.*";
    if (regex.size() >= trailing.size() && regex.ends_with(trailing)) {
      regex = fmt::format("{}(\\/.*)?", regex.substr(0, regex.size() - trailing.size()));
    }
  }
  return regex + "$";
}

NROWhitelistPattern::NROWhitelistPattern(const std::optional<std::string>& scheme,
                                         const std::optional<std::string>& host, const std::optional<std::string>& port,
                                         const std::optional<std::string>& path) {
  if (scheme && *scheme != "*") scheme_ = compile(regexFromPattern(*scheme, false), false);
  if (host && *host != "*") {
    if (host->starts_with("*.")) {
      // The optional prefix must end in a dot, so "*.example.com" matches "a.b.example.com" and
      // "example.com" but not "badexample.com".
      host_ = compile(fmt::format("([a-z0-9.-]*\\.)?{}", regexFromPattern(host->substr(2), false)), false);
    } else {
      host_ = compile(regexFromPattern(*host, false), false);
    }
  }
  if (port && *port != "*") {
    try {
      // A port too large for int64_t throws out_of_range and also takes the catch.
      port_ = std::stoll(*port);
    } catch (const std::exception&) {
      port_ = -1;  // never equal to a URL's port
    }
  }
  if (path && *path != "/*") path_ = compile(regexFromPattern(*path, true), true);
}

bool NROWhitelistPattern::matches(const NROURL& url) const {
  if (scheme_ && !fullMatch(*scheme_, url.scheme())) return false;
  if (host_) {
    auto host = url.host();
    if (!host || !fullMatch(*host_, *host)) return false;
  }
  if (port_) {
    auto port = url.port();
    // A URL without an explicit port fails a port pattern; no default port is assumed.
    if (!port || *port != *port_) return false;
  }
  if (path_ && !fullMatch(*path_, url.path())) return false;
  return true;
}
