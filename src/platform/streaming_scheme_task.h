// A custom-scheme request that can take its body as an open file, read by the web view as
// it consumes the answer (off the main thread), instead of a body in memory. Backends
// whose tasks can do this implement it beside NROURLSchemeTask; a handler casts the task
// to it and falls back to a body in memory when the cast fails.
#pragma once

#include <cstdint>

#include "platform/unique_fd.h"
#include "platform/web_view.h"

class NROStreamingURLSchemeTask {
 public:
  virtual ~NROStreamingURLSchemeTask() = default;
  // Answers with the response's status and headers and `length` bytes of the file from its
  // current offset; the response's body is ignored. Takes the descriptor. Main thread.
  virtual void respondWithFile(NROURLSchemeResponse response, NROUniqueFd file, int64_t length) = 0;
};
