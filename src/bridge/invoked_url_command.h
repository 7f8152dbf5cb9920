// One command from the page: callback id, service name, action name and arguments.
// Immutable after construction; built and read on any thread. Copies share the arguments,
// so handing a command to a background job costs no copy of what the page sent.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

// The kinds an argument can be checked against.
enum class NROValueKind { Null, Boolean, Number, String, Array, Dictionary, Data };

bool NROValueIsKind(const nlohmann::json& value, NROValueKind kind);

class NROInvokedUrlCommand {
 public:
  // From the wire form [callbackId, service, action, [args]]: nothing when the value is not
  // an array; fields that are missing or of the wrong kind are absent (no arguments: an
  // empty list). Top-level {"NROType":"ArrayBuffer","data":<Base64>} arguments become byte
  // buffers (an empty one when "data" is not Base64 text). Nothing, with one log line, when
  // the command nests deeper than kNROMaxJSONDepth.
  static std::optional<NROInvokedUrlCommand> commandFromJson(const nlohmann::json& array);
  static std::optional<NROInvokedUrlCommand> commandFromJson(nlohmann::json&& array);

  NROInvokedUrlCommand(nlohmann::json arguments, std::optional<std::string> callbackId,
                       std::optional<std::string> className, std::optional<std::string> methodName);

  const nlohmann::json& arguments() const;
  const std::optional<std::string>& callbackId() const { return callbackId_; }
  const std::optional<std::string>& className() const { return className_; }
  const std::optional<std::string>& methodName() const { return methodName_; }

  // The argument at the index, or the default when the index is past the end, the
  // argument is null, or a kind is given and the argument is not of it.
  nlohmann::json argumentAtIndex(size_t index, const nlohmann::json& defaultValue = nullptr,
                                 std::optional<NROValueKind> kind = std::nullopt) const;

 private:
  static std::optional<NROInvokedUrlCommand> fromWithinDepth(nlohmann::json&& array);
  std::shared_ptr<const nlohmann::json> arguments_;  // always an array
  std::optional<std::string> callbackId_;
  std::optional<std::string> className_;
  std::optional<std::string> methodName_;
};
