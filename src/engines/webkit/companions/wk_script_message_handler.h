// Receives the page's script messages (the engine is one). Main thread.
#pragma once

#include "platform/web_view.h"

class NROWKScriptMessageHandler {
 public:
  virtual ~NROWKScriptMessageHandler() = default;
  virtual void userContentController(const NROScriptMessage& message) = 0;
};
