// The bridge's two JSON readers held against each other on the page's bytes: simdjson's
// reading must give exactly what nlohmann's parser alone gives (verdict, value kinds, the
// command records of a batch), and neither may read a byte past the text it is handed.
// The view is passed over libFuzzer's own buffer, which ends where the input ends, so a
// read that leaves out the padded copy is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/json_reader.h"
#include "bridge/json_util.h"
#include "bridge/testing/same_value.h"
#include "platform/log.h"

namespace {

[[noreturn]] void disagree(const char* what, std::string_view text) {
  std::fprintf(stderr, "the readers disagree (%s) on %zu bytes\n", what, text.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    NROLogSetQuiet(true);
    return true;
  }();
  (void)quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // A small depth as well, so depth limits are reached by inputs of a few bytes.
  for (size_t depth : {size_t{4}, kNROMaxJSONDepth}) {
    for (auto top : {NROJSONReader::Top::ArrayOrDictionary, NROJSONReader::Top::Any}) {
      if (!NROSameValue(NROJSONReader::read(text, top, depth), NROJSONReader::readPlain(text, top, depth))) {
        disagree("value", text);
      }
    }
    auto fast = NROJSONReader::readCommandBatch(std::string(text), depth + 1);
    if (!NROSameCommands(fast, NROJSONReader::readCommandBatchPlain(text, depth + 1))) disagree("batch", text);
  }
  return 0;
}
