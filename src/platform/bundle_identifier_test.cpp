/*
 * Tests the identifier check against path-like, dot-edged, non-ASCII and control-character inputs.
 * It also tests that the problem message appears only for non-empty invalid identifiers, with
 * control bytes shown as '?'.
 */
#include "platform/bundle_identifier.h"

#include <gtest/gtest.h>

TEST(BundleIdentifier, OnlyReverseDNSNamesMayNameFiles) {
  struct Case {
    std::string identifier;
    bool valid;
  } cases[] = {
      {"org.nerovo.hello", true},
      {"com.example.My-App_2", true},
      {"localapp", true},
      {"A.b.C9", true},
      {"../../../../outside/x", false},
      {"org/nerovo", false},
      {"..", false},
      {".", false},
      {"org..nerovo", false},
      {".org.nerovo", false},
      {"org.nerovo.", false},
      {"org.nerovo hello", false},
      {"org.nérovo", false},
      {std::string("org.nerovo\0x", 12), false},
      {"org.nerovo\n", false},
      {"", false},
  };
  // The case built with length 12 keeps its embedded NUL and the x after it, and that NUL must
  // fail like any other byte outside the allowed set.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(NROIsValidBundleIdentifier(c.identifier), c.valid);
    // An absent identifier is no problem: the folders then take the defaults' own names.
    EXPECT_EQ(NROBundleIdentifierProblem(c.identifier).has_value(), !c.valid && !c.identifier.empty());
  }
}

TEST(BundleIdentifier, TheMessageShowsTheIdentifierWithoutControlCharacters) {
  // The escape byte and the trailing newline each become '?' in the quoted identifier the message
  // shows.
  auto problem = NROBundleIdentifierProblem("../x\x1b[2J\n");
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("\"../x?[2J?\""), std::string::npos) << *problem;
  EXPECT_NE(problem->find("is not a reverse-DNS name"), std::string::npos) << *problem;
}
