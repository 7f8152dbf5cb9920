// What a plug-in answers to a command: a status, an optional message and whether the
// page's callback stays registered for more results. Built on any thread; not changed
// after it is handed to the command delegate.
#pragma once

#include <nlohmann/json.hpp>

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The numbers are part of the bridge protocol.
enum class NROResultStatus : int32_t {
  NO_RESULT = 0,
  OK = 1,
  CLASS_NOT_FOUND = 2,
  ILLEGAL_ACCESS = 3,
  INSTANTIATION_ERROR = 4,
  MALFORMED_URL = 5,
  IO_ERROR = 6,
  INVALID_ACTION = 7,
  JSON_ERROR = 8,
  ERROR = 9,
};

// "No result", "OK", ... "Error".
std::string_view NROResultStatusDescription(NROResultStatus status);

// {"NROType": "ArrayBuffer", "data": <Base64>} for the bytes.
nlohmann::json NROArrayBufferMessage(std::span<const uint8_t> bytes);

class NROPluginResult;
using NROPluginResultPtr = std::shared_ptr<NROPluginResult>;

class NROPluginResult {
 public:
  NROPluginResult() : NROPluginResult(0, std::nullopt) {}
  NROPluginResult(int32_t status, std::optional<nlohmann::json> message);

  static NROPluginResultPtr resultWithStatus(NROResultStatus status);
  static NROPluginResultPtr resultWithStatus(NROResultStatus status, std::string message);
  static NROPluginResultPtr resultWithStatus(NROResultStatus status, const char* message);
  static NROPluginResultPtr resultWithStatusAsString(NROResultStatus status, std::string message);
  static NROPluginResultPtr resultWithStatusAsArray(NROResultStatus status, nlohmann::json array);
  static NROPluginResultPtr resultWithStatusAsDictionary(NROResultStatus status, nlohmann::json dictionary);
  static NROPluginResultPtr resultWithStatusAsInt(NROResultStatus status, int32_t value);
  static NROPluginResultPtr resultWithStatusAsNSInteger(NROResultStatus status, int64_t value);
  static NROPluginResultPtr resultWithStatusAsNSUInteger(NROResultStatus status, uint64_t value);
  static NROPluginResultPtr resultWithStatusAsDouble(NROResultStatus status, double value);
  static NROPluginResultPtr resultWithStatusAsBool(NROResultStatus status, bool value);
  static NROPluginResultPtr resultWithStatusAsArrayBuffer(NROResultStatus status, std::span<const uint8_t> bytes);
  // The same, keeping the bytes: their Base64 text is written straight into the callback
  // script, with no message text of megabytes made and copied first.
  static NROPluginResultPtr resultWithStatusAsArrayBuffer(NROResultStatus status, std::string bytes);
  // Every byte-buffer element of the array becomes its ArrayBuffer dictionary.
  static NROPluginResultPtr resultWithStatusAsMultipart(NROResultStatus status, const nlohmann::json& messages);
  static NROPluginResultPtr resultWithStatusToErrorObject(NROResultStatus status, int32_t code);
  // A message the plug-in already wrote as JSON text (it must be valid JSON): large results
  // go to the page without being built as a value tree and written out again.
  static NROPluginResultPtr resultWithStatusAsJSONText(NROResultStatus status, std::string jsonText);

  int32_t status() const { return status_; }
  // The message as a value (a JSON-text message is parsed on first use).
  const std::optional<nlohmann::json>& message() const;
  bool keepCallback() const { return keepCallback_; }
  void setKeepCallbackAsBool(bool keep) { keepCallback_ = keep; }
  // From a number (or boolean) value; other kinds read as false.
  void setKeepCallback(const nlohmann::json& keep);
  const std::any& associatedObject() const { return associatedObject_; }
  void setAssociatedObject(std::any object) { associatedObject_ = std::move(object); }

  // The message as JSON text (null when absent); nothing when it cannot be written.
  std::optional<std::string> argumentsAsJSON() const;
  // Appends the same text to out; false (out unchanged) when it cannot be written.
  bool appendArgumentsAsJSON(std::string& out) const;
  // What that text's length is likely to be, for sizing a buffer up front (0: unknown).
  size_t argumentsSizeHint() const;

 private:
  int32_t status_;
  mutable std::optional<nlohmann::json> message_;
  std::optional<std::string> messageText_;
  std::optional<std::string> messageBytes_;  // an ArrayBuffer message's bytes
  bool keepCallback_ = false;
  std::any associatedObject_;
};
