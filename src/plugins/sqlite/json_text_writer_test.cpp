#include "plugins/sqlite/json_text_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using nlohmann::json;

namespace {

// The bridge's writer is the reference: what it writes for a string, or nothing when it
// refuses the string.
std::optional<std::string> referenceText(const std::string& s) {
  try {
    return json(s).dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// Writes s after some text already in the buffer, and checks that text is left alone.
std::optional<std::string> escaped(const std::string& s) {
  std::string out = "[prefix]";
  bool ok = NROJSONTextWriter::appendString(out, s);
  EXPECT_EQ(out.compare(0, 8, "[prefix]"), 0);
  if (!ok) {
    EXPECT_EQ(out, "[prefix]") << "a refused string left bytes behind";
    return std::nullopt;
  }
  return out.substr(8);
}

std::string hex(const std::string& s) {
  std::string h;
  for (unsigned char c : s) h += fmt::format("{:02x} ", c);
  return h;
}

void expectLikeReference(const std::string& s) { EXPECT_EQ(escaped(s), referenceText(s)) << hex(s); }

}  // namespace

TEST(NROJSONTextWriter, StringsAreEscapedAsTheBridgeWritesThem) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"\"\"", R"("\"\"")"},
      {"é ü", "\"é ü\""},
      {"\u07ff\u0800\uffff", "\"\u07ff\u0800\uffff\""},
      {"\U00010000\U0010FFFF", "\"\U00010000\U0010FFFF\""},
      {"line\u2028sep\u2029", "\"line\u2028sep\u2029\""},
      {"\\u0041", R"("\\u0041")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escaped(c.in), c.out) << hex(c.in);
    EXPECT_EQ(referenceText(c.in), c.out) << hex(c.in);
    ASSERT_TRUE(escaped(c.in));
    EXPECT_EQ(json::parse(*escaped(c.in)), c.in) << hex(c.in);
  }
}

TEST(NROJSONTextWriter, TextThatIsNotUTF8IsRefused) {
  const std::string cases[] = {
      "\x80",                  // a continuation byte alone
      "ok\xbf",                // ... after valid text
      "\xc0\xaf",              // overlong '/'
      "\xc1\xbf",              // overlong
      "\xe0\x80\xaf",          // overlong in three bytes
      "\xe0\x9f\xbf",          // the last overlong three-byte form
      "\xed\xa0\x80",          // a surrogate
      "\xed\xbf\xbf",          // the last surrogate
      "\xf0\x8f\xbf\xbf",      // overlong in four bytes
      "\xf4\x90\x80\x80",      // above U+10FFFF
      "\xf5\x80\x80\x80",      // a lead byte that never occurs
      "\xff",                  //
      "\xc3",                  // cut short at the end
      "\xe2\x82",              //
      "\xf0\x9f\x98",          //
      "\xc3\x28",              // a lead byte without its continuation
      "\xe2\x28\xa1",          //
      "\xf0\x9f\x28\x80",      //
      "\xc3\xa9\xc3",          // valid, then cut short
      "\xf8\x88\x80\x80\x80",  // five bytes
  };
  for (const auto& s : cases) {
    EXPECT_FALSE(escaped(s)) << hex(s);
    EXPECT_FALSE(referenceText(s)) << hex(s);
  }
}

TEST(NROJSONTextWriter, AgreesWithTheBridgeOnEveryShortString) {
  // Every one- and two-byte string, and every lead byte with every second byte (where the
  // overlong, surrogate and range limits sit) followed by continuation bytes.
  for (int a = 0; a < 256; ++a) {
    expectLikeReference(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      std::string two{static_cast<char>(a), static_cast<char>(b)};
      expectLikeReference(two);
      if (a >= 0xE0) {
        expectLikeReference(two + "\x80");
        expectLikeReference(two + "\xbf\x80");
        expectLikeReference(two + "\x80" + "x");
      }
    }
  }
}

TEST(NROJSONTextWriter, AgreesWithTheBridgeOnMixedText) {
  // Pieces that exercise runs, escapes, and sequences valid, cut or broken, in any order.
  const std::string pieces[] = {"a", "text ", "\"", "\\",   "\n",       "\x01",         "\x7f",
                                "é", "€",     "😀",  "\xc3", "\xe2\x82", "\xed\xa0\x80", "\x80"};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), count(0, 12);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    for (size_t n = count(random); n > 0; --n) s += pieces[pick(random)];
    expectLikeReference(s);
  }
}

TEST(NROJSONTextWriter, IntegersAreWrittenInFull) {
  const int64_t cases[] = {0, 1, -1, 42, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
  for (int64_t v : cases) {
    std::string out;
    NROJSONTextWriter::appendInteger(out, v);
    EXPECT_EQ(out, std::to_string(v));
    EXPECT_TRUE(json::parse(out).is_number_integer()) << out;
  }
}

TEST(NROJSONTextWriter, DoublesReadBackAsTheSameDouble) {
  const double cases[] = {0.0,
                          -0.0,
                          1.0,
                          -2.0,
                          0.5,
                          0.1,
                          1.0 / 3,
                          1e15,
                          1e16,
                          1e22,
                          1e-7,
                          123456789012345678.0,
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::denorm_min(),
                          -std::numeric_limits<double>::max()};
  for (double v : cases) {
    std::string out;
    NROJSONTextWriter::appendDouble(out, v);
    json parsed = json::parse(out);
    // A double must stay a double: "1" would reach a test (or a typed reader) as an integer.
    ASSERT_TRUE(parsed.is_number_float()) << out;
    double back = parsed.get<double>();
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << out;
    EXPECT_EQ(parsed, json::parse(json(v).dump())) << out;
  }
}

TEST(NROJSONTextWriter, DoublesWithoutAJSONFormAreNull) {
  const double cases[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
  for (double v : cases) {
    std::string out;
    NROJSONTextWriter::appendDouble(out, v);
    EXPECT_EQ(out, json(v).dump());
    EXPECT_EQ(out, "null");
  }
}

TEST(NROJSONTextWriter, AStringTheTextNeedsMakesItUnwritable) {
  NROJSONTextWriter w;
  w.raw("[");
  w.string("fine");
  EXPECT_FALSE(w.failure());
  EXPECT_FALSE(w.optionalString("\xff"));
  EXPECT_FALSE(w.failure()) << "a string that may be left out does not spoil the text";
  EXPECT_EQ(w.text(), "[\"fine\"");

  auto clean = w.mark();
  w.raw(",");
  w.string("bad \xff");
  ASSERT_TRUE(w.failure());
  // The bridge's own reason, so that the log reads as it always did.
  EXPECT_EQ(*w.failure(), NROJSONTextWriter::unwritableReason("bad \xff"));
  EXPECT_NE(w.failure()->find("invalid UTF-8 byte at index 4: 0xFF"), std::string::npos) << *w.failure();
  auto spoilt = w.mark();
  w.raw(",1");
  w.rewind(spoilt);
  EXPECT_TRUE(w.failure()) << "rewinding to a spoilt point keeps the failure";
  w.rewind(clean);
  EXPECT_FALSE(w.failure());
  EXPECT_EQ(w.text(), "[\"fine\"");
  w.raw("]");
  EXPECT_EQ(json::parse(w.takeText()), json::array({"fine"}));
  EXPECT_TRUE(w.text().empty());
}

TEST(NROJSONTextWriter, TakenTextHoldsLittleMoreThanItsLength) {
  NROJSONTextWriter w;
  w.text().reserve(1 << 20);
  w.raw(std::string(1000, 'x'));
  std::string taken = w.takeText();
  EXPECT_EQ(taken, std::string(1000, 'x'));
  EXPECT_LE(taken.capacity(), 1000u + 1000u / 8);
}
