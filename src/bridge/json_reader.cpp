#include "bridge/json_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <memory>

#include "bridge/json_util.h"
#include "platform/log.h"

using nlohmann::json;
namespace dom = simdjson::dom;

namespace {

// A text this long or longer gets a parser of its own, freed after it: a thread keeps the
// buffers of the largest text it has read (about 14 bytes of address space per byte of
// text), and one huge batch should not pin that for the life of the thread.
constexpr size_t kKeptParserCapacity = size_t{4} << 20;

// simdjson's depth limit lets an empty container one level below it through, so the limit
// it is given only keeps its own stack bounded; Builder judges depth exactly.
simdjson::error_code prepare(dom::parser& parser, size_t length, size_t maxDepth) {
  if (parser.max_depth() == maxDepth + 1 && parser.capacity() >= length) return simdjson::SUCCESS;
  return parser.allocate(std::max({parser.capacity(), length, size_t{64}}), maxDepth + 1);
}

// Runs body with a parser ready for a text of that length, or returns nothing.
template <typename Body>
auto withParser(size_t length, size_t maxDepth, Body&& body) -> decltype(body(std::declval<dom::parser&>())) {
  thread_local std::unique_ptr<dom::parser> kept;
  std::unique_ptr<dom::parser> once;
  std::unique_ptr<dom::parser>& slot = length < kKeptParserCapacity ? kept : once;
  if (!slot) slot = std::make_unique<dom::parser>();
  if (prepare(*slot, length, maxDepth) != simdjson::SUCCESS) return std::nullopt;
  return body(*slot);
}

// simdjson reads the integer -0 as the 0 that a plain 0 also gives, while nlohmann keeps
// it signed (and a plain 0 unsigned). A text that may hold one goes to nlohmann; a string
// holding "-0" before a delimiter only costs it the slow road.
bool mayHoldNegativeZero(std::string_view text) {
  for (size_t i = text.find("-0"); i != std::string_view::npos; i = text.find("-0", i + 1)) {
    if (i + 2 == text.size()) return true;
    switch (text[i + 2]) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case ',':
      case ']':
      case '}':
        return true;
      default:
        break;
    }
  }
  return false;
}

// By value: a range-for over arrayOf(e) would iterate a reference into
// a temporary that is gone before the loop starts.
dom::array arrayOf(dom::element e) { return e.get_array().value_unsafe(); }
dom::object objectOf(dom::element e) { return e.get_object().value_unsafe(); }

// Turns simdjson's document into nlohmann values, judging depth as the plain reader does
// (a top-level container is level one). Recursion is bounded by that depth.
class Builder {
 public:
  explicit Builder(size_t maxDepth) : maxDepth_(maxDepth) {}
  bool tooDeep() const { return tooDeep_; }

  json value(dom::element e, size_t depth) {
    switch (e.type()) {
      case dom::element_type::ARRAY: {
        if (!enter(depth)) return nullptr;
        dom::array items = arrayOf(e);
        json out = json::array();
        auto& list = out.get_ref<json::array_t&>();
        list.reserve(items.size());
        for (dom::element child : items) {
          list.push_back(value(child, depth + 1));
          if (tooDeep_) return nullptr;
        }
        return out;
      }
      case dom::element_type::OBJECT: {
        if (!enter(depth)) return nullptr;
        json out = json::object();
        auto& map = out.get_ref<json::object_t&>();
        for (dom::key_value_pair field : objectOf(e)) {
          // A repeated key keeps its last value, as nlohmann's parser does.
          map.insert_or_assign(std::string(field.key), value(field.value, depth + 1));
          if (tooDeep_) return nullptr;
        }
        return out;
      }
      case dom::element_type::INT64: {
        int64_t v = e.get_int64().value_unsafe();
        // nlohmann reads a number without a minus sign as unsigned.
        return v < 0 ? json(v) : json(static_cast<uint64_t>(v));
      }
      case dom::element_type::UINT64:
        return json(e.get_uint64().value_unsafe());
      case dom::element_type::DOUBLE:
        return json(e.get_double().value_unsafe());
      case dom::element_type::STRING:
        return json(std::string(e.get_string().value_unsafe()));
      case dom::element_type::BOOL:
        return json(e.get_bool().value_unsafe());
      case dom::element_type::NULL_VALUE:
        return nullptr;
    }
    return nullptr;
  }

  // A command's argument list, with top-level ArrayBuffer dictionaries decoded from the
  // document's own copy of their text.
  json arguments(dom::array items, size_t depth) {
    if (!enter(depth)) return nullptr;
    json out = json::array();
    auto& list = out.get_ref<json::array_t&>();
    list.reserve(items.size());
    for (dom::element child : items) {
      std::optional<dom::element> data;
      if (child.is_object() && isArrayBuffer(objectOf(child), data)) {
        // Its other entries are dropped but still count towards the depth.
        if (!within(child, depth + 1)) return nullptr;
        std::optional<std::vector<uint8_t>> bytes;
        if (data->is_string()) bytes = NROBase64Decode(data->get_string().value_unsafe());
        list.push_back(json::binary(bytes ? std::move(*bytes) : std::vector<uint8_t>{}));
        continue;
      }
      list.push_back(value(child, depth + 1));
      if (tooDeep_) return nullptr;
    }
    return out;
  }

  // Depth of a part no value is built from; a batch deeper anywhere is refused whole.
  bool within(dom::element e, size_t depth) {
    if (e.is_array()) {
      if (!enter(depth)) return false;
      for (dom::element child : arrayOf(e)) {
        if (!within(child, depth + 1)) return false;
      }
    } else if (e.is_object()) {
      if (!enter(depth)) return false;
      for (dom::key_value_pair field : objectOf(e)) {
        if (!within(field.value, depth + 1)) return false;
      }
    }
    return true;
  }

 private:
  bool enter(size_t depth) {
    if (depth > maxDepth_) tooDeep_ = true;
    return !tooDeep_;
  }

  // The last "NROType" and "data" entries count, as they would once read into a value.
  static bool isArrayBuffer(dom::object dict, std::optional<dom::element>& data) {
    std::optional<dom::element> type;
    for (dom::key_value_pair field : dict) {
      if (field.key == "NROType") type = field.value;
      if (field.key == "data") data = field.value;
    }
    return data && type && type->is_string() && type->get_string().value_unsafe() == "ArrayBuffer";
  }

  size_t maxDepth_;
  bool tooDeep_ = false;
};

std::optional<std::vector<NROInvokedUrlCommand>> buildBatch(dom::element root, size_t maxDepth) {
  // The plain reader refuses (and logs) what does not fit.
  if (!root.is_array() || maxDepth < 2) return std::nullopt;
  Builder builder(maxDepth);
  dom::array batch = arrayOf(root);
  std::vector<NROInvokedUrlCommand> commands;
  commands.reserve(batch.size());
  for (dom::element item : batch) {
    if (!item.is_array()) {
      if (!builder.within(item, 2)) return std::nullopt;
      continue;
    }
    std::optional<std::string> fields[3];
    json args = json::array();
    size_t index = 0;
    for (dom::element field : arrayOf(item)) {
      if (index < 3 && field.is_string()) {
        fields[index] = std::string(field.get_string().value_unsafe());
      } else if (index == 3 && field.is_array()) {
        args = builder.arguments(arrayOf(field), 3);
      } else if (!builder.within(field, 3)) {
        return std::nullopt;
      }
      if (builder.tooDeep()) return std::nullopt;
      ++index;
    }
    commands.emplace_back(std::move(args), std::move(fields[0]), std::move(fields[1]), std::move(fields[2]));
  }
  return commands;
}

std::optional<json> buildValue(dom::element root, NROJSONReader::Top top, size_t maxDepth) {
  if (top == NROJSONReader::Top::ArrayOrDictionary && !root.is_array() && !root.is_object()) return std::nullopt;
  Builder builder(maxDepth);
  json value = builder.value(root, 1);
  if (builder.tooDeep()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<json> NROJSONReader::read(std::string_view text, Top top, size_t maxDepth) {
  std::optional<json> value;
  if (!mayHoldNegativeZero(text)) {
    value = withParser(text.size(), maxDepth, [&](dom::parser& parser) -> std::optional<json> {
      dom::element root;
      // The view has no padding of its own: simdjson reads a padded copy.
      if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return std::nullopt;
      return buildValue(root, top, maxDepth);
    });
  }
  return value ? std::move(value) : readPlain(text, top, maxDepth);
}

std::optional<std::vector<NROInvokedUrlCommand>> NROJSONReader::readCommandBatch(std::string text, size_t maxDepth) {
  std::optional<std::vector<NROInvokedUrlCommand>> commands;
  if (!mayHoldNegativeZero(text)) {
    const size_t length = text.size();
    text.append(simdjson::SIMDJSON_PADDING, ' ');
    commands =
        withParser(length, maxDepth, [&](dom::parser& parser) -> std::optional<std::vector<NROInvokedUrlCommand>> {
          dom::element root;
          if (parser.parse(text.data(), length, false).get(root) != simdjson::SUCCESS) return std::nullopt;
          return buildBatch(root, maxDepth);
        });
    text.resize(length);
  }
  return commands ? std::move(commands) : readCommandBatchPlain(text, maxDepth);
}

std::optional<json> NROJSONReader::readPlain(std::string_view text, Top top, size_t maxDepth) {
  // The parser takes a NUL byte for the end of the text, so "[1]\0junk" would read as [1].
  // JSON text never holds a raw NUL (strings escape it), so such text is refused whole.
  if (text.find('\0') != std::string_view::npos) {
    NROLog("NSString JSONObject error: {}", "a NUL byte in the text");
    return std::nullopt;
  }
  if (!NROJSONTextDepthWithin(text, maxDepth)) {
    NROLog("NSString JSONObject error: nested deeper than {} levels", maxDepth);
    return std::nullopt;
  }
  try {
    json v = json::parse(text.begin(), text.end());
    if (top == Top::ArrayOrDictionary && !v.is_array() && !v.is_object()) {
      NROLog("NSString JSONObject error: {}", "top-level value is not an array or a dictionary");
      return std::nullopt;
    }
    return v;
  } catch (const json::exception& e) {
    NROLog("NSString JSONObject error: {}", e.what());
    return std::nullopt;
  }
}

std::optional<std::vector<NROInvokedUrlCommand>> NROJSONReader::readCommandBatchPlain(std::string_view text,
                                                                                      size_t maxDepth) {
  auto parsed = readPlain(text, Top::ArrayOrDictionary, maxDepth);
  if (!parsed) return std::nullopt;
  if (!parsed->is_array()) {
    NROLog("NSString JSONObject error: {}", "a command batch must be an array");
    return std::nullopt;
  }
  std::vector<NROInvokedUrlCommand> commands;
  commands.reserve(parsed->size());
  for (json& item : *parsed) {
    if (!item.is_array()) continue;
    if (auto command = NROInvokedUrlCommand::commandFromJson(std::move(item))) commands.push_back(std::move(*command));
  }
  return commands;
}
