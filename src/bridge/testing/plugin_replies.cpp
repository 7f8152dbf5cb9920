/*
 * Turns callback scripts the page was sent back into reply records. The decoder strips a fixed
 * head and tail, takes the callback id up to the first "',", reads an integer status, takes the
 * keep flag from the last character and parses what remains as JSON. NROPluginReplies and
 * NROWaitForPluginReply both split each evaluated script into callbacks with callbackScriptsOf and
 * feed every callback to the decoder; the waiting form decodes only scripts not yet seen on each
 * turn of the main loop.
 */
#include "bridge/testing/plugin_replies.h"

#include <charconv>
#include <ostream>

#include "bridge/command_delegate.h"
#include "platform/main_queue.h"

namespace {
// A callback script is head, id, "',", status, ",", JSON message, ",", keep flag 0 or 1, then the
// tail.
constexpr std::string_view kHead = "nerovo.require('nerovo/exec').nativeCallback('";
// The script ends with ",<keepCallback>, 0)".
constexpr std::string_view kTail = ", 0)";
}  // namespace

std::optional<NROPluginReply> NRODecodePluginReply(const std::string& script) {
  std::string_view s = script;
  if (!s.starts_with(kHead) || !s.ends_with(kTail)) return std::nullopt;
  s.remove_prefix(kHead.size());
  s.remove_suffix(kTail.size());
  // The first "'," ends the id, so "'," inside the later message cannot shorten it.
  size_t idEnd = s.find("',");
  if (idEnd == std::string_view::npos) return std::nullopt;
  NROPluginReply reply;
  reply.callbackId = std::string(s.substr(0, idEnd));
  s.remove_prefix(idEnd + 2);
  int32_t status = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), status);
  // A comma must follow the status digits directly; from_chars also accepts a leading '-'.
  if (ec != std::errc() || end == s.data() + s.size() || *end != ',') return std::nullopt;
  s.remove_prefix(static_cast<size_t>(end - s.data()) + 1);
  // Worked example: "x',1,\"done\",0" without head and tail gives id "x", status 1, then
  // "\"done\",0", whose last two characters ",0" give keepCallback false and leave "\"done\"" as
  // the message.
  if (s.size() < 2 || (s.back() != '0' && s.back() != '1') || s[s.size() - 2] != ',') return std::nullopt;
  reply.keepCallback = s.back() == '1';
  s.remove_suffix(2);
  reply.status = static_cast<NROResultStatus>(status);
  // Parsing with exceptions off yields a discarded value for text that is not JSON, which is
  // rejected next.
  reply.message = nlohmann::json::parse(s, nullptr, false);
  if (reply.message.is_discarded()) return std::nullopt;
  return reply;
}

std::vector<NROPluginReply> NROPluginReplies(const NROHeadlessWebView& view) {
  std::vector<NROPluginReply> replies;
  for (const auto& script : view.evaluatedScripts()) {
    for (const auto& callback : NROCommandDelegateImpl::callbackScriptsOf(script)) {
      // Callbacks that do not decode are skipped without notice.
      if (auto reply = NRODecodePluginReply(callback)) replies.push_back(std::move(*reply));
    }
  }
  return replies;
}

std::optional<NROPluginReply> NROWaitForPluginReply(const NROHeadlessWebView& view, const std::string& callbackId,
                                                    std::chrono::milliseconds timeout) {
  std::optional<NROPluginReply> found;
  // Kept across loop turns, so each script is decoded once and later turns start at the first
  // script not yet read.
  size_t seen = 0;  // scripts already decoded
  NROMainQueue::main().runUntil(
      [&] {
        const auto& scripts = view.evaluatedScripts();
        // Stops at the first match, even when more scripts are waiting.
        for (; seen < scripts.size() && !found; ++seen) {
          for (const auto& callback : NROCommandDelegateImpl::callbackScriptsOf(scripts[seen])) {
            auto reply = NRODecodePluginReply(callback);
            if (reply && reply->callbackId == callbackId) {
              found = std::move(reply);
              break;
            }
          }
        }
        // Returning true ends the wait.
        return found.has_value();
      },
      timeout);
  // Empty when no matching reply arrived before the timeout.
  return found;
}

// keepCallback is printed as 0 or 1, since the stream is not set to boolalpha.
void PrintTo(const NROPluginReply& reply, std::ostream* out) {
  *out << "{callbackId: " << reply.callbackId << ", status: " << static_cast<int>(reply.status)
       << ", message: " << reply.message.dump() << ", keepCallback: " << reply.keepCallback << "}";
}
