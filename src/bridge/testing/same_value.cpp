/*
 * Compares JSON values more strictly than ==: types must match at every level, arrays element by
 * element, objects key by key in iteration order, and floating-point numbers bit for bit. So
 * integer 1 and 1.0 differ, and so do 0.0 and -0.0. The optional and command-list overloads build
 * on this comparison, and NRODescribeCommands renders a command list as text for failure messages.
 */
#include "bridge/testing/same_value.h"

#include <cstring>

using nlohmann::json;

bool NROSameValue(const json& a, const json& b) {
  // type() separates signed, unsigned and floating-point numbers, so equal values of different
  // number kinds differ here.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!NROSameValue(a[i], b[i])) return false;
      }
      return true;
    }
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      // Both objects iterate in sorted key order, so with equal sizes walking them side by side
      // pairs up the same keys.
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !NROSameValue(ia.value(), ib.value())) return false;
      }
      return true;
    }
    case json::value_t::number_float: {
      double x = a.get<double>(), y = b.get<double>();
      // Bitwise comparison tells 0.0 from -0.0 and treats a NaN as equal to a NaN with the same
      // bits.
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
      // Scalars of one kind, and byte buffers (bytes and subtype), compare exactly.
      return a == b;
  }
}

bool NROSameValue(const std::optional<json>& a, const std::optional<json>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Two absent values are the same.
  return !a || NROSameValue(*a, *b);
}

bool NROSameCommands(const std::optional<std::vector<NROInvokedUrlCommand>>& a,
                     const std::optional<std::vector<NROInvokedUrlCommand>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i) {
    const auto& x = (*a)[i];
    const auto& y = (*b)[i];
    // Each optional field matches only when both are absent or both hold equal text.
    if (x.callbackId() != y.callbackId() || x.className() != y.className() || x.methodName() != y.methodName() ||
        !NROSameValue(x.arguments(), y.arguments())) {
      return false;
    }
  }
  return true;
}

std::string NRODescribeCommands(const std::optional<std::vector<NROInvokedUrlCommand>>& commands) {
  // A refused list reads "(refused)", unlike an empty list, which reads "[]".
  if (!commands) return "(refused)";
  json out = json::array();
  for (const auto& c : *commands) {
    auto field = [](const std::optional<std::string>& s) { return s ? json(*s) : json("(absent)"); };
    out.push_back({field(c.callbackId()), field(c.className()), field(c.methodName()), c.arguments()});
  }
  // Compact output, with invalid UTF-8 replaced instead of throwing.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}
