/*
 * Wraps Boost.URL parsing, resolution and percent-encoding in NROURL, a value that stores only the
 * URL text. Each accessor parses that stored text again and reads one part of it.
 * escapeAsBrowsersMean sits in front of URLWithString for text from a web view, and percentDecode
 * also relies on it to turn stray "%" signs into valid escapes.
 */
#include "platform/url.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

#include <fmt/format.h>

#include "platform/ascii.h"

#include <cctype>

namespace urls = boost::urls;

namespace {
// Unreserved characters plus "!$'()*,;:@/" are kept, so "&", "+", "=", "#", "?" and "%" are
// escaped and a query value cannot split its pair; for example "&" becomes "%26".
constexpr urls::grammar::lut_chars kEscapeKept = urls::unreserved_chars + urls::grammar::lut_chars("!$'()*,;:@/");
// A path may hold "&", "+" and "=" literally, so only characters outside this set (a space, for
// instance) are escaped.
constexpr urls::grammar::lut_chars kPathKept = urls::unreserved_chars + urls::grammar::lut_chars("!$&'()*+,;=:@/");
}  // namespace

std::optional<NROURL> NROURL::URLWithString(std::string_view text) {
  // Accepts absolute URLs and relative references alike, and buffer() keeps the text exactly as
  // given, which the tests check through absoluteString().
  auto parsed = urls::parse_uri_reference(text);
  if (!parsed) return std::nullopt;
  return NROURL(std::string(parsed->buffer()));
}

NROURL NROURL::fileURLWithPath(std::string_view path) { return NROURL("file://" + urls::encode(path, kPathKept)); }

std::string NROURL::percentEscape(std::string_view text) { return urls::encode(text, kEscapeKept); }

// "/" is escaped too, so "a b/c" becomes "a%20b%2Fc" and stays one segment.
std::string NROURL::percentEscapeSegment(std::string_view text) { return urls::encode(text, urls::unreserved_chars); }

std::string NROURL::percentDecode(std::string_view text) {
  // Boost.URL only decodes well-formed text, so stray "%"s are made escapes of themselves.
  std::string escaped = escapeAsBrowsersMean(text);
  auto view = urls::make_pct_string_view(escaped);
  // If validation still fails, the input is returned undecoded.
  if (!view) return std::string(text);
  return view->decode();
}

std::string NROURL::escapeAsBrowsersMean(std::string_view text) {
  // The authority keeps its own rules ("[" and "]" around an IPv6 host), so the escaping
  // starts at the first "/", "?" or "#" after it.
  size_t start = 0;
  if (size_t scheme = text.find("://");
      scheme != std::string_view::npos && text.substr(0, scheme).find_first_of("/?#") == std::string_view::npos) {
    start = text.find_first_of("/?#", scheme + 3);
    if (start == std::string_view::npos) start = text.size();
  }
  constexpr urls::grammar::lut_chars kLegal = urls::unreserved_chars + urls::grammar::lut_chars("!$&'()*+,;=:@/?#");
  auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out(text.substr(0, start));
  out.reserve(text.size() + 16);
  for (size_t i = start; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // An escape needs two hex digits, so a trailing "%4" fails this test and becomes "%254".
    bool escapeStarts = c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]);
    // Bytes up to 0x20 and 0x7F are kept on purpose, so a space still makes the result unparsable;
    // bytes above 0x7F fall through to escaping, so "é" becomes "%C3%A9".
    if (escapeStarts || kLegal(static_cast<char>(c)) || c <= 0x20 || c == 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::optional<NROURL> NROURL::URLWithBrowserString(std::string_view text) {
  return URLWithString(escapeAsBrowsersMean(text));
}

std::optional<NROURL> NROURL::resolve(std::string_view reference) const {
  // The base must be an absolute URI while the reference may be relative; "?a=1#top" keeps the
  // base path and replaces the query and fragment.
  auto base = urls::parse_uri(text_);
  auto ref = urls::parse_uri_reference(reference);
  if (!base || !ref) return std::nullopt;
  urls::url dest;
  if (!urls::resolve(*base, *ref, dest)) return std::nullopt;
  return NROURL(std::string(dest.buffer()));
}

std::string NROURL::scheme() const {
  auto u = urls::parse_uri_reference(text_);
  return NROASCIILowercase(u->scheme());
}

std::optional<std::string> NROURL::host() const {
  auto u = urls::parse_uri_reference(text_);
  if (!u->has_authority()) return std::nullopt;
  // host_address drops the brackets of an IPv6 literal: "[::1]" gives "::1".
  std::string h = u->host_address();
  if (h.empty()) return std::nullopt;
  return h;
}

std::optional<uint16_t> NROURL::port() const {
  auto u = urls::parse_uri_reference(text_);
  if (!u->has_port() || u->port().empty()) return std::nullopt;
  return u->port_number();
}

std::string NROURL::path() const { return urls::parse_uri_reference(text_)->path(); }
