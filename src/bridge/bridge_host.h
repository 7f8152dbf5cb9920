// What the bridge needs from the host view controller that owns it: the plug-ins, the
// engine, the queue and delegate, the settings and the user agent. The host implements
// it; the bridge only holds weak references to it. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NROPlugin;
class NROCommandQueue;
class NROCommandDelegate;
class NROWebViewEngineProtocol;
class NROPreferences;

class NROBridgeHost {
 public:
  virtual ~NROBridgeHost() = default;
  // The live plug-in for the service (looked up lower-cased), created on first use.
  virtual std::shared_ptr<NROPlugin> getCommandInstance(const std::string& serviceName) = 0;
  virtual std::shared_ptr<NROWebViewEngineProtocol> webViewEngine() const = 0;
  virtual std::shared_ptr<NROCommandQueue> commandQueue() const = 0;
  virtual std::shared_ptr<NROCommandDelegate> commandDelegate() const = 0;
  virtual std::shared_ptr<NROPreferences> settings() const = 0;
  virtual std::string userAgent() const = 0;
  // The web content folder inside the bundle ("www" unless configured).
  virtual std::string wwwFolderName() const = 0;
  // The field holding the host's user-agent lock token, so that the engine can release
  // the lock once the start page has loaded; null when the host takes no lock.
  virtual int64_t* userAgentLockToken() { return nullptr; }
  // The live plug-ins, for the engine's navigation decisions.
  virtual std::vector<std::shared_ptr<NROPlugin>> pluginObjectList() const { return {}; }
};
