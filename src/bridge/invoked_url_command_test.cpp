/*
 * Checks how commandFromJson reads the wire form: fields in place, and fields missing or of the
 * wrong kind. It also covers the fallback rules of argumentAtIndex and which ArrayBuffer
 * dictionaries are decoded, both through commandFromJson and through the constructor.
 */
#include "bridge/invoked_url_command.h"

#include <gtest/gtest.h>

using nlohmann::json;

TEST(InvokedUrlCommand, ReadsTheWireForm) {
  auto c = NROInvokedUrlCommand::commandFromJson(json::parse(R"(["Cb.1","Device","getInfo",[1,"x"]])"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->callbackId(), "Cb.1");
  EXPECT_EQ(c->className(), "Device");
  EXPECT_EQ(c->methodName(), "getInfo");
  EXPECT_EQ(c->arguments(), json::parse(R"([1,"x"])"));
}

TEST(InvokedUrlCommand, MissingOrWronglyTypedFieldsAreAbsent) {
  struct Case {
    const char* wire;
    bool callbackId, className, methodName;
    size_t args;
  } cases[] = {
      {R"([null,"S","a",[]])", false, true, true, 0},
      {R"(["c","S"])", true, true, false, 0},
      {R"([])", false, false, false, 0},
      {R"([1,2,3,4])", false, false, false, 0},
      {R"(["c","S","a",{"k":1}])", true, true, true, 0},
      {R"(["c","S","a",[1,2],"extra"])", true, true, true, 2},
  };
  // In the rows, a null in slot 0 drops only the callback id, and [1,2,3,4] has no string fields
  // and no list. A dictionary in slot 3 gives no arguments, and a fifth element is ignored.
  for (const auto& c : cases) {
    auto cmd = NROInvokedUrlCommand::commandFromJson(json::parse(c.wire));
    ASSERT_TRUE(cmd) << c.wire;
    EXPECT_EQ(cmd->callbackId().has_value(), c.callbackId) << c.wire;
    EXPECT_EQ(cmd->className().has_value(), c.className) << c.wire;
    EXPECT_EQ(cmd->methodName().has_value(), c.methodName) << c.wire;
    EXPECT_EQ(cmd->arguments().size(), c.args) << c.wire;
  }
  // Only values that are not arrays give no command at all.
  EXPECT_FALSE(NROInvokedUrlCommand::commandFromJson(json::parse(R"({"a":1})")));
  EXPECT_FALSE(NROInvokedUrlCommand::commandFromJson(json("text")));
}

TEST(InvokedUrlCommand, ArgumentAccessorsFallBackToTheDefault) {
  auto c = NROInvokedUrlCommand::commandFromJson(json::parse(R"(["c","S","a",[5,null,"s",{"k":1}]])"));
  EXPECT_EQ(c->argumentAtIndex(0), 5);
  EXPECT_EQ(c->argumentAtIndex(4, "d"), "d");  // index equal to the count
  EXPECT_EQ(c->argumentAtIndex(1, "d"), "d");  // JSON null
  EXPECT_TRUE(c->argumentAtIndex(1).is_null());
  // 5 is a number, so asking for a string falls back to "d".
  EXPECT_EQ(c->argumentAtIndex(0, "d", NROValueKind::String), "d");
  EXPECT_EQ(c->argumentAtIndex(0, "d", NROValueKind::Number), 5);
  EXPECT_EQ(c->argumentAtIndex(2, 0, NROValueKind::String), "s");
  EXPECT_EQ(c->argumentAtIndex(3, nullptr, NROValueKind::Dictionary), json::parse(R"({"k":1})"));
  // A dictionary is not an Array, so the default 1 comes back.
  EXPECT_EQ(c->argumentAtIndex(3, 1, NROValueKind::Array), 1);
}

TEST(InvokedUrlCommand, DecodesTopLevelArrayBuffersOnly) {
  // Entry 0 is decoded, and entries 4 and 5, whose data is bad or not text, become empty buffers.
  // Left alone are an object without data, one nested in an array, one of another type, and a
  // plain string.
  auto c = NROInvokedUrlCommand::commandFromJson(json::parse(R"(["c","S","a",[
      {"NROType":"ArrayBuffer","data":"AQID"},
      {"NROType":"ArrayBuffer"},
      [{"NROType":"ArrayBuffer","data":"AQID"}],
      {"NROType":"Other","data":"AQID"},
      {"NROType":"ArrayBuffer","data":"not base64!"},
      {"NROType":"ArrayBuffer","data":7},
      "AQID"]])"));
  const auto& a = c->arguments();
  ASSERT_TRUE(a[0].is_binary());
  EXPECT_EQ(a[0].get_binary(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(a[1].is_object());
  EXPECT_TRUE(a[2][0].is_object());
  EXPECT_TRUE(a[3].is_object());
  // Undecodable data still reaches the plug-in, as an empty buffer where one is expected.
  ASSERT_TRUE(a[4].is_binary());
  EXPECT_TRUE(a[4].get_binary().empty());
  ASSERT_TRUE(a[5].is_binary());
  EXPECT_EQ(a[6], "AQID");
  // A decoded buffer passes the Data kind check.
  EXPECT_EQ(c->argumentAtIndex(0, nullptr, NROValueKind::Data).get_binary().size(), 3u);
}

TEST(InvokedUrlCommand, DirectConstructionDecodesToo) {
  // Goes through the constructor alone, with no depth check before it.
  NROInvokedUrlCommand c(json::parse(R"([{"NROType":"ArrayBuffer","data":"AP8="}])"), "id", "S", "a");
  EXPECT_EQ(c.arguments()[0].get_binary(), (std::vector<uint8_t>{0, 0xff}));
}
