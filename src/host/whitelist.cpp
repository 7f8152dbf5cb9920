/*
 * Turns origin entries into NROWhitelistPattern objects and decides URLs against them.
 * addWhiteListEntry splits each entry with one regular expression into scheme, host, port and
 * path. It appends one pattern, or two for an entry without a scheme, and records any named scheme
 * in permittedSchemes_. An entry "*" drops both containers, which makes the list unlimited.
 * URLIsAllowed checks the scheme through schemeIsAllowed first, then tries the patterns in order.
 */
#include "host/whitelist.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/log.h"

namespace {
bool isAlwaysAllowedScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ftps";
}

const RE2& originExpression() {
  static const RE2 re("^((\\*|[A-Za-z-]+):/?/?)?(((\\*\\.)?[^*/:]+)|\\*)?(:(\\d+))?(/.*)?");
  return re;
}

std::optional<std::string> group(const re2::StringPiece& piece) {
  if (piece.data() == nullptr) return std::nullopt;
  return std::string(piece.data(), piece.size());
}
}  // namespace

NROWhitelist::NROWhitelist(const std::vector<std::string>& entries) {
  for (const auto& entry : entries) addWhiteListEntry(entry);
}

void NROWhitelist::addWhiteListEntry(const std::string& origin) {
  // Once the list is unlimited every later entry is ignored, so a "*" wins over the entries after
  // it.
  if (!whitelist_) return;
  if (origin == "*") {
    NROLog("Unlimited access to network resources");
    whitelist_.reset();
    permittedSchemes_.reset();
    return;
  }
  const RE2& re = originExpression();
  re2::StringPiece groups[9];
  if (!re.Match(origin, 0, origin.size(), RE2::ANCHOR_START, groups, 9)) return;
  std::optional<std::string> scheme = group(groups[2]);
  std::optional<std::string> host = group(groups[3]);
  std::optional<std::string> port = group(groups[7]);
  std::optional<std::string> path = group(groups[8]);
  if ((scheme == "file" || scheme == "content") && !host) host = "*";
  // An entry without a scheme, such as "host.test", covers http and https only and adds nothing to
  // permittedSchemes_.
  if (!scheme) {
    whitelist_->push_back(std::make_shared<NROWhitelistPattern>("http", host, port, path));
    whitelist_->push_back(std::make_shared<NROWhitelistPattern>("https", host, port, path));
  } else {
    whitelist_->push_back(std::make_shared<NROWhitelistPattern>(scheme, host, port, path));
  }
  // After a scheme "*" the set stays absent, so every scheme remains permitted for later entries.
  if (permittedSchemes_ && scheme) {
    if (*scheme == "*") {
      permittedSchemes_.reset();
    } else {
      permittedSchemes_->insert(*scheme);
    }
  }
}

bool NROWhitelist::schemeIsAllowed(const std::string& scheme) const {
  if (isAlwaysAllowedScheme(scheme)) return true;
  return !permittedSchemes_ || permittedSchemes_->contains(scheme);
}

bool NROWhitelist::URLIsAllowed(const NROURL& url, bool logFailure) const {
  if (!whitelist_) return true;
  std::string scheme = url.scheme();
  if (!schemeIsAllowed(scheme)) {
    if (logFailure) NROLog("{}", errorStringForURL(url));
    return false;
  }
  // The URL is rebuilt under the scheme "nro-default-scheme" with its host and path but no port,
  // and decided again without logging. That scheme is not always allowed, so the nested call goes
  // no deeper. It passes its scheme check only when an entry had scheme "*" or named that scheme.
  if (isAlwaysAllowedScheme(scheme)) {
    auto defaultForm = NROURL::URLWithString(
        fmt::format("{}://{}{}", "nro-default-scheme", url.host().value_or(""), NROURL::percentEscape(url.path())));
    if (defaultForm && URLIsAllowed(*defaultForm, false)) return true;
  }
  for (const auto& pattern : *whitelist_) {
    if (pattern->matches(url)) return true;
  }
  if (logFailure) NROLog("{}", errorStringForURL(url));
  return false;
}

std::string NROWhitelist::errorStringForURL(const NROURL& url) const {
  return fmt::format("ERROR whitelist rejection: url='{}'", url.absoluteString());
}
