// The clipboard service: copy text to the general pasteboard, paste it back, clear it.
//
// Threads: everything runs on the main thread, because the desktop clipboard lives there.
// Actions take effect strictly in the order the page sent them: an action waits until
// every earlier one has answered, so a paste sent right after a copy reads the copied
// text. Reads are asynchronous; nothing blocks the main loop. Each action answers exactly
// once, OK with no keepCallback (copy: the text; paste: the text or null; clear: true);
// a copy without a text argument answers ERROR and leaves the pasteboard as it was.
// A pending action keeps the plug-in alive until it has answered.
#pragma once

#include <deque>
#include <functional>

#include "bridge/plugin.h"

class NROPasteboard;

class NROClipboard : public NROPlugin {
 public:
  void copy(const NROInvokedUrlCommand& command);
  void paste(const NROInvokedUrlCommand& command);
  void clear(const NROInvokedUrlCommand& command);

  NRO_PLUGIN_ACTIONS(NROClipboard, {"copy", &NROClipboard::copy}, {"paste", &NROClipboard::paste},
                     {"clear", &NROClipboard::clear})

 private:
  // One action's work on the pasteboard (null when the environment has none); it calls
  // finished once it has answered.
  using Step = std::function<void(const std::shared_ptr<NROPasteboard>& pasteboard, std::function<void()> finished)>;
  void enqueue(Step step);
  void runNext();
  void answer(const NROInvokedUrlCommand& command, int status, const nlohmann::json& message);

  std::deque<Step> pending_;
  bool running_ = false;
};
