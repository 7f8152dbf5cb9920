// Whether a URL is allowed by a list of origin entries from config.xml ("*", "https://
// *.example.com/app/*", "tel:*", a bare host ...). An entry "*" makes the list unlimited.
// Built once, then read-only; any thread.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/whitelist_pattern.h"
#include "platform/url.h"

class NROWhitelist {
 public:
  NROWhitelist() = default;
  explicit NROWhitelist(const std::vector<std::string>& entries);

  void addWhiteListEntry(const std::string& origin);
  // http, https, ftp and ftps always; others when named by an entry (or every scheme is).
  bool schemeIsAllowed(const std::string& scheme) const;
  // Logs the rejection line when logFailure is set and the URL is refused.
  bool URLIsAllowed(const NROURL& url, bool logFailure = true) const;
  std::string errorStringForURL(const NROURL& url) const;

  bool isUnlimited() const { return !whitelist_; }
  // The schemes entries named, or nothing when every scheme is permitted.
  const std::optional<std::set<std::string>>& permittedSchemes() const { return permittedSchemes_; }

 private:
  std::optional<std::vector<std::shared_ptr<NROWhitelistPattern>>> whitelist_{std::in_place};
  std::optional<std::set<std::string>> permittedSchemes_{std::in_place};
};
