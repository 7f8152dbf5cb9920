#include "platform/url.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

namespace urls = boost::urls;

namespace {
constexpr urls::grammar::lut_chars kEscapeKept = urls::unreserved_chars + urls::grammar::lut_chars("!$'()*,;:@/");
constexpr urls::grammar::lut_chars kPathKept = urls::unreserved_chars + urls::grammar::lut_chars("!$&'()*+,;=:@/");
}  // namespace

std::optional<NROURL> NROURL::URLWithString(std::string_view text) {
  auto parsed = urls::parse_uri_reference(text);
  if (!parsed) return std::nullopt;
  return NROURL(std::string(parsed->buffer()));
}

NROURL NROURL::fileURLWithPath(std::string_view path) { return NROURL("file://" + urls::encode(path, kPathKept)); }

std::string NROURL::percentEscape(std::string_view text) { return urls::encode(text, kEscapeKept); }

std::optional<NROURL> NROURL::resolve(std::string_view reference) const {
  auto base = urls::parse_uri(text_);
  auto ref = urls::parse_uri_reference(reference);
  if (!base || !ref) return std::nullopt;
  urls::url dest;
  if (!urls::resolve(*base, *ref, dest)) return std::nullopt;
  return NROURL(std::string(dest.buffer()));
}

std::string NROURL::scheme() const {
  auto u = urls::parse_uri_reference(text_);
  std::string s(u->scheme());
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<std::string> NROURL::host() const {
  auto u = urls::parse_uri_reference(text_);
  if (!u->has_authority()) return std::nullopt;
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
