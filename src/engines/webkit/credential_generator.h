// The local content server's credential: a secret that lets the server tell the
// application's own web view apart from other local programs and other pages. Made from
// the system's cryptographic random source and compared in constant time, so neither its
// making nor its checking leaks it. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class NROCredentialGenerator {
 public:
  // length lower-case letters, each uniform over "a" to "z". Aborts when the system has no
  // random source to give, since a guessable credential would be worse than none.
  static std::string generateRandomString(size_t length);

  // Whether secret occurs anywhere in text. The time taken depends only on the two
  // lengths, never on where or whether a match is. An empty secret never matches.
  static bool containsSecret(std::string_view text, std::string_view secret);
  // Whether the two are equal, in time that depends only on the lengths.
  static bool equalsSecret(std::string_view candidate, std::string_view secret);
};
