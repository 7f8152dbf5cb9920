#include "plugins/sqlite/json_text_writer.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// What a byte asks of the escaper: 0 copy it, 1 escape it, 2 it opens a multi-byte
// sequence that must be checked, 3 it can never start a character.
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<size_t>(c)] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) table[static_cast<size_t>(c)] = 3;
  for (int c = 0xC2; c <= 0xF4; ++c) table[static_cast<size_t>(c)] = 2;
  return table;
}();

// The length of the strict UTF-8 sequence at p, or 0 when there is none.
size_t sequenceLength(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  size_t available = static_cast<size_t>(end - p);
  auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c < 0xE0) return available >= 2 && continuation(p[1]) ? 2 : 0;
  if (c < 0xF0) {
    if (available < 3 || !continuation(p[1]) || !continuation(p[2])) return 0;
    // E0 followed by less than A0 is an overlong form; ED followed by A0 or more a surrogate.
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] >= 0xA0) return 0;
    return 3;
  }
  if (available < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return 0;
  // F0 followed by less than 90 is overlong; F4 followed by 90 or more is above U+10FFFF.
  if (c == 0xF0 && p[1] < 0x90) return 0;
  if (c == 0xF4 && p[1] >= 0x90) return 0;
  return 4;
}

// The bridge's JSON writer spells these escapes this way; matching it keeps the text the
// page receives byte for byte what it was when rows were written from a value tree.
void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"", 2);
      return;
    case '\\':
      out.append("\\\\", 2);
      return;
    case '\b':
      out.append("\\b", 2);
      return;
    case '\f':
      out.append("\\f", 2);
      return;
    case '\n':
      out.append("\\n", 2);
      return;
    case '\r':
      out.append("\\r", 2);
      return;
    case '\t':
      out.append("\\t", 2);
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, sizeof u);
    }
  }
}

}  // namespace

bool NROJSONTextWriter::appendString(std::string& out, std::string_view utf8) {
  const size_t start = out.size();
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  const auto* run = p;
  out.push_back('"');
  while (p < end) {
    switch (kByteClass[*p]) {
      case 0:
        ++p;
        break;
      case 1:
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        appendEscape(out, *p);
        run = ++p;
        break;
      case 2:
        if (size_t n = sequenceLength(p, end)) {
          p += n;
          break;
        }
        [[fallthrough]];
      default:
        out.resize(start);
        return false;
    }
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
  out.push_back('"');
  return true;
}

void NROJSONTextWriter::appendInteger(std::string& out, int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<size_t>(end - buffer));
}

void NROJSONTextWriter::appendDouble(std::string& out, double value) {
  // JSON has no infinities; the bridge's writer sends them as null.
  if (!std::isfinite(value)) {
    out.append("null", 4);
    return;
  }
  char buffer[40];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer - 2, value);
  if (!std::memchr(buffer, '.', static_cast<size_t>(end - buffer)) &&
      !std::memchr(buffer, 'e', static_cast<size_t>(end - buffer))) {
    *end++ = '.';
    *end++ = '0';
  }
  out.append(buffer, static_cast<size_t>(end - buffer));
}

std::string NROJSONTextWriter::unwritableReason(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
  return "unwritable text";
}

void NROJSONTextWriter::string(std::string_view utf8) {
  if (appendString(text_, utf8)) return;
  setUnwritable(utf8);
  // A placeholder keeps the text well formed; it is never sent.
  text_.append("null", 4);
}

void NROJSONTextWriter::setUnwritable(std::string_view text) {
  if (!failure_) failure_ = unwritableReason(text);
}

void NROJSONTextWriter::rewind(const Mark& mark) {
  text_.resize(mark.size);
  if (!mark.failed) failure_.reset();
}

std::string NROJSONTextWriter::takeText() {
  // The bridge copies the text twice on its way into the callback script; a buffer left at
  // up to twice its length by growth would make the peak four times the message.
  if (text_.capacity() - text_.size() > text_.size() / 8) text_.shrink_to_fit();
  std::string out = std::move(text_);
  text_.clear();
  failure_.reset();
  return out;
}
