#include "engines/webkit/companions/wk_process_pool_factory.h"

namespace {
std::shared_ptr<NROWebProcessPool> makePool() {
  if (auto factory = NROWebViewFactory::current()) return factory->processPool();
  return std::make_shared<NROWebProcessPool>();
}
}  // namespace

NROWKProcessPoolFactory::NROWKProcessPoolFactory() : sharedPool_(makePool()) {}

NROWKProcessPoolFactory& NROWKProcessPoolFactory::sharedFactory() {
  // Never destroyed, like the pool it holds; a function-local static is made once even
  // when several threads ask first at the same time.
  static auto* factory = new NROWKProcessPoolFactory();
  return *factory;
}
