/*
 * Tests json_util's writing, top-level parsing rules, both depth checks, Base64 round trips and
 * UTF-16 counting. Each case runs in a fresh NROLogCapture, so log counts cover one case at a
 * time.
 */
#include "bridge/json_util.h"

#include <gtest/gtest.h>

#include "platform/log.h"

using nlohmann::json;

TEST(JsonUtil, ArraysAreCompactAndDictionariesIndented) {
  EXPECT_EQ(*nro_JSONString(json::parse(R"([1, "a", true, null])")), R"([1,"a",true,null])");
  // Dictionaries are indented by two spaces, one key per line.
  EXPECT_EQ(*nro_JSONString(json::parse(R"({"a": 1})")), "{\n  \"a\": 1\n}");
}

TEST(JsonUtil, WriteFailuresLogOneLineAndGiveNothing) {
  struct Case {
    json value;
    const char* line;
  } cases[] = {
      {json::array({std::string("\xff\xfe")}), "NSArray JSONString error: "},
      {json::object({{"k", std::string("\xc3")}}), "NSDictionary JSONString error: "},
  };
  for (const auto& c : cases) {
    NROLogCapture log(false);
    EXPECT_FALSE(nro_JSONString(c.value));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with(c.line)) << log.lines()[0];
  }
}

TEST(JsonUtil, ParsersAcceptTheirTopLevelKindsOnly) {
  struct Case {
    const char* text;
    bool object;    // nro_JSONObject accepts
    bool fragment;  // nro_JSONFragment accepts
  } cases[] = {
      {"[1,2]", true, true}, {R"({"a":[]})", true, true}, {"\"s\"", false, true},
      {"12", false, true},   {"null", false, true},       {"true", false, true},
      {"[1,", false, false}, {"", false, false},          {"[1] x", false, false},
  };
  for (const auto& c : cases) {
    NROLogCapture log(false);
    EXPECT_EQ(nro_JSONObject(c.text).has_value(), c.object) << c.text;
    EXPECT_EQ(nro_JSONFragment(c.text).has_value(), c.fragment) << c.text;
    // Each parser that refuses logs one line. For "\"s\"" only nro_JSONObject refuses, so one line
    // is expected.
    size_t failures = (c.object ? 0 : 1) + (c.fragment ? 0 : 1);
    EXPECT_EQ(log.count("NSString JSONObject error: "), failures) << c.text;
  }
}

TEST(JsonUtil, DepthIsJudgedOnTextAndValuesAlike) {
  // Brackets inside strings, escaped quotes and escaped backslashes must not count, and a
  // string's end must not be missed.
  struct Case {
    const char* text;
    size_t depth;
  } cases[] = {
      {"1", 0},
      {"[]", 1},
      {R"({"a":[{}]})", 3},
      {R"(["[[[[", "]]"])", 1},
      {R"(["\"[[[["])", 1},
      {R"(["\\", [[]]])", 3},
      {R"(["\\\"[", [{"k":"]]]"}]])", 3},
      {"[[],[],[[]]]", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json value = json::parse(c.text);
    EXPECT_TRUE(NROJSONTextDepthWithin(c.text, c.depth));
    EXPECT_TRUE(NROJSONDepthWithin(value, c.depth));
    // For a scalar, depth − 1 would wrap around size_t, so there is no lower limit to test.
    if (c.depth == 0) continue;
    EXPECT_FALSE(NROJSONTextDepthWithin(c.text, c.depth - 1));
    EXPECT_FALSE(NROJSONDepthWithin(value, c.depth - 1));
  }
}

TEST(JsonUtil, Base64RoundTripsAndRejectsMalformedText) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  } good[] = {
      {{}, ""},
      {{0x01}, "AQ=="},
      {{0x01, 0x02}, "AQI="},
      {{0x01, 0x02, 0x03}, "AQID"},
      {{0x00, 0xff}, "AP8="},
      {{0xfb, 0xff, 0xbf}, "+/+/"},
  };
  for (const auto& c : good) {
    EXPECT_EQ(NROBase64Encode(c.bytes), c.text);
    auto back = NROBase64Decode(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.bytes) << c.text;
  }
  // These cover a short length, an '=' inside the text, too much padding, a line break, leading
  // and trailing space, the URL-safe alphabet, a leading '=' and padding followed by more data.
  for (const char* bad : {"AQI", "AQ=D", "A===", "AQ\nD", " AQID", "AQID ", "AQ-_", "=AAA", "AQ==AQID"}) {
    EXPECT_FALSE(NROBase64Decode(bad)) << bad;
  }
}

TEST(JsonUtil, Base64HandlesLargeBuffers) {
  // 2^20 bytes leave a remainder of 1 after dividing by 3, so the text ends in "==" and is 1398104
  // chars long.
  std::vector<uint8_t> bytes(1 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  auto text = NROBase64Encode(bytes);
  EXPECT_EQ(text.size(), 4 * ((bytes.size() + 2) / 3));
  EXPECT_EQ(*NROBase64Decode(text), bytes);
}

TEST(JsonUtil, UTF16LengthCountsCodeUnits) {
  struct Case {
    const char* text;
    size_t units;
  } cases[] = {
      {"", 0}, {"abc", 3}, {"\xc3\xa9", 1}, {"\xe2\x82\xac", 1}, {"\xf0\x9f\x98\x80", 2}, {"a\xf0\x9f\x98\x80z", 4}};
  for (const auto& c : cases) EXPECT_EQ(NROUTF16Length(c.text), c.units) << c.text;
}
