/*
 * Checks the generator's length and alphabet, then the secret comparisons on a match at the end,
 * at the start and as the whole text, a truncated secret, and empty input.
 */
#include "engines/webkit/credential_generator.h"

#include <gtest/gtest.h>

#include <set>

TEST(CredentialGenerator, LowerCaseLettersFromTheWholeAlphabet) {
  std::string first = NROCredentialGenerator::generateRandomString(32);
  ASSERT_EQ(first.size(), 32u);
  // Two independent 32-letter draws coincide with probability 26 to the power -32, so any working
  // random source gives different strings.
  EXPECT_NE(first, NROCredentialGenerator::generateRandomString(32));
  // 2600 draws leave a letter out with negligible probability unless the mapping does.
  std::set<char> seen;
  std::string many = NROCredentialGenerator::generateRandomString(2600);
  for (char c : many) {
    ASSERT_TRUE(c >= 'a' && c <= 'z') << int(c);
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 26u);
}

TEST(CredentialGenerator, SecretComparisons) {
  const std::string secret = "abcdefghijklmnopqrstuvwxyzabcdef";
  EXPECT_TRUE(NROCredentialGenerator::containsSecret("Mozilla/5.0 Nerovo/" + secret, secret));
  EXPECT_TRUE(NROCredentialGenerator::containsSecret(secret + " tail", secret));
  EXPECT_TRUE(NROCredentialGenerator::containsSecret(secret, secret));
  // With its first letter dropped the secret appears nowhere whole, even though everything after
  // that letter does.
  EXPECT_FALSE(NROCredentialGenerator::containsSecret("Mozilla/5.0 " + secret.substr(1), secret));
  EXPECT_FALSE(NROCredentialGenerator::containsSecret("anything", ""));
  EXPECT_TRUE(NROCredentialGenerator::equalsSecret(secret, secret));
  EXPECT_FALSE(NROCredentialGenerator::equalsSecret(secret + "x", secret));
  // Equal empty strings still compare false, because an empty secret is never accepted.
  EXPECT_FALSE(NROCredentialGenerator::equalsSecret("", ""));
}
