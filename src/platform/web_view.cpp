/*
 * Finds the host environment's web view factory and holds the one default process pool.
 */
#include "platform/web_view.h"

#include "platform/host_environment.h"

std::shared_ptr<NROWebViewFactory> NROWebViewFactory::current() {
  return NROHostEnvironment::current()->webViewFactory();
}

std::shared_ptr<NROWebProcessPool> NROWebViewFactory::processPool() {
  static const auto pool = std::make_shared<NROWebProcessPool>();
  return pool;
}
