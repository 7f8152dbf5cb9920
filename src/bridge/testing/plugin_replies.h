// Plug-in answers as the page receives them, for plug-in tests: the callback scripts the
// command delegate sent to the view, decoded into records, so that a test states what the
// page got (id, status, message, keep-callback) and not how the script is spelled. Main
// thread (the view and the loop are the main thread's).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bridge/plugin_result.h"
#include "platform/headless/headless_web_view.h"

struct NROPluginReply {
  std::string callbackId;
  NROResultStatus status = NROResultStatus::NO_RESULT;
  nlohmann::json message;
  bool keepCallback = false;

  bool operator==(const NROPluginReply&) const = default;
};

// The reply a callback script carries; nothing when the script is not a callback script or
// its message is not JSON.
std::optional<NROPluginReply> NRODecodePluginReply(const std::string& script);
// Every reply among the scripts the view has evaluated, in order (the callbacks that shared
// an evaluation one by one).
std::vector<NROPluginReply> NROPluginReplies(const NROHeadlessWebView& view);
// The first reply to the callback id, waiting for it while the main loop turns; nothing
// when none came in time.
std::optional<NROPluginReply> NROWaitForPluginReply(const NROHeadlessWebView& view, const std::string& callbackId,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Shown by GoogleTest when an expectation on a reply fails.
void PrintTo(const NROPluginReply& reply, std::ostream* out);
