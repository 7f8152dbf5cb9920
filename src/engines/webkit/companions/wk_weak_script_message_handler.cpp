/*
 * Forwards each script message to its target while that target lives; the function handed to the
 * web view keeps only this forwarder alive.
 */
#include "engines/webkit/companions/wk_weak_script_message_handler.h"

void NROWKWeakScriptMessageHandler::userContentController(const NROScriptMessage& message) {
  if (auto target = scriptMessageHandler_.lock()) target->userContentController(message);
}

std::function<void(const NROScriptMessage&)> NROWKWeakScriptMessageHandler::messageHandler() {
  return [self = shared_from_this()](const NROScriptMessage& message) { self->userContentController(message); };
}
