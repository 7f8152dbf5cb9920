// Case mapping for text. Protocol tokens (schemes, header names, HTTP units, origins) fold
// ASCII letters only: the C library's tolower follows the process locale, which GTK sets
// from the environment, and could fold other bytes differently per user.
#pragma once

#include <string>
#include <string_view>

constexpr char NROASCIIToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with A-Z mapped to a-z; every other byte is kept as it is.
inline std::string NROASCIILowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = NROASCIIToLower(c);
  return out;
}

// Whether `a` and `b` are equal once A-Z are folded to a-z.
constexpr bool NROASCIIEqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (NROASCIIToLower(a[i]) != NROASCIIToLower(b[i])) return false;
  return true;
}

// Whether `text` begins with `prefix`, ignoring ASCII case.
constexpr bool NROASCIIStartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && NROASCIIEqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Unicode lower-case mapping of UTF-8 text, for names people write (preference keys, plug-in
// names); pure-ASCII text folds as NROASCIILowercase does.
std::string NROLowercase(std::string_view text);

// The text with &, <, >, " and ' written as character references, for HTML and XML text
// and attribute values.
std::string NROEscapeMarkup(std::string_view text);
