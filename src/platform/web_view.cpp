#include "platform/web_view.h"

#include <mutex>

namespace {
std::mutex gMutex;
std::shared_ptr<NROWebViewFactory> gFactory;
}  // namespace

std::shared_ptr<NROWebViewFactory> NROWebViewFactory::current() {
  std::lock_guard lock(gMutex);
  return gFactory;
}

void NROWebViewFactory::setCurrent(std::shared_ptr<NROWebViewFactory> factory) {
  std::lock_guard lock(gMutex);
  gFactory = std::move(factory);
}

std::shared_ptr<NROWebProcessPool> NROWebViewFactory::processPool() {
  static const auto pool = std::make_shared<NROWebProcessPool>();
  return pool;
}
