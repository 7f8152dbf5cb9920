// JSONTestSuite's parsing cases through the bridge's JSON reader, which takes every batch
// and command the page sends: no case may crash it, every must-reject ("n_") case is
// refused, every must-accept ("y_") case read, and what it reads is written back as text
// that reads as the same value. The fast reader decides every case, the implementation-
// defined ("i_") ones included, as nlohmann's parser alone does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/invoked_url_command.h"
#include "bridge/json_reader.h"
#include "bridge/json_util.h"
#include "bridge/testing/same_value.h"
#include "platform/log.h"

using nlohmann::json;

namespace {

// The package ships the cases as an ES module: `export default [{name, input}, ...]`.
std::optional<json> loadCases(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  size_t start = text.find("export default");
  if (start == std::string::npos) return std::nullopt;
  start = text.find('[', start);
  size_t end = text.rfind(']');
  if (start == std::string::npos || end == std::string::npos || end < start) return std::nullopt;
  json cases = json::parse(text.substr(start, end - start + 1), nullptr, false);
  if (!cases.is_array()) return std::nullopt;
  return cases;
}

class JSONTestSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(NRO_JSON_TEST_SUITE)) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << NRO_JSON_TEST_SUITE << " is missing (scripts/test fetches it)";
      GTEST_SKIP() << NRO_JSON_TEST_SUITE << " is missing (scripts/test fetches it)";
    }
    auto loaded = loadCases(NRO_JSON_TEST_SUITE);
    ASSERT_TRUE(loaded) << "the package's layout changed: " << NRO_JSON_TEST_SUITE;
    cases = std::move(*loaded);
  }
  json cases;
};

TEST_F(JSONTestSuite, BridgeReaderRefusesEveryInvalidTextAndReadsEveryValidOne) {
  NROLogCapture quiet(false);
  size_t rejectCases = 0, acceptCases = 0;
  for (const auto& c : cases) {
    const std::string name = c.at("name");
    const std::string input = c.at("input");
    SCOPED_TRACE(name + ": " + input.substr(0, 80));
    auto fragment = nro_JSONFragment(input);
    auto object = nro_JSONObject(input);
    if (name.starts_with("n_")) {
      ++rejectCases;
      EXPECT_FALSE(fragment);
      EXPECT_FALSE(object);
    } else if (name.starts_with("y_")) {
      ++acceptCases;
      ASSERT_TRUE(fragment);
      EXPECT_EQ(object.has_value(), fragment->is_array() || fragment->is_object());
    }
    if (!fragment) continue;
    // A command is built from whatever arrives; the value must survive the way back out.
    (void)NROInvokedUrlCommand::commandFromJson(*fragment);
    if (auto written = nro_JSONString(*fragment)) {
      auto reread = nro_JSONFragment(*written);
      ASSERT_TRUE(reread) << *written;
      // NaN never arrives (JSON has none), so values compare equal to themselves.
      EXPECT_EQ(*reread, *fragment) << *written;
    }
  }
  // Guards against a package whose cases no longer load under these names.
  EXPECT_GT(rejectCases, 150u);
  EXPECT_GT(acceptCases, 80u);
}

TEST_F(JSONTestSuite, FastReaderDecidesEveryCaseAsThePlainReader) {
  using Top = NROJSONReader::Top;
  NROLogCapture quiet(false);
  for (const auto& c : cases) {
    const std::string name = c.at("name");
    const std::string input = c.at("input");
    SCOPED_TRACE(name + ": " + input.substr(0, 80));
    for (Top top : {Top::ArrayOrDictionary, Top::Any}) {
      auto fast = NROJSONReader::read(input, top, kNROMaxJSONDepth);
      auto plain = NROJSONReader::readPlain(input, top, kNROMaxJSONDepth);
      EXPECT_TRUE(NROSameValue(fast, plain))
          << (fast ? fast->dump() : "(refused)") << " vs " << (plain ? plain->dump() : "(refused)");
    }
    // The case as a batch, and as the arguments of a command inside one.
    for (const std::string& batch : {input, R"([["c","S","a",)" + input + "]]"}) {
      auto fast = NROJSONReader::readCommandBatch(batch, kNROMaxJSONDepth + 1);
      auto plain = NROJSONReader::readCommandBatchPlain(batch, kNROMaxJSONDepth + 1);
      EXPECT_TRUE(NROSameCommands(fast, plain)) << NRODescribeCommands(fast) << "\nvs\n" << NRODescribeCommands(plain);
    }
  }
}

}  // namespace
