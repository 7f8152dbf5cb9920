// NROJSONTextWriter: one JSON text written piece by piece, for messages too large to be
// built as a value tree first and written out again (a query's rows). The caller writes
// the structure (brackets, commas, keys) itself; the writer formats scalars exactly as the
// bridge's JSON writer would and escapes strings.
//
// Text that is not UTF-8 cannot be written as JSON. A string that must appear (a key, an
// error message) makes the whole text unwritable, as it makes a value tree unwritable; a
// string that may be left out (a row's column value) is refused and nothing is written.
//
// Threads: one writer belongs to one thread at a time; the static functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class NROJSONTextWriter {
 public:
  // Appends utf8 as a quoted JSON string. False, with out unchanged, when it is not strict
  // UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
  static bool appendString(std::string& out, std::string_view utf8);
  static void appendInteger(std::string& out, int64_t value);
  // The shortest text that reads back as the same double, always with a fraction or an
  // exponent so that it reads back as a double and not as an integer; null when not finite.
  static void appendDouble(std::string& out, double value);
  // Why a JSON writer refuses the text: the bridge's own words for it.
  static std::string unwritableReason(std::string_view text);

  // The text so far. Callers may append structure to it directly.
  std::string& text() { return text_; }
  void raw(std::string_view piece) { text_.append(piece); }
  void integer(int64_t value) { appendInteger(text_, value); }
  void number(double value) { appendDouble(text_, value); }
  // A string that must appear; one that is not UTF-8 makes the text unwritable.
  void string(std::string_view utf8);
  // A string that may be left out: false, and nothing written, when it is not UTF-8.
  bool optionalString(std::string_view utf8) { return appendString(text_, utf8); }
  // Records that a string the text needs could not be written (the first reason stays).
  void setUnwritable(std::string_view text);

  // Why the text cannot be written, or nothing.
  const std::optional<std::string>& failure() const { return failure_; }

  // A point to come back to, e.g. when a statement fails after some of its rows.
  struct Mark {
    size_t size;
    bool failed;
  };
  Mark mark() const { return {text_.size(), failure_.has_value()}; }
  void rewind(const Mark& mark);

  // The text, its spare capacity given back when that would leave the result holding much
  // more memory than it needs on its way to the page. The writer is empty afterwards.
  std::string takeText();

 private:
  std::string text_;
  std::optional<std::string> failure_;
};
