#include "platform/ascii.h"

#include "platform/glib_ptr.h"

std::string NROLowercase(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) ascii = false;
  if (ascii) return NROASCIILowercase(text);
  return NROTakeGString(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
}
