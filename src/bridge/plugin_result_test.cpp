/*
 * Checks the JSON text each kind of result produces, how multipart and ArrayBuffer messages are
 * encoded, the default and keep-callback state, the fixed status numbers and names, and that a
 * message which cannot be written yields nothing while leaving the output unchanged.
 */
#include "bridge/plugin_result.h"

#include <gtest/gtest.h>

using nlohmann::json;
using S = NROResultStatus;

TEST(PluginResult, MessagesAsJSONText) {
  struct Case {
    NROPluginResultPtr result;
    const char* text;
  } cases[] = {
      {NROPluginResult::resultWithStatus(S::OK), "null"},
      {NROPluginResult::resultWithStatusAsBool(S::OK, true), "true"},
      {NROPluginResult::resultWithStatusAsInt(S::OK, -5), "-5"},
      {NROPluginResult::resultWithStatusAsNSInteger(S::OK, INT64_MIN), "-9223372036854775808"},
      {NROPluginResult::resultWithStatusAsNSUInteger(S::OK, UINT64_MAX), "18446744073709551615"},
      {NROPluginResult::resultWithStatusAsDouble(S::OK, 1.5), "1.5"},
      {NROPluginResult::resultWithStatus(S::OK, "say \"hi\"\n"), R"("say \"hi\"\n")"},
      {NROPluginResult::resultWithStatusAsArray(S::OK, json::parse(R"([1,"a"])")), R"([1,"a"])"},
      {NROPluginResult::resultWithStatusAsDictionary(S::ERROR, json::parse(R"({"code":3})")), R"({"code":3})"},
      {NROPluginResult::resultWithStatusToErrorObject(S::ERROR, 1), R"({"code":1})"},
      {NROPluginResult::resultWithStatusAsArrayBuffer(S::OK, std::vector<uint8_t>{1, 2, 3}),
       R"({"NROType":"ArrayBuffer","data":"AQID"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result->argumentsAsJSON(), c.text);
}

TEST(PluginResult, MultipartEncodesByteBuffersAndKeepsTheRest) {
  // Two bytes give one padding character in Base64, so this also covers a partial final group.
  json parts = json::array({json::binary({0x00, 0xff}), "text", 3});
  auto r = NROPluginResult::resultWithStatusAsMultipart(S::OK, parts);
  EXPECT_EQ(*r->message(), json::parse(R"({"NROType":"MultiPart","messages":[
      {"NROType":"ArrayBuffer","data":"AP8="},"text",3]})"));
  EXPECT_TRUE(parts[0].is_binary());  // the caller's array is not changed
}

TEST(PluginResult, StatusKeepCallbackAndDefaults) {
  NROPluginResult blank;
  EXPECT_EQ(blank.status(), 0);
  // A default result has status 0 and no message at all, which is different from a JSON null
  // message.
  EXPECT_FALSE(blank.message());
  EXPECT_FALSE(blank.keepCallback());
  auto r = NROPluginResult::resultWithStatus(S::IO_ERROR, "x");
  EXPECT_EQ(r->status(), 6);
  EXPECT_FALSE(r->keepCallback());
  r->setKeepCallbackAsBool(true);
  EXPECT_TRUE(r->keepCallback());
  r->setKeepCallback(json(0));
  EXPECT_FALSE(r->keepCallback());
  r->setKeepCallback(json(1));
  EXPECT_TRUE(r->keepCallback());
  r->setAssociatedObject(std::string("mine"));
  EXPECT_EQ(std::any_cast<std::string>(r->associatedObject()), "mine");
  // The associated object set above does not appear in the written text.
  EXPECT_EQ(r->argumentsAsJSON(), "\"x\"");  // never serialised with the message
}

TEST(PluginResult, StatusNumbersAndNames) {
  const char* names[] = {"No result",     "OK",       "Class not found", "Illegal access", "Instantiation error",
                         "Malformed url", "IO error", "Invalid action",  "JSON error",     "Error"};
  // Walks the numbers 0 to 9, so each enumerator's value must match its position in names.
  for (int i = 0; i <= 9; ++i) EXPECT_EQ(NROResultStatusDescription(static_cast<S>(i)), names[i]);
}

TEST(PluginResult, UnwritableMessageGivesNothing) {
  // A lone 0xff byte is not valid UTF-8, so the strict writer throws and argumentsAsJSON returns
  // nothing.
  auto r = NROPluginResult::resultWithStatus(S::OK, std::string("\xff"));
  EXPECT_FALSE(r->argumentsAsJSON());
}

TEST(PluginResult, MessagesAlreadyWrittenAsJSONTextPassThrough) {
  auto r = NROPluginResult::resultWithStatusAsJSONText(S::OK, R"({"rows":[{"a":1}]})");
  EXPECT_EQ(r->argumentsAsJSON(), R"({"rows":[{"a":1}]})");
  EXPECT_EQ((*r->message())["rows"][0]["a"], 1);
  std::string out = "x";
  EXPECT_TRUE(r->appendArgumentsAsJSON(out));
  EXPECT_EQ(out, R"(x{"rows":[{"a":1}]})");
  auto bad = NROPluginResult::resultWithStatus(S::OK, std::string("\xff"));
  out = "keep";
  EXPECT_FALSE(bad->appendArgumentsAsJSON(out));
  EXPECT_EQ(out, "keep");
}
