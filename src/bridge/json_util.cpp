/*
 * Turns bridge values into JSON text and back, checks nesting depth and converts byte buffers to
 * and from Base64. Parsing goes to NROJSONReader, which sets the verdict and writes the log line.
 * The two depth checks count levels the same way, one on a parsed value and one on raw text, so
 * either can refuse deep input before recursive code runs. Every function here is stateless.
 */
#include "bridge/json_util.h"

#include <openssl/evp.h>

#include "bridge/json_reader.h"
#include "platform/log.h"

using nlohmann::json;

std::optional<std::string> nro_JSONString(const json& value) {
  try {
    // The strict error handler throws on a string that is not valid UTF-8, so the catch below gets
    // the failure instead of replacement bytes.
    if (value.is_object()) return value.dump(2, ' ', false, json::error_handler_t::strict);
    return value.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    // Any value that is not an object, scalars included, logs under the array wording.
    if (value.is_object()) {
      NROLog("NSDictionary JSONString error: {}", e.what());
    } else {
      NROLog("NSArray JSONString error: {}", e.what());
    }
    return std::nullopt;
  }
}

bool NROJSONDepthWithin(const json& value, size_t maxDepth) {
  // A scalar is depth zero and fits any limit, even zero.
  if (!value.is_structured()) return true;
  // Each entry is a container and its depth; children are pushed, never recursed into.
  std::vector<std::pair<const json*, size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const json* node = pending.back().first;
    size_t depth = pending.back().second;
    pending.pop_back();
    // Depth is checked when a node is popped, not when it is pushed. For {"a":[{}]} with maxDepth
    // 2, the object is 1, the array 2 and the inner object 3, so the third pop returns false.
    if (depth > maxDepth) return false;
    auto visit = [&](const json& child) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    };
    if (node->is_array()) {
      for (const json& child : node->get_ref<const json::array_t&>()) visit(child);
    } else {
      for (const auto& [key, child] : node->get_ref<const json::object_t&>()) visit(child);
    }
  }
  return true;
}

bool NROJSONTextDepthWithin(std::string_view text, size_t maxDepth) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        // Unbalanced text is the parser's to refuse.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

std::optional<json> nro_JSONObject(std::string_view text, size_t maxDepth) {
  return NROJSONReader::read(text, NROJSONReader::Top::ArrayOrDictionary, maxDepth);
}
std::optional<json> nro_JSONFragment(std::string_view text, size_t maxDepth) {
  return NROJSONReader::read(text, NROJSONReader::Top::Any, maxDepth);
}

std::string NROBase64Encode(std::span<const uint8_t> bytes) {
  std::string out;
  NROBase64EncodeAppend(out, bytes);
  return out;
}

void NROBase64EncodeAppend(std::string& out, std::span<const uint8_t> bytes) {
  // OpenSSL's block encoder takes int lengths; feed large buffers in aligned chunks.
  constexpr size_t kChunk = 3 * (1u << 24);
  size_t written = out.size();
  // One byte more for the terminator the encoder writes.
  out.resize(written + 4 * ((bytes.size() + 2) / 3) + 1);
  for (size_t off = 0; off < bytes.size(); off += kChunk) {
    size_t n = std::min(kChunk, bytes.size() - off);
    written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                   bytes.data() + off, static_cast<int>(n)));
  }
  out.resize(written);
}

std::optional<std::vector<uint8_t>> NROBase64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  if (text.empty()) return out;
  // EVP_DecodeBlock forgives surrounding white space; the bridge's form has none.
  auto isB64 = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  // Catches a leading space or '=' that the length check alone would pass.
  if (!isB64(text.front())) return std::nullopt;
  size_t pad = 0;
  // Example: "AQ==" gives pad 2 and "AQI=" gives pad 1.
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  // A "=" may only close the text; EVP_DecodeBlock would read one inside as data.
  if (text.find('=') < text.size() - pad) return std::nullopt;
  out.resize(text.size() / 4 * 3);
  constexpr size_t kChunk = 4 * (1u << 24);
  size_t written = 0;
  for (size_t off = 0; off < text.size(); off += kChunk) {
    size_t n = std::min(kChunk, text.size() - off);
    int r = EVP_DecodeBlock(out.data() + written, reinterpret_cast<const unsigned char*>(text.data() + off),
                            static_cast<int>(n));
    if (r < 0) return std::nullopt;
    written += static_cast<size_t>(r);
  }
  // The decoder emits 3 bytes per 4 chars, counting padding as data. "AQ==" writes 3 bytes, and
  // subtracting pad 2 leaves 1.
  out.resize(written - pad);
  return out;
}

size_t NROUTF16Length(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) {
    // Example: "a😀z" counts 1 + 2 + 1 = 4.
    if ((c & 0xC0) != 0x80) ++n;  // a lead or ASCII byte starts one code unit
    if (c >= 0xF0) ++n;           // four-byte sequences need a surrogate pair
  }
  return n;
}
