/*
 * Checks a bundle identifier character by character against the reverse-DNS shape, and turns a
 * failing identifier into a printable message.
 */
#include "platform/bundle_identifier.h"

#include <fmt/format.h>

bool NROIsValidBundleIdentifier(std::string_view identifier) {
  if (identifier.empty()) return false;
  // partEmpty is true while the current dot-separated part has no characters. It starts true so a
  // leading dot fails, and being true at the end rejects a trailing dot. Example: "org..x" fails
  // at the second dot.
  bool partEmpty = true;
  for (char c : identifier) {
    if (c == '.') {
      if (partEmpty) return false;
      partEmpty = true;
      continue;
    }
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
    partEmpty = false;
  }
  return !partEmpty;
}

std::optional<std::string> NROBundleIdentifierProblem(std::string_view identifier) {
  if (identifier.empty() || NROIsValidBundleIdentifier(identifier)) return std::nullopt;
  // Control characters from the file must not reach the terminal as they are.
  std::string shown;
  // Each byte outside printable ASCII, including every byte of a UTF-8 letter, is shown as '?'.
  for (char c : identifier) shown += c >= 0x20 && c < 0x7f ? c : '?';
  return fmt::format(
      "the bundle identifier \"{}\" is not a reverse-DNS name (parts of letters, digits, \"-\" and \"_\" joined by "
      "single dots); it would name files outside the app's data folder",
      shown);
}
