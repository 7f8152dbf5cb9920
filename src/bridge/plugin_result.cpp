/*
 * Builds plug-in results and writes their messages as the JSON text that goes into a page
 * callback. A message is held in one of three forms: a value tree, raw JSON text, or raw
 * ArrayBuffer bytes. Text and bytes are turned into a value only when message() is first called.
 * When writing, text and bytes go straight out and take precedence over the value tree. Status
 * numbers map to fixed English descriptions.
 */
#include "bridge/plugin_result.h"

#include "bridge/json_util.h"
#include "platform/log.h"

using nlohmann::json;

namespace {
// The fixed text around the Base64 data, 33 and 2 characters long, so appendArgumentsAsJSON and
// argumentsSizeHint agree on the layout NROArrayBufferMessage would produce.
constexpr std::string_view kArrayBufferHead = "{\"NROType\":\"ArrayBuffer\",\"data\":\"";
constexpr std::string_view kArrayBufferTail = "\"}";
std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
}  // namespace

std::string_view NROResultStatusDescription(NROResultStatus status) {
  switch (status) {
    case NROResultStatus::NO_RESULT:
      return "No result";
    case NROResultStatus::OK:
      return "OK";
    case NROResultStatus::CLASS_NOT_FOUND:
      return "Class not found";
    case NROResultStatus::ILLEGAL_ACCESS:
      return "Illegal access";
    case NROResultStatus::INSTANTIATION_ERROR:
      return "Instantiation error";
    case NROResultStatus::MALFORMED_URL:
      return "Malformed url";
    case NROResultStatus::IO_ERROR:
      return "IO error";
    case NROResultStatus::INVALID_ACTION:
      return "Invalid action";
    case NROResultStatus::JSON_ERROR:
      return "JSON error";
    case NROResultStatus::ERROR:
      return "Error";
  }
  // Reached only for a number outside the enumerators, since every enumerator returns inside the
  // switch.
  return "";
}

json NROArrayBufferMessage(std::span<const uint8_t> bytes) {
  json d = json::object();
  d["NROType"] = "ArrayBuffer";
  d["data"] = NROBase64Encode(bytes);
  return d;
}

NROPluginResult::NROPluginResult(int32_t status, std::optional<json> message)
    : status_(status), message_(std::move(message)) {}

namespace {
NROPluginResultPtr make(NROResultStatus status, std::optional<json> message) {
  return std::make_shared<NROPluginResult>(static_cast<int32_t>(status), std::move(message));
}
}  // namespace

NROPluginResultPtr NROPluginResult::resultWithStatus(NROResultStatus s) { return make(s, std::nullopt); }
NROPluginResultPtr NROPluginResult::resultWithStatus(NROResultStatus s, std::string m) {
  return make(s, json(std::move(m)));
}
NROPluginResultPtr NROPluginResult::resultWithStatus(NROResultStatus s, const char* m) {
  return make(s, json(std::string(m)));
}
NROPluginResultPtr NROPluginResult::resultWithStatusAsString(NROResultStatus s, std::string m) {
  return make(s, json(std::move(m)));
}
NROPluginResultPtr NROPluginResult::resultWithStatusAsArray(NROResultStatus s, json a) { return make(s, std::move(a)); }
NROPluginResultPtr NROPluginResult::resultWithStatusAsDictionary(NROResultStatus s, json d) {
  return make(s, std::move(d));
}
NROPluginResultPtr NROPluginResult::resultWithStatusAsInt(NROResultStatus s, int32_t v) { return make(s, json(v)); }
NROPluginResultPtr NROPluginResult::resultWithStatusAsNSInteger(NROResultStatus s, int64_t v) {
  return make(s, json(v));
}
NROPluginResultPtr NROPluginResult::resultWithStatusAsNSUInteger(NROResultStatus s, uint64_t v) {
  return make(s, json(v));
}
NROPluginResultPtr NROPluginResult::resultWithStatusAsDouble(NROResultStatus s, double v) { return make(s, json(v)); }
NROPluginResultPtr NROPluginResult::resultWithStatusAsBool(NROResultStatus s, bool v) { return make(s, json(v)); }
NROPluginResultPtr NROPluginResult::resultWithStatusAsArrayBuffer(NROResultStatus s, std::span<const uint8_t> b) {
  // Copies the bytes into a string so both overloads store the same form and write through the
  // same direct Base64 path.
  return resultWithStatusAsArrayBuffer(s, std::string(reinterpret_cast<const char*>(b.data()), b.size()));
}
NROPluginResultPtr NROPluginResult::resultWithStatusAsArrayBuffer(NROResultStatus s, std::string bytes) {
  auto r = make(s, std::nullopt);
  r->messageBytes_ = std::move(bytes);
  return r;
}
NROPluginResultPtr NROPluginResult::resultWithStatusAsMultipart(NROResultStatus s, const json& messages) {
  // Builds a new array, so the caller's binary elements stay as they were; a non-array argument
  // gives an empty messages list.
  json copy = json::array();
  if (messages.is_array()) {
    for (const auto& m : messages) copy.push_back(m.is_binary() ? NROArrayBufferMessage(m.get_binary()) : m);
  }
  json d = json::object();
  d["NROType"] = "MultiPart";
  d["messages"] = std::move(copy);
  return make(s, std::move(d));
}
NROPluginResultPtr NROPluginResult::resultWithStatusToErrorObject(NROResultStatus s, int32_t code) {
  json d = json::object();
  d["code"] = code;
  return make(s, std::move(d));
}

NROPluginResultPtr NROPluginResult::resultWithStatusAsJSONText(NROResultStatus s, std::string jsonText) {
  auto r = make(s, std::nullopt);
  r->messageText_ = std::move(jsonText);
  return r;
}

const std::optional<json>& NROPluginResult::message() const {
  // The parse is called without exceptions, so invalid text does not throw here; the parsed or
  // built value is cached in the mutable message_ for later calls.
  if (messageText_ && !message_) message_ = json::parse(*messageText_, nullptr, false);
  if (messageBytes_ && !message_) message_ = NROArrayBufferMessage(bytesOf(*messageBytes_));
  return message_;
}

void NROPluginResult::setKeepCallback(const json& keep) {
  if (keep.is_boolean()) {
    keepCallback_ = keep.get<bool>();
  } else if (keep.is_number()) {
    // Any non-zero number keeps the callback: 0 gives false, while 1 or 0.5 give true; strings,
    // null and objects fall to false.
    keepCallback_ = keep.get<double>() != 0;
  } else {
    keepCallback_ = false;
  }
}

std::optional<std::string> NROPluginResult::argumentsAsJSON() const {
  std::string out;
  if (!appendArgumentsAsJSON(out)) return std::nullopt;
  return out;
}

size_t NROPluginResult::argumentsSizeHint() const {
  if (messageText_) return messageText_->size();
  // Base64 takes 4 characters per started group of 3 bytes. For 3 bytes that is 33 + 4·((3+2)/3) +
  // 2 = 39, which is the length of the ArrayBuffer test's text; 4 bytes give 8 Base64 characters.
  if (messageBytes_) return kArrayBufferHead.size() + 4 * ((messageBytes_->size() + 2) / 3) + kArrayBufferTail.size();
  return 0;
}

bool NROPluginResult::appendArgumentsAsJSON(std::string& out) const {
  if (messageText_) {
    out += *messageText_;
    return true;
  }
  if (messageBytes_) {
    // Base64 text needs no escaping, so it is written directly: a JSON writer would
    // inspect every byte of what may be megabytes.
    out += kArrayBufferHead;
    NROBase64EncodeAppend(out, bytesOf(*messageBytes_));
    out += kArrayBufferTail;
    return true;
  }
  // A result with no message of any form is written as the JSON literal null.
  if (!message_) {
    out += "null";
    return true;
  }
  // The same text as writing a one-element array and dropping its brackets.
  try {
    // The strict error handler makes dump throw on invalid UTF-8, so nothing is appended until the
    // whole text exists and out stays unchanged on failure.
    std::string text = message_->dump(-1, ' ', false, json::error_handler_t::strict);
    // Moving into an empty out avoids copying a possibly large text.
    if (out.empty()) {
      out = std::move(text);
    } else {
      out += text;
    }
    return true;
  } catch (const json::exception& e) {
    NROLog("NSArray JSONString error: {}", e.what());
    return false;
  }
}
