/*
 * Checks that NROMakeValidUTF8 swaps each byte outside a valid sequence for one U+FFFD and keeps
 * valid text and NUL bytes, and that NROBytesAsLatin1Text widens each byte.
 */
#include "platform/utf8_text.h"

#include <gtest/gtest.h>

TEST(UTF8TextTest, BadBytesBecomeOneReplacementEach) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"h\xC3\xA9llo", "h\xC3\xA9llo"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // an overlong "/"
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NROMakeValidUTF8(c.in), c.out);
    EXPECT_TRUE(NROIsValidUTF8(NROMakeValidUTF8(c.in)));
  }
}

TEST(UTF8TextTest, BytesAsLatin1KeepOneCharacterPerByte) {
  // 0x80 gives 0xC0|(0x80>>6) = C2 and 0x80|(0x80&0x3F) = 80; 0xFF gives C3 BF; 'A' and the NUL
  // stay one byte, so four bytes become six.
  EXPECT_EQ(NROBytesAsLatin1Text(std::string("A\x80\xFF\0", 4)), std::string("A\xC2\x80\xC3\xBF\0", 6));
}
