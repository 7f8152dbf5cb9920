#include "platform/utf8_text.h"

#include <glib.h>

namespace {
// The length of the valid sequence starting at i, or 0.
size_t sequenceLength(std::string_view s, size_t i) {
  const char* end = nullptr;
  size_t max = std::min<size_t>(4, s.size() - i);
  // g_utf8_validate stops at the first invalid byte; a sequence is valid when it gets past i.
  g_utf8_validate(s.data() + i, static_cast<gssize>(max), &end);
  size_t valid = static_cast<size_t>(end - (s.data() + i));
  if (valid == 0) return 0;
  gunichar c = g_utf8_get_char(s.data() + i);
  return static_cast<size_t>(g_unichar_to_utf8(c, nullptr));
}
}  // namespace

bool NROIsValidUTF8(std::string_view bytes) {
  // GLib refuses NUL bytes, which are valid UTF-8 (JSON carries them as \u0000): check the
  // text between them.
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t nul = bytes.find('\0', start);
    size_t end = nul == std::string_view::npos ? bytes.size() : nul;
    if (!g_utf8_validate_len(bytes.data() + start, end - start, nullptr)) return false;
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return true;
}

std::string NROMakeValidUTF8(std::string_view bytes) {
  if (NROIsValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    size_t n = sequenceLength(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string NROBytesAsLatin1Text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}
