#include "platform/ascii.h"

#include <gtest/gtest.h>

TEST(ASCIITest, FoldsOnlyASCIILetters) {
  // Bytes past 0x7F stay as they are whatever the locale: "\xC4" is Latin-1 'Ä' and a UTF-8 lead byte.
  EXPECT_EQ(NROASCIILowercase("Content-TYPE: @[`{ \xC4\xD6"), "content-type: @[`{ \xC4\xD6");
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Cookie", "cOOKIE", true}, {"", "", true},    {"lax", "lax ", false},
      {"@", "`", false},          {"[", "{", false}, {"\xC4", "\xE4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
    EXPECT_EQ(NROASCIIEqualsIgnoringCase(c.a, c.b), c.equal);
  }
  EXPECT_TRUE(NROASCIIStartsWithIgnoringCase("BYTES=0-1", "bytes="));
  EXPECT_FALSE(NROASCIIStartsWithIgnoringCase("byte", "bytes="));
}

TEST(ASCIITest, LowercaseMapsUnicodeLetters) {
  EXPECT_EQ(NROLowercase("ÄÖÜ-Straße"), "äöü-straße");
  EXPECT_EQ(NROLowercase("AutoHideSplashScreen"), "autohidesplashscreen");
  EXPECT_EQ(NROLowercase(""), "");
}
