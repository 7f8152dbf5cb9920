// Passes script messages on to a target it holds weakly. The web view keeps its message
// handlers strongly and the engine owns the web view, so registering the engine itself
// would keep it alive for ever; the view keeps this forwarder instead. Messages that arrive
// after the target is gone are dropped. Main thread.
#pragma once

#include <functional>
#include <memory>

#include "engines/webkit/companions/wk_script_message_handler.h"

class NROWKWeakScriptMessageHandler : public NROWKScriptMessageHandler,
                                      public std::enable_shared_from_this<NROWKWeakScriptMessageHandler> {
 public:
  explicit NROWKWeakScriptMessageHandler(std::weak_ptr<NROWKScriptMessageHandler> target)
      : scriptMessageHandler_(std::move(target)) {}

  std::shared_ptr<NROWKScriptMessageHandler> scriptMessageHandler() const { return scriptMessageHandler_.lock(); }
  void userContentController(const NROScriptMessage& message) override;

  // The function to give NROWebView::addScriptMessageHandler; it keeps this forwarder, and
  // only this forwarder, alive.
  std::function<void(const NROScriptMessage&)> messageHandler();

 private:
  const std::weak_ptr<NROWKScriptMessageHandler> scriptMessageHandler_;
};
