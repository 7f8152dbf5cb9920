/*
 * Turns the page's wire arrays into NROInvokedUrlCommand records and reads their arguments back.
 * commandFromJson refuses a value that is not an array or is too deep. fromWithinDepth then takes
 * string fields from slots 0 to 2 and an array from slot 3. The constructor swaps a non-array list
 * for an empty one, turns top-level ArrayBuffer dictionaries into binary values and shares the
 * list through a pointer to const.
 */
#include "bridge/invoked_url_command.h"

#include "bridge/json_util.h"
#include "platform/log.h"

using nlohmann::json;

bool NROValueIsKind(const json& v, NROValueKind kind) {
  switch (kind) {
    case NROValueKind::Null:
      return v.is_null();
    case NROValueKind::Boolean:
      return v.is_boolean();
    case NROValueKind::Number:
      return v.is_number();
    case NROValueKind::String:
      return v.is_string();
    case NROValueKind::Array:
      return v.is_array();
    case NROValueKind::Dictionary:
      return v.is_object();
    case NROValueKind::Data:
      // JSON text never yields binary values, so only decoded ArrayBuffer arguments are of this
      // kind.
      return v.is_binary();
  }
  return false;
}

namespace {
template <typename J>
std::optional<std::string> stringAt(J&& array, size_t i) {
  if (array.size() <= i || !array[i].is_string()) return std::nullopt;
  // The caller owns the array, so the string is moved out, and each slot is read once;
  // [null,"S","a",[]] gives no callback id.
  return std::move(array[i].template get_ref<std::string&>());
}

bool withinDepth(const json& array) {
  if (NROJSONDepthWithin(array, kNROMaxJSONDepth)) return true;
  NROLog("ERROR: a command nested deeper than {} levels was not run", kNROMaxJSONDepth);
  return false;
}

// Top-level {"NROType":"ArrayBuffer","data":<Base64>} arguments become byte buffers.
void decodeByteBuffers(json& arguments) {
  for (auto& arg : arguments) {
    if (!arg.is_object()) continue;
    auto type = arg.find("NROType");
    if (type == arg.end() || !type->is_string() || type->get_ref<const std::string&>() != "ArrayBuffer") continue;
    auto data = arg.find("data");
    if (data == arg.end()) continue;
    std::optional<std::vector<uint8_t>> bytes;
    if (data->is_string()) bytes = NROBase64Decode(data->get_ref<const std::string&>());
    // A "data" entry that is not a string or not Base64 still turns the argument into a buffer, an
    // empty one; an object without "data" is left as it is.
    arg = json::binary(bytes ? std::move(*bytes) : std::vector<uint8_t>{});
  }
}
}  // namespace

std::optional<NROInvokedUrlCommand> NROInvokedUrlCommand::fromWithinDepth(json&& array) {
  auto callbackId = stringAt(array, 0);
  auto className = stringAt(array, 1);
  auto methodName = stringAt(array, 2);
  // A dictionary in slot 3 yields no arguments, and anything past slot 3 is ignored.
  json args = array.size() > 3 && array[3].is_array() ? std::move(array[3]) : json::array();
  return NROInvokedUrlCommand(std::move(args), std::move(callbackId), std::move(className), std::move(methodName));
}

std::optional<NROInvokedUrlCommand> NROInvokedUrlCommand::commandFromJson(json&& array) {
  if (!array.is_array() || !withinDepth(array)) return std::nullopt;
  return fromWithinDepth(std::move(array));
}

std::optional<NROInvokedUrlCommand> NROInvokedUrlCommand::commandFromJson(const json& array) {
  // Judged before the copy, which is as deep as the value.
  if (!array.is_array() || !withinDepth(array)) return std::nullopt;
  return fromWithinDepth(json(array));
}

NROInvokedUrlCommand::NROInvokedUrlCommand(json arguments, std::optional<std::string> callbackId,
                                           std::optional<std::string> className, std::optional<std::string> methodName)
    : callbackId_(std::move(callbackId)), className_(std::move(className)), methodName_(std::move(methodName)) {
  // The constructor is public, so direct callers get the same array rule and decoding.
  if (!arguments.is_array()) arguments = json::array();
  decodeByteBuffers(arguments);
  arguments_ = std::make_shared<const json>(std::move(arguments));
}

const json& NROInvokedUrlCommand::arguments() const {
  // Only a moved-from record has none.
  static const json empty = json::array();
  return arguments_ ? *arguments_ : empty;
}

json NROInvokedUrlCommand::argumentAtIndex(size_t index, const json& defaultValue,
                                           std::optional<NROValueKind> kind) const {
  const json& args = arguments();
  if (index >= args.size()) return defaultValue;
  const json& v = args[index];
  // Null is checked before the kind, so asking for NROValueKind::Null always returns the default.
  if (v.is_null()) return defaultValue;
  if (kind && !NROValueIsKind(v, *kind)) return defaultValue;
  return v;
}
