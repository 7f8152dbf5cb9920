/*
 * Holds the host services of the current environment, one shared slot each, all guarded by one
 * mutex. Container and user defaults are built on first use from the bundle identifier. A global
 * slot names the installed environment, and when it is empty a process-wide default, made once,
 * stands in. NROScopedHostEnvironment installs an environment for a scope on the main thread and
 * requires nested scopes to end in reverse order.
 */
#include "platform/host_environment.h"

#include "platform/alert_presenter.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/bundle_identifier.h"
#include "platform/container.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/pasteboard.h"
#include "platform/user_defaults.h"
#include "platform/web_view.h"

namespace {
std::mutex gCurrentMutex;
std::shared_ptr<NROHostEnvironment> gCurrent;

// Copies the shared pointer under the lock, so the caller keeps its own reference even if the slot
// is replaced right after.
template <class T>
std::shared_ptr<T> read(std::mutex& mutex, const std::shared_ptr<T>& slot) {
  std::lock_guard lock(mutex);
  return slot;
}

// The replaced value dies after the lock is released: its destructor may read the
// environment.
template <class T>
void write(std::mutex& mutex, std::shared_ptr<T>& slot, std::shared_ptr<T> value) {
  std::lock_guard lock(mutex);
  // The swap leaves the old pointer in the parameter, which is released only after the lock is let
  // go.
  slot.swap(value);
}

std::shared_ptr<NROHostEnvironment> processDefault() {
  // A function-local static is initialised once, even when threads race, and is never replaced.
  static const auto environment = std::make_shared<NROHostEnvironment>();
  return environment;
}
}  // namespace

std::shared_ptr<NROHostEnvironment> NROHostEnvironment::current() {
  std::lock_guard lock(gCurrentMutex);
  return gCurrent ? gCurrent : processDefault();
}

// Returns whatever was installed before. Passing null makes current() fall back to the process
// default.
std::shared_ptr<NROHostEnvironment> NROHostEnvironment::install(std::shared_ptr<NROHostEnvironment> environment) {
  std::lock_guard lock(gCurrentMutex);
  auto previous = std::move(gCurrent);
  gCurrent = std::move(environment);
  return previous;
}

std::shared_ptr<NROBundle> NROHostEnvironment::bundle() const { return read(mutex_, bundle_); }

void NROHostEnvironment::setBundle(std::shared_ptr<NROBundle> bundle) { write(mutex_, bundle_, std::move(bundle)); }

std::shared_ptr<NROContainer> NROHostEnvironment::container() {
  std::lock_guard lock(mutex_);
  // Built once, from whatever bundle is set at that moment; a bundle set later does not change it.
  // With no bundle, the identifier passed is empty.
  if (!container_) {
    container_ =
        std::make_shared<NROContainer>(NROContainer::defaultDataDirectory(bundle_ ? bundle_->bundleIdentifier() : ""));
  }
  return container_;
}

void NROHostEnvironment::setContainer(std::shared_ptr<NROContainer> container) {
  write(mutex_, container_, std::move(container));
}

std::shared_ptr<NROWebViewFactory> NROHostEnvironment::webViewFactory() const { return read(mutex_, webViewFactory_); }

void NROHostEnvironment::setWebViewFactory(std::shared_ptr<NROWebViewFactory> factory) {
  write(mutex_, webViewFactory_, std::move(factory));
}

std::shared_ptr<NROAlertPresenter> NROHostEnvironment::alertPresenter() const { return read(mutex_, alertPresenter_); }

void NROHostEnvironment::setAlertPresenter(std::shared_ptr<NROAlertPresenter> presenter) {
  write(mutex_, alertPresenter_, std::move(presenter));
}

std::shared_ptr<NROApplication> NROHostEnvironment::application() const { return read(mutex_, application_); }

void NROHostEnvironment::setApplication(std::shared_ptr<NROApplication> application) {
  write(mutex_, application_, std::move(application));
}

std::shared_ptr<NROPasteboard> NROHostEnvironment::pasteboard() const { return read(mutex_, pasteboard_); }

void NROHostEnvironment::setPasteboard(std::shared_ptr<NROPasteboard> pasteboard) {
  write(mutex_, pasteboard_, std::move(pasteboard));
}

std::shared_ptr<NROPluginRegistry> NROHostEnvironment::pluginClasses() const { return read(mutex_, pluginClasses_); }

void NROHostEnvironment::setPluginClasses(std::shared_ptr<NROPluginRegistry> registry) {
  write(mutex_, pluginClasses_, std::move(registry));
}

std::shared_ptr<NROUserDefaults> NROHostEnvironment::userDefaults() {
  // std::mutex is not recursive, so calling container() while holding mutex_ would deadlock.
  auto folder = container();  // before taking the lock: it takes it too
  std::lock_guard lock(mutex_);
  if (!userDefaults_) {
    std::string id = bundle_ ? bundle_->bundleIdentifier() : "";
    // An identifier that is not one plain name must not pick a file elsewhere.
    if (!NROIsValidBundleIdentifier(id)) id = "nerovo";
    // For the identifier nerovo, the file is the container's preferencesPath() followed by
    // /nerovo.plist. The bundle is read once, on first use.
    userDefaults_ = std::make_shared<NROUserDefaults>(folder->preferencesPath() + "/" + id + ".plist");
  }
  return userDefaults_;
}

void NROHostEnvironment::setUserDefaults(std::shared_ptr<NROUserDefaults> defaults) {
  write(mutex_, userDefaults_, std::move(defaults));
}

// Both return process-wide singletons, the same for every environment.
NRONotificationCenter& NROHostEnvironment::notificationCenter() { return NRONotificationCenter::defaultCenter(); }

NROMainQueue& NROHostEnvironment::mainQueue() { return NROMainQueue::main(); }

NROScopedHostEnvironment::NROScopedHostEnvironment(std::shared_ptr<NROHostEnvironment> environment)
    : environment_(std::move(environment)) {
  NRO_ASSERT_MAIN_THREAD();
  // Installing null would quietly switch current() back to the default, so a null environment is
  // fatal.
  if (!environment_) NROFatal("NROScopedHostEnvironment: no environment to install");
  previous_ = NROHostEnvironment::install(environment_);
}

NROScopedHostEnvironment::~NROScopedHostEnvironment() {
  NRO_ASSERT_MAIN_THREAD();
  auto replaced = NROHostEnvironment::install(std::move(previous_));
  // The environment taken out must be this scope's own. Anything else means a scope installed
  // inside this one is still open, which is fatal.
  if (replaced != environment_) NROFatal("NROScopedHostEnvironment: scopes ended out of order");
}
