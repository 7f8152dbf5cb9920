// JSON text in and out of the bridge, and the Base64 form in which byte buffers cross it.
// nlohmann::json is the value type of arguments and messages: booleans, integers and
// doubles stay distinct; byte buffers are its binary kind. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The deepest nesting a command from the page may have; its own array is the first level.
// Values are copied, compared and written by recursion, so deeper ones are refused where
// they enter, before any of that can run out of stack.
inline constexpr size_t kNROMaxJSONDepth = 512;

// Whether no array or dictionary lies more than maxDepth levels deep (a top-level array or
// dictionary is level one, a scalar level zero). Walks without recursion.
bool NROJSONDepthWithin(const nlohmann::json& value, size_t maxDepth);
// The same for JSON text, judged from its brackets without parsing it.
bool NROJSONTextDepthWithin(std::string_view text, size_t maxDepth);

// An array as compact text, a dictionary as indented text (other values compact); nothing
// (and one log line) when the value cannot be written, e.g. a string that is not UTF-8.
std::optional<std::string> nro_JSONString(const nlohmann::json& value);
// Parses text whose top level is an array or a dictionary; nothing (and one log line)
// otherwise, or when it nests deeper than maxDepth.
std::optional<nlohmann::json> nro_JSONObject(std::string_view text, size_t maxDepth = kNROMaxJSONDepth);
// As nro_JSONObject, but a bare scalar is accepted at the top level too.
std::optional<nlohmann::json> nro_JSONFragment(std::string_view text, size_t maxDepth = kNROMaxJSONDepth);

// Standard alphabet, padded, no line breaks.
std::string NROBase64Encode(std::span<const uint8_t> bytes);
// The same text appended to out, without an intermediate string (buffers can be megabytes).
void NROBase64EncodeAppend(std::string& out, std::span<const uint8_t> bytes);
// Nothing when the text is not padded standard Base64.
std::optional<std::vector<uint8_t>> NROBase64Decode(std::string_view text);

// The length of UTF-8 text in UTF-16 code units (how the page counts it).
size_t NROUTF16Length(std::string_view utf8);
