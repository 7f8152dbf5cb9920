/*
 * Makes credentials by rejection sampling over OpenSSL random bytes, and compares them with
 * CRYPTO_memcmp, whose time does not depend on where the bytes differ.
 */
#include "engines/webkit/credential_generator.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/log.h"

std::string NROCredentialGenerator::generateRandomString(size_t length) {
  std::string result;
  result.reserve(length);
  unsigned char buffer[64];
  // Draws 64 bytes at a time until enough letters are kept; 22 of every 256 byte values are
  // skipped, so a long credential may need several buffers.
  while (result.size() < length) {
    if (RAND_bytes(buffer, sizeof(buffer)) != 1) NROFatal("NROCredentialGenerator: no random bytes available");
    for (unsigned char byte : buffer) {
      // 234 is the largest multiple of 26 not above 256; rejecting the bytes beyond it
      // keeps every letter equally likely.
      if (byte >= 234) continue;
      result.push_back(static_cast<char>('a' + byte % 26));
      if (result.size() == length) break;
    }
  }
  return result;
}

bool NROCredentialGenerator::containsSecret(std::string_view text, std::string_view secret) {
  if (secret.empty() || text.size() < secret.size()) return false;
  int found = 0;
  // Every window is compared and the results are ORed rather than returning at the first match, so
  // an early hit takes as long as none.
  for (size_t i = 0; i + secret.size() <= text.size(); ++i) {
    found |= CRYPTO_memcmp(text.data() + i, secret.data(), secret.size()) == 0;
  }
  return found != 0;
}

bool NROCredentialGenerator::equalsSecret(std::string_view candidate, std::string_view secret) {
  if (candidate.size() != secret.size() || secret.empty()) return false;
  return CRYPTO_memcmp(candidate.data(), secret.data(), secret.size()) == 0;
}
