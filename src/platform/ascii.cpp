/*
 * Lower-cases text and escapes markup. Pure-ASCII input takes the locale-free ASCII fold, and
 * anything else goes through GLib's UTF-8 lower-casing.
 */
#include "platform/ascii.h"

#include "platform/glib_ptr.h"

std::string NROLowercase(std::string_view text) {
  bool ascii = true;
  // A single byte at 0x80 or above makes the text non-ASCII and sends it to the Unicode mapping.
  for (unsigned char c : text)
    if (c >= 0x80) ascii = false;
  if (ascii) return NROASCIILowercase(text);
  // The length is passed explicitly, so GLib reads only the view's bytes and needs no terminating
  // NUL.
  return NROTakeGString(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
}

std::string NROEscapeMarkup(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}
