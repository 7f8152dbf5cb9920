/*
 * Keeps the current environment's plug-in factories and class operations, and gives every host one
 * fixed sequence for bringing a plug-in up. makeAndStart goes through make and makeForEngine, then
 * start. The factory builds the instance, its class name is set, and it is linked to the engine,
 * then to the host and the delegate. The host then stores it, and only after that does
 * pluginInitialize run.
 */
#include "bridge/plugin_registry.h"

#include "platform/host_environment.h"
#include "platform/main_queue.h"

NROPluginRegistry& NROPluginRegistry::shared() {
  NRO_ASSERT_MAIN_THREAD();
  // The registry belongs to the current host environment, so a test sandbox with its own
  // environment gets its own registry; the reference is valid only while that environment holds
  // it.
  auto environment = NROHostEnvironment::current();
  auto registry = environment->pluginClasses();
  if (!registry) {
    registry = std::make_shared<NROPluginRegistry>();
    environment->setPluginClasses(registry);
  }
  return *registry;
}

void NROPluginRegistry::registerClass(const std::string& className, Factory factory) {
  factories_[className] = std::move(factory);
}

void NROPluginRegistry::unregisterClass(const std::string& className) { factories_.erase(className); }

bool NROPluginRegistry::hasClass(std::string_view className) const {
  return factories_.find(className) != factories_.end();
}

std::vector<std::string> NROPluginRegistry::classNames() const {
  std::vector<std::string> names;
  // factories_ is a std::map, so the names come out sorted.
  for (const auto& [n, f] : factories_) names.push_back(n);
  return names;
}

std::shared_ptr<NROPlugin> NROPluginRegistry::make(std::string_view className) const {
  auto it = factories_.find(className);
  if (it == factories_.end()) return nullptr;
  auto plugin = it->second();
  // The name is set only on a non-null instance; a factory that returns null makes make return
  // null as well.
  if (plugin) plugin->setClassName(std::string(className));
  return plugin;
}

std::shared_ptr<NROPlugin> NROPluginRegistry::makeForEngine(
    std::string_view className, const std::shared_ptr<NROWebViewEngineProtocol>& engine) const {
  auto plugin = make(className);
  if (plugin) plugin->initWithWebViewEngine(engine);
  return plugin;
}

void NROPluginRegistry::start(const std::shared_ptr<NROPlugin>& plugin, std::weak_ptr<NROBridgeHost> host,
                              const std::shared_ptr<NROCommandDelegate>& delegate,
                              const std::function<void()>& keep) const {
  NRO_ASSERT_MAIN_THREAD();
  plugin->setViewController(std::move(host));
  plugin->setCommandDelegate(delegate);
  // The links are set first so pluginInitialize can reach host and delegate; keep runs before it
  // so the host already holds the plug-in if initialisation looks it up.
  if (keep) keep();
  plugin->pluginInitialize();
}

std::shared_ptr<NROPlugin> NROPluginRegistry::makeAndStart(
    std::string_view className, const std::shared_ptr<NROWebViewEngineProtocol>& engine,
    std::weak_ptr<NROBridgeHost> host, const std::shared_ptr<NROCommandDelegate>& delegate,
    const std::function<void(const std::shared_ptr<NROPlugin>&)>& keep) const {
  auto plugin = makeForEngine(className, engine);
  if (plugin)
    start(plugin, std::move(host), delegate, [&] {
      if (keep) keep(plugin);
    });
  return plugin;
}

void NROPluginRegistry::registerClassOperation(const std::string& className, const std::string& operation,
                                               ClassOperation op) {
  classOperations_[{className, operation}] = std::move(op);
}

bool NROPluginRegistry::performClassOperation(std::string_view className, std::string_view operation,
                                              const std::string& argument) const {
  auto it = classOperations_.find(std::pair<std::string, std::string>(className, operation));
  // An empty std::function counts as absent and gives false rather than throwing
  // bad_function_call.
  if (it == classOperations_.end() || !it->second) return false;
  it->second(argument);
  return true;
}
