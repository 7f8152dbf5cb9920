#include "bridge/json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "bridge/json_util.h"
#include "bridge/testing/same_value.h"
#include "platform/log.h"

using nlohmann::json;

namespace {

using Top = NROJSONReader::Top;

std::string nested(size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// The fast reader must give what nlohmann's parser alone gives: the same verdict, the same
// value kinds and the same log lines.
TEST(JSONReader, ReadsEveryTextAsThePlainReaderDoes) {
  const std::string texts[] = {
      // Numbers: where simdjson and nlohmann part ways unless the reader takes care.
      "[0, 5, -5, -0, -0.0, -0e0, 1.0, 1E2, 0.1, 1e-320]",
      "-0",
      "[-0]",
      "{\"a\":-0}",
      "[1,-0 ]",
      R"(["2024-01-02", "a-0", "a-0,", "x -0]"])",
      "[18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809]",
      "[123456789012345678901234567890]",
      "[1e400]",
      "[-1e400]",
      "[1e-400, -1e-400]",
      "[100000000000000000000000000000000000000000000000e-40]",
      "[9223372036854775807, 9223372036854775808]",
      // Strings and escapes.
      R"(["\u0000", "\ud83d\ude00", "\/", "é", "\ud800"])",
      R"(["\udfaa"])",
      "[\"a\xff\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"tab\there\"]",
      // Objects: a repeated key keeps its last value.
      R"({"a":1,"a":2,"b":{"c":[],"c":{}}})",
      // Top level, white space and what follows the value.
      "\"s\"",
      "12",
      "true",
      "null",
      " [1] ",
      "[1] x",
      "[1,",
      "",
      "   ",
      "\xef\xbb\xbf[1]",
      std::string("[1]\0[2]", 7),
      std::string("[\"a\0b\"]", 7),
      "[1]\f",
      // Depth around the limit, empty innermost containers included.
      nested(kNROMaxJSONDepth, "1"),
      nested(kNROMaxJSONDepth, ""),
      nested(kNROMaxJSONDepth + 1, ""),
      nested(kNROMaxJSONDepth + 1, "1"),
      nested(kNROMaxJSONDepth - 1, "{}"),
      nested(kNROMaxJSONDepth, "{}"),
      nested(kNROMaxJSONDepth - 1, "{\"k\":[]}"),
      nested(2000, ""),
  };
  for (const auto& text : texts) {
    for (Top top : {Top::ArrayOrDictionary, Top::Any}) {
      SCOPED_TRACE(text.substr(0, 60) + (top == Top::Any ? " (any top level)" : ""));
      NROLogCapture plainLog(false);
      auto plain = NROJSONReader::readPlain(text, top, kNROMaxJSONDepth);
      auto plainLines = plainLog.lines();
      NROLogCapture fastLog(false);
      auto fast = NROJSONReader::read(text, top, kNROMaxJSONDepth);
      EXPECT_TRUE(NROSameValue(fast, plain))
          << (fast ? fast->dump() : "(refused)") << " vs " << (plain ? plain->dump() : "(refused)");
      EXPECT_EQ(fastLog.lines(), plainLines);
    }
  }
}

TEST(JSONReader, ReadsOnlyTheTextItIsGiven) {
  // What lies past the end of a view must never be read as part of it: simdjson reads
  // beyond the text it is given, so the reader has to hand it a padded copy.
  const std::string buffer = "[1,2][3]";
  NROLogCapture log(false);
  EXPECT_FALSE(NROJSONReader::read(std::string_view(buffer).substr(0, 4), Top::Any, kNROMaxJSONDepth));
  auto first = NROJSONReader::read(std::string_view(buffer).substr(0, 5), Top::Any, kNROMaxJSONDepth);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->dump(), "[1,2]");
  auto batch = NROJSONReader::readCommandBatch(std::string(R"([["c","S","a",[1]]])"), kNROMaxJSONDepth);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 1u);
  EXPECT_EQ((*batch)[0].arguments().dump(), "[1]");
}

// The batch reader builds records straight from the parsed text; they must be the records
// nlohmann's parser and commandFromJson make of it, and it must log what they log.
TEST(JSONReader, ReadsEveryBatchAsThePlainReaderDoes) {
  const std::string batchDepthLimit = nested(kNROMaxJSONDepth - 2, "");
  const std::string texts[] = {
      R"([["c1","S","a",[1,"x",true,null,1.5,-2]],["c2","S","b",[]]])",
      R"([[null,"S","a",[]],["c","S"],[],[1,2,3,4],["c","S","a",{"k":1}],["c","S","a",[1],"extra",{"e":[]}]])",
      R"([1,"text",{"k":[1]},null,["c","S","a",[]]])",
      // Byte buffers: valid, empty, invalid, not a string, repeated keys, nested ones stay.
      R"([["c","S","a",[{"NROType":"ArrayBuffer","data":"AQID"},{"NROType":"ArrayBuffer","data":""}]]])",
      R"([["c","S","a",[{"NROType":"ArrayBuffer","data":"not base64!"},{"NROType":"ArrayBuffer","data":"AQI"}]]])",
      R"([["c","S","a",[{"NROType":"ArrayBuffer","data":5},{"NROType":"ArrayBuffer","data":null}]]])",
      R"([["c","S","a",[{"NROType":"ArrayBuffer"},{"NROType":"Other","data":"AQID"},{"data":"AQID"}]]])",
      R"([["c","S","a",[{"NROType":"ArrayBuffer","data":"AQID","data":7}]]])",
      R"([["c","S","a",[{"NROType":"ArrayBuffer","NROType":"x","data":"AQID"}]]])",
      R"([["c","S","a",[{"NROType":"x","NROType":"ArrayBuffer","data":"AQID","extra":[1]}]]])",
      R"([["c","S","a",[[{"NROType":"ArrayBuffer","data":"AQID"}],{"k":{"NROType":"ArrayBuffer","data":"AQID"}}]]])",
      R"([["c","S","a",[{"NROType":"ArrayBuffer","data":"AQ\u0049D"},{"NROType":"ArrayBuffer","data":"AQ\/D"}]]])",
      R"([["c","S","a",[{"NROType":"ArrayBuffer","data":"AQID "},{"NROType":"ArrayBuffer","data":"=AAA"}]]])",
      // Fields of the wrong kind and the numbers the plain reader reads its own way.
      R"([[1,2,"a",[-0, 0, 18446744073709551616]],["c",null,"a",5]])",
      R"([["c","S","a",[1e400]]])",
      // Not a batch.
      R"({"k":[]})",
      "5",
      "[",
      "",
      "[]",
      // Depth: the batch is a level of its own; every part counts, also parts no record keeps.
      "[[\"c\",\"S\",\"a\",[" + batchDepthLimit + "]]]",
      "[[\"c\",\"S\",\"a\",[[" + batchDepthLimit + "]]]]",
      "[[\"c\",\"S\",\"a\",[]," + nested(kNROMaxJSONDepth - 1, "") + "]]",
      "[[\"c\",\"S\",\"a\",[]," + nested(kNROMaxJSONDepth, "") + "]]",
      "[[" + nested(kNROMaxJSONDepth - 2, "") + ",\"S\",\"a\",[]]]",
      "[[" + nested(kNROMaxJSONDepth - 1, "") + ",\"S\",\"a\",[]]]",
      "[" + nested(kNROMaxJSONDepth, "") + "]",
      "[" + nested(kNROMaxJSONDepth - 1, "") + "]",
      "[[\"c\",\"S\",\"a\",[{\"NROType\":\"ArrayBuffer\",\"data\":\"\",\"x\":" + nested(kNROMaxJSONDepth - 3, "") +
          "}]]]",
      "[[\"c\",\"S\",\"a\",[{\"NROType\":\"ArrayBuffer\",\"data\":\"\",\"x\":" + nested(kNROMaxJSONDepth - 4, "") +
          "}]]]",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 100));
    NROLogCapture plainLog(false);
    auto plain = NROJSONReader::readCommandBatchPlain(text, kNROMaxJSONDepth + 1);
    auto plainLines = plainLog.lines();
    NROLogCapture fastLog(false);
    auto fast = NROJSONReader::readCommandBatch(text, kNROMaxJSONDepth + 1);
    EXPECT_TRUE(NROSameCommands(fast, plain)) << NRODescribeCommands(fast) << "\nvs\n" << NRODescribeCommands(plain);
    EXPECT_EQ(fastLog.lines(), plainLines);
  }
}

TEST(JSONReader, DecodesLargeByteBuffersOnEveryThread) {
  // Past the size a thread keeps a parser for, and from several threads at once: each
  // thread reads with a parser of its own.
  for (size_t size : {size_t{3}, size_t{1} << 20, size_t{5} << 20}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    const std::string text =
        R"([["c","S","a",["first",{"NROType":"ArrayBuffer","data":")" + NROBase64Encode(bytes) + R"("},7]]])";
    std::vector<std::optional<std::vector<NROInvokedUrlCommand>>> results(3);
    std::vector<std::thread> threads;
    for (auto& result : results) {
      threads.emplace_back([&text, &result] { result = NROJSONReader::readCommandBatch(text, kNROMaxJSONDepth + 1); });
    }
    for (auto& t : threads) t.join();
    for (const auto& result : results) {
      ASSERT_TRUE(result);
      ASSERT_EQ(result->size(), 1u);
      const json& args = (*result)[0].arguments();
      ASSERT_EQ(args.size(), 3u);
      EXPECT_EQ(args[0], "first");
      ASSERT_TRUE(args[1].is_binary());
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), args[1].get_binary().begin(), args[1].get_binary().end()));
      EXPECT_EQ(args[2], 7);
    }
  }
}

}  // namespace
