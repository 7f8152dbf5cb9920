// The process's host environment: the application bundle, its container, the web-view
// factory, the alert presenter, the application and the registry of plug-in classes,
// owned together so that one start-up sequence fills them and one scope ends them.
//
// One environment is current at a time. NROScopedHostEnvironment installs one and puts the
// previous one back when it ends, so a test never leaks its bundle or container into the
// next. The familiar accessors (NROBundle::main(), NROContainer::current(),
// NROWebViewFactory::current(), NROAlertPresenter::current(), NROApplication::shared(),
// NROPluginRegistry::shared(), NROUserDefaults::standard()) read the current environment.
// The notification centre and the main queue stay process-wide (observers and posted jobs
// outlive any environment) and are reachable from here too.
//
// Threads: the getters and setters may be called from any thread; installing and ending a
// scope is main-thread only. What the getters return is shared ownership, so a value stays
// valid after the environment changes.
#pragma once

#include <memory>
#include <mutex>

class NROAlertPresenter;
class NROApplication;
class NROBundle;
class NROContainer;
class NROMainQueue;
class NROPasteboard;
class NRONotificationCenter;
class NROPluginRegistry;  // the bridge's type; held here so one scope owns it too
class NROUserDefaults;
class NROWebViewFactory;

class NROHostEnvironment {
 public:
  NROHostEnvironment() = default;
  NROHostEnvironment(const NROHostEnvironment&) = delete;
  NROHostEnvironment& operator=(const NROHostEnvironment&) = delete;

  // The installed environment; before any is installed, one empty process default.
  static std::shared_ptr<NROHostEnvironment> current();

  std::shared_ptr<NROBundle> bundle() const;
  void setBundle(std::shared_ptr<NROBundle> bundle);
  // The set container; else, made on first use, the default data folder of the bundle's
  // identifier (see NROContainer::defaultDataDirectory).
  std::shared_ptr<NROContainer> container();
  void setContainer(std::shared_ptr<NROContainer> container);
  std::shared_ptr<NROWebViewFactory> webViewFactory() const;
  void setWebViewFactory(std::shared_ptr<NROWebViewFactory> factory);
  std::shared_ptr<NROAlertPresenter> alertPresenter() const;
  void setAlertPresenter(std::shared_ptr<NROAlertPresenter> presenter);
  std::shared_ptr<NROApplication> application() const;
  void setApplication(std::shared_ptr<NROApplication> application);
  // The general pasteboard of the backend; null until set.
  std::shared_ptr<NROPasteboard> pasteboard() const;
  void setPasteboard(std::shared_ptr<NROPasteboard> pasteboard);
  // Null until set; NROPluginRegistry::shared() sets an empty one on first use.
  std::shared_ptr<NROPluginRegistry> pluginClasses() const;
  void setPluginClasses(std::shared_ptr<NROPluginRegistry> registry);
  // The set defaults; else, opened on first use, <bundle identifier>.plist in the
  // container's preferences folder. Setting null makes the next use open the file again.
  std::shared_ptr<NROUserDefaults> userDefaults();
  void setUserDefaults(std::shared_ptr<NROUserDefaults> defaults);

  static NRONotificationCenter& notificationCenter();
  static NROMainQueue& mainQueue();

 private:
  friend class NROScopedHostEnvironment;
  // Installs the environment (null: the process default) and returns the one it replaced.
  static std::shared_ptr<NROHostEnvironment> install(std::shared_ptr<NROHostEnvironment> environment);

  mutable std::mutex mutex_;
  std::shared_ptr<NROBundle> bundle_;
  std::shared_ptr<NROContainer> container_;
  std::shared_ptr<NROWebViewFactory> webViewFactory_;
  std::shared_ptr<NROAlertPresenter> alertPresenter_;
  std::shared_ptr<NROApplication> application_;
  std::shared_ptr<NROPasteboard> pasteboard_;
  std::shared_ptr<NROPluginRegistry> pluginClasses_;
  std::shared_ptr<NROUserDefaults> userDefaults_;
};

// Makes an environment current for its lifetime and restores the previous one at the end.
// Scopes nest; they must end in the reverse order of their start (a scope that ends while
// another one it did not install is current is a fatal error). Main thread only.
class NROScopedHostEnvironment {
 public:
  explicit NROScopedHostEnvironment(
      std::shared_ptr<NROHostEnvironment> environment = std::make_shared<NROHostEnvironment>());
  ~NROScopedHostEnvironment();
  NROScopedHostEnvironment(const NROScopedHostEnvironment&) = delete;
  NROScopedHostEnvironment& operator=(const NROScopedHostEnvironment&) = delete;

  NROHostEnvironment& operator*() const { return *environment_; }
  NROHostEnvironment* operator->() const { return environment_.get(); }
  const std::shared_ptr<NROHostEnvironment>& get() const { return environment_; }

 private:
  std::shared_ptr<NROHostEnvironment> environment_;
  std::shared_ptr<NROHostEnvironment> previous_;
};
