// A URL value on Boost.URL with the few operations the host needs: parsing (absolute URLs
// and relative references), file URLs of paths, resolving a reference against a base, the
// parts the whitelist compares, and percent-escaping of text for a URL. Immutable; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class NROURL {
 public:
  // Nothing when the text is not a URL or a relative reference (RFC 3986).
  static std::optional<NROURL> URLWithString(std::string_view text);
  // The file URL of an absolute path; characters that may not stand in a path are escaped.
  static NROURL fileURLWithPath(std::string_view path);
  // Escapes every byte except letters, digits and -._~!$'()*,;:@/ so that the text can
  // stand in a path or a query value without changing the URL's structure. UTF-8 in.
  static std::string percentEscape(std::string_view text);
  // Escapes every byte except letters, digits and -._~, so that the text stands as one path
  // segment (a file name in a link) whatever it holds.
  static std::string percentEscapeSegment(std::string_view text);
  // Decodes %XX escapes; a "%" that does not start one is kept as it is.
  static std::string percentDecode(std::string_view text);
  // Escapes what browsers leave unescaped after the authority ("[", "]", "|", "^", a "%"
  // that does not start an escape, bytes above 0x7F and the like), so that the text parses
  // as the URL the browser meant. Spaces and control bytes are left alone: a text holding
  // them stays unparsable.
  static std::string escapeAsBrowsersMean(std::string_view text);
  // URLWithString() of escapeAsBrowsersMean(text): a URL as a web view hands it over.
  static std::optional<NROURL> URLWithBrowserString(std::string_view text);

  // The reference resolved against this URL; nothing when it is not a reference.
  std::optional<NROURL> resolve(std::string_view reference) const;

  const std::string& absoluteString() const { return text_; }
  // Lower-cased scheme; empty for a relative reference.
  std::string scheme() const;
  // The host (percent-decoded); nothing when the URL has no authority or an empty host.
  std::optional<std::string> host() const;
  // The explicit port, if any.
  std::optional<uint16_t> port() const;
  // The path, percent-decoded.
  std::string path() const;
  bool isFileURL() const { return scheme() == "file"; }

  bool operator==(const NROURL& other) const { return text_ == other.text_; }

 private:
  explicit NROURL(std::string text) : text_(std::move(text)) {}
  std::string text_;
};
