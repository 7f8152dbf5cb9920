/*
 * Maps URL schemes to handlers in one process-wide map behind one mutex, and dispatcher closures
 * look the handler up at request time, so registration may come after the closure is created.
 */
#include "platform/url_protocol_registry.h"

#include <map>
#include <mutex>

namespace {
std::mutex lock;
std::map<std::string, NROURLSchemeHandler>& handlers() {
  // A function-local static, so the map is created on first use.
  static std::map<std::string, NROURLSchemeHandler> map;
  return map;
}
}  // namespace

void NROURLProtocolRegistry::registerHandler(const std::string& scheme, NROURLSchemeHandler handler) {
  std::lock_guard guard(lock);
  if (handler) {
    handlers()[scheme] = std::move(handler);
  } else {
    handlers().erase(scheme);
  }
}

NROURLSchemeHandler NROURLProtocolRegistry::handlerFor(const std::string& scheme) {
  std::lock_guard guard(lock);
  auto it = handlers().find(scheme);
  // Returns a copy, so the caller runs the handler after the lock is released.
  return it == handlers().end() ? NROURLSchemeHandler() : it->second;
}

NROURLSchemeHandler NROURLProtocolRegistry::dispatcher(const std::string& scheme) {
  return [scheme](std::shared_ptr<NROURLSchemeTask> task) {
    // The lookup is repeated for each request, so whichever handler is registered at that moment
    // serves it.
    if (auto handler = handlerFor(scheme)) return handler(std::move(task));
    NROURLSchemeResponse response;
    response.httpStatus = 404;
    response.headers = {{"Cache-Control", "no-cache"}};
    task->respond(std::move(response));
  };
}
