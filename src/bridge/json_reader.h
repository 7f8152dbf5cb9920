// Reads the page's JSON text into the bridge's values: simdjson (DOM, with its run-time
// choice of SIMD code) does the reading, and nlohmann's parser stays the judge. Whatever
// simdjson refuses, and the few texts it would read differently (integers beyond 64 bits,
// which the bridge reads as doubles; an integer -0, which stays a signed integer), are read
// again by nlohmann's parser alone, whose verdict, value and error line are the bridge's.
// So both readers decide every text the same way; only the time differs.
//
// simdjson reads up to 64 bytes past the text. Text handed over as a view is copied into
// the reader's own padded buffer; text handed over by value is padded in place. Any thread:
// each thread keeps its own simdjson parser.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/invoked_url_command.h"

class NROJSONReader {
 public:
  // What the top level of a text may be.
  enum class Top { ArrayOrDictionary, Any };

  // The value of the text, nested at most maxDepth levels; nothing, with one log line
  // ("NSString JSONObject error: ..."), when the text is not JSON, nests deeper or has a
  // top level the caller does not take.
  static std::optional<nlohmann::json> read(std::string_view text, Top top, size_t maxDepth);

  // A command batch (an array of command arrays, maxDepth counting the batch's own level)
  // straight to command records, in order; elements that are not arrays are skipped.
  // Top-level ArrayBuffer arguments are decoded from the parsed text without a copy of
  // their Base64. Nothing, with the log line of read() or one saying the batch must be
  // an array, when the text is not such a batch. The text is scratch space while it runs.
  static std::optional<std::vector<NROInvokedUrlCommand>> readCommandBatch(std::string text, size_t maxDepth);

  // nlohmann's parser alone, the judge above; logs as read() does.
  static std::optional<nlohmann::json> readPlain(std::string_view text, Top top, size_t maxDepth);
  // readCommandBatch on readPlain and NROInvokedUrlCommand::commandFromJson.
  static std::optional<std::vector<NROInvokedUrlCommand>> readCommandBatchPlain(std::string_view text, size_t maxDepth);
};
