// The plug-in classes the host can construct, by class name, and the one way a host makes
// and starts a plug-in of one. The application registers its classes when it builds its
// host environment (see src/app); tests register their own in their scoped environment.
// Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/plugin.h"

class NROPluginRegistry {
 public:
  using Factory = std::function<std::shared_ptr<NROPlugin>()>;
  // An operation of a class rather than of an instance, taking one text argument.
  using ClassOperation = std::function<void(const std::string& argument)>;

  // The current host environment's registry (an empty one is added on first use); valid
  // while that environment lives.
  static NROPluginRegistry& shared();

  // Registers (or replaces) a class.
  void registerClass(const std::string& className, Factory factory);
  template <class P>
  void registerClass(const std::string& className) {
    registerClass(className, [] { return std::make_shared<P>(); });
  }
  void unregisterClass(const std::string& className);
  bool hasClass(std::string_view className) const;
  std::vector<std::string> classNames() const;

  // A new, not yet initialised instance with its class name set; null when the class is
  // not registered.
  std::shared_ptr<NROPlugin> make(std::string_view className) const;

  // How a host makes and starts its plug-ins, so that every host does it alike.
  // A new instance of the class linked to the engine; null when the class is unknown.
  std::shared_ptr<NROPlugin> makeForEngine(std::string_view className,
                                           const std::shared_ptr<NROWebViewEngineProtocol>& engine) const;
  // Starts a made plug-in: links it to the host and the command delegate, runs `keep` (the
  // host stores the plug-in there, so that it is found while it initialises) and then its
  // pluginInitialize. The plug-in holds host and delegate weakly.
  void start(const std::shared_ptr<NROPlugin>& plugin, std::weak_ptr<NROBridgeHost> host,
             const std::shared_ptr<NROCommandDelegate>& delegate, const std::function<void()>& keep) const;
  // Both: the started plug-in, or null (nothing started) when the class is unknown.
  std::shared_ptr<NROPlugin> makeAndStart(std::string_view className,
                                          const std::shared_ptr<NROWebViewEngineProtocol>& engine,
                                          std::weak_ptr<NROBridgeHost> host,
                                          const std::shared_ptr<NROCommandDelegate>& delegate,
                                          const std::function<void(const std::shared_ptr<NROPlugin>&)>& keep) const;

  // Class operations by class and operation name, so that the host can run one of a class
  // it does not link against (a registered operation replaces an earlier one).
  void registerClassOperation(const std::string& className, const std::string& operation, ClassOperation op);
  // Runs the operation; false when that class has no operation of that name.
  bool performClassOperation(std::string_view className, std::string_view operation, const std::string& argument) const;

 private:
  std::map<std::string, Factory, std::less<>> factories_;
  std::map<std::pair<std::string, std::string>, ClassOperation, std::less<>> classOperations_;
};
