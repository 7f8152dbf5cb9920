#include "plugins/clipboard/clipboard.h"

#include "bridge/command_delegate.h"
#include "bridge/plugin_result.h"
#include "platform/main_queue.h"
#include "platform/pasteboard.h"

namespace {
constexpr int kOK = static_cast<int>(NROResultStatus::OK);
constexpr int kError = static_cast<int>(NROResultStatus::ERROR);
}  // namespace

void NROClipboard::answer(const NROInvokedUrlCommand& command, int status, const nlohmann::json& message) {
  auto result = std::make_shared<NROPluginResult>(status, message);
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, command.callbackId());
}

void NROClipboard::enqueue(Step step) {
  NRO_ASSERT_MAIN_THREAD();
  pending_.push_back(std::move(step));
  if (!running_) runNext();
}

void NROClipboard::runNext() {
  if (pending_.empty()) {
    running_ = false;
    return;
  }
  running_ = true;
  Step step = std::move(pending_.front());
  pending_.pop_front();
  // Shared: a pending action keeps the plug-in alive until it has answered.
  auto self = sharedFromThis(this);
  // finished may run inside step (writes) or on a later turn (reads); either way the next
  // action starts on a fresh turn, so a long queue never deepens the stack.
  step(NROPasteboard::general(), [self] { NROMainQueue::main().post([self] { self->runNext(); }); });
}

void NROClipboard::copy(const NROInvokedUrlCommand& command) {
  nlohmann::json text = command.argumentAtIndex(0);
  enqueue([this, command, text](const std::shared_ptr<NROPasteboard>& pasteboard, std::function<void()> finished) {
    if (!text.is_string()) {
      answer(command, kError, "Expected a string to copy");
    } else {
      if (pasteboard) pasteboard->setString(text.get<std::string>());
      answer(command, kOK, text);
    }
    finished();
  });
}

void NROClipboard::paste(const NROInvokedUrlCommand& command) {
  enqueue([this, command](const std::shared_ptr<NROPasteboard>& pasteboard, std::function<void()> finished) {
    if (!pasteboard) {
      answer(command, kOK, nullptr);
      finished();
      return;
    }
    auto self = shared_from_this();
    pasteboard->readText([this, self, command, finished](std::optional<std::string> text) {
      answer(command, kOK, text ? nlohmann::json(std::move(*text)) : nlohmann::json(nullptr));
      finished();
    });
  });
}

void NROClipboard::clear(const NROInvokedUrlCommand& command) {
  enqueue([this, command](const std::shared_ptr<NROPasteboard>& pasteboard, std::function<void()> finished) {
    // One empty value under the board's own name: no text type, so a paste finds nothing.
    if (pasteboard) pasteboard->setValue("", kNROPasteboardNameGeneral);
    answer(command, kOK, true);
    finished();
  });
}
