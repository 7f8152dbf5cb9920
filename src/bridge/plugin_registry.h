// The plug-in classes the host can construct, by class name. The application registers
// its classes when it builds its host environment (see src/app); tests register their own
// in their scoped environment. Main thread.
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

 private:
  std::map<std::string, Factory, std::less<>> factories_;
};
