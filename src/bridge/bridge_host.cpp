#include "bridge/bridge_host.h"

#include "bridge/plugin.h"
#include "bridge/plugin_registry.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"

std::optional<bool> NROBridgeHost::pluginsShouldLoadRequest(const std::shared_ptr<NROBridgeHost>& host,
                                                            const NROURLRequest& request, NRONavigationType type) {
  NRO_ASSERT_MAIN_THREAD();
  std::optional<bool> decision;
  if (!host) return decision;
  for (const auto& plugin : host->pluginObjectList()) {
    auto answer = plugin->shouldOverrideLoadWithRequest(request, type);
    if (!answer) continue;
    if (!*answer) return false;
    decision = true;
  }
  return decision;
}

void NROBridgeHost::pageDidFinishLoad(const std::shared_ptr<NROBridgeHost>& host,
                                      const std::shared_ptr<NROWebView>& view) {
  NRO_ASSERT_MAIN_THREAD();
  if (host) host->releaseUserAgentLock();
  NRONotificationCenter::defaultCenter().post(kNROPageDidLoadNotification, view.get(), view);
}

std::shared_ptr<NROPlugin> NROBridgeHost::makePlugin(std::string_view className,
                                                     const std::shared_ptr<NROWebViewEngineProtocol>& engine) {
  auto plugin = NROPluginRegistry::shared().make(className);
  if (plugin) plugin->initWithWebViewEngine(engine);
  return plugin;
}

void NROBridgeHost::startPlugin(const std::shared_ptr<NROPlugin>& plugin, std::weak_ptr<NROBridgeHost> host,
                                const std::shared_ptr<NROCommandDelegate>& delegate,
                                const std::function<void()>& keep) {
  NRO_ASSERT_MAIN_THREAD();
  plugin->setViewController(std::move(host));
  plugin->setCommandDelegate(delegate);
  if (keep) keep();
  plugin->pluginInitialize();
}
