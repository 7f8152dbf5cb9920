/*
 * Splits an HTTP request target into path and query after escaping the characters browsers leave
 * raw, refusing an empty target or one holding spaces, control bytes or DEL. A target starting
 * with "/" must parse as origin-form; any other must be an absolute URI with an authority, whose
 * empty path becomes "/".
 */
#include "platform/http/http_target.h"

#include <boost/url/parse.hpp>

#include "platform/url.h"

std::optional<NROHTTPTarget> NROHTTPParseTarget(std::string_view target) {
  if (target.empty()) return std::nullopt;
  for (char c : target) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return std::nullopt;
  }
  NROHTTPTarget result;
  result.target = NROURL::escapeAsBrowsersMean(target);
  if (result.target.front() == '/') {
    auto origin = boost::urls::parse_origin_form(result.target);
    if (!origin) return std::nullopt;
    result.path = origin->path();
    result.query = std::string(origin->encoded_query());
    return result;
  }
  auto absolute = boost::urls::parse_absolute_uri(result.target);
  if (!absolute || !absolute->has_authority()) return std::nullopt;
  result.path = absolute->path();
  if (result.path.empty()) result.path = "/";
  result.query = std::string(absolute->encoded_query());
  return result;
}
