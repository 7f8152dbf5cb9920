/*
 * Builds a fake bridge host and wires its queue, command delegate and headless engine back to it,
 * then answers plug-in lookups and screen questions. make must create the host inside a shared
 * pointer first, because the queue, delegate and engine are all given the host and the plug-in and
 * screen chrome paths use weak_from_this and shared_from_this. Plug-ins are made only when first
 * asked for and then cached under the lower-cased service name. The root view and web view place
 * are made together on first use, from the web view's frame.
 */
#include "bridge/testing/fake_host.h"

#include "platform/application.h"

std::shared_ptr<NROFakeHost> NROFakeHost::make(std::map<std::string, std::string> services) {
  // make_shared is required: shared_from_this and weak_from_this only work on a host already owned
  // by a shared pointer.
  auto host = std::make_shared<NROFakeHost>();
  host->services_ = std::move(services);
  host->queue_ = NROCommandQueue::initWithViewController(host);
  host->delegate_ = std::make_shared<NROCommandDelegateImpl>(host);
  host->engine_ = std::make_shared<NROFakeEngine>();
  // initWithFrame creates the headless web view; rootView reads its frame, so this must happen
  // before any view is asked for.
  host->engine_->initWithFrame({0, 0, 320, 480});
  host->engine_->setViewController(host);
  host->engine_->setCommandDelegate(host->delegate_);
  return host;
}

std::shared_ptr<NROPlugin> NROFakeHost::getCommandInstance(const std::string& serviceName) {
  auto key = NROLowercase(serviceName);
  // A cached plug-in is returned without consulting the service map again.
  if (auto it = plugins_.find(key); it != plugins_.end()) return it->second;
  std::string className;
  // Service names match without regard to case; the loop does not stop at a match, so among names
  // differing only in case the last in map order wins.
  for (const auto& [service, cls] : services_)
    if (NROLowercase(service) == key) className = cls;
  // An unknown service gives null and caches nothing.
  if (className.empty()) return nullptr;
  // The callback handed to makeAndStart stores the plug-in in the cache under the lower-cased
  // name.
  return NROPluginRegistry::shared().makeAndStart(className, engine_, weak_from_this(), delegate_,
                                                  [&](const auto& plugin) { plugins_[key] = plugin; });
}

void NROFakeHost::parseSettingsWithParser(NROXMLParserDelegate&) {}

std::shared_ptr<NROView> NROFakeHost::rootView() {
  if (!root_) {
    // With no web view yet the root view gets an empty frame.
    NRORect frame = engine_->engineWebView() ? engine_->engineWebView()->frame() : NRORect{};
    root_ = std::make_shared<NROView>(frame);
    place_ = std::make_shared<NROWebViewPlace>(frame);
    // The place stretches with the root view in both directions.
    place_->setAutoresizingMask(kNROAutoresizingFlexibleWidth | kNROAutoresizingFlexibleHeight);
    root_->addSubview(place_);
  }
  return root_;
}

void NROFakeHost::setNeedsStatusBarAppearanceUpdate() {
  // Without an application object the call does nothing; otherwise it passes on the stored
  // answers, false and 0 when never set.
  if (auto application = NROApplication::shared()) {
    application->setStatusBarHidden(prefersStatusBarHidden());
    application->setStatusBarStyle(preferredStatusBarStyle());
  }
}
