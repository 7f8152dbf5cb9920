/*
 * Builds a host environment in a fixed order. The bundle is opened and its identifier checked
 * before anything else is made, so a bad path or identifier returns null, puts the reason in error
 * and builds nothing. The backend then selects the GTK or headless web-view factory, application
 * and pasteboard. An application or presenter given in the options takes precedence over the
 * backend's own. Plug-in classes are registered last, into a fresh registry.
 */
#include "app/host_environment_builder.h"

#include "app/registered_plugins.h"
#include "bridge/plugin_registry.h"
#include "platform/bundle.h"
#include "platform/bundle_identifier.h"
#include "platform/container.h"
#include "platform/gtk/gtk_alert_presenter.h"
#include "platform/gtk/gtk_application.h"
#include "platform/gtk/gtk_pasteboard.h"
#include "platform/gtk/gtk_web_view_factory.h"
#include "platform/headless/headless_application.h"
#include "platform/headless/headless_pasteboard.h"
#include "platform/headless/headless_web_view.h"
#include "platform/main_queue.h"

std::shared_ptr<NROHostEnvironment> NROMakeHostEnvironment(const NROHostEnvironmentOptions& options,
                                                           std::string* error) {
  NRO_ASSERT_MAIN_THREAD();
  auto bundle = NROBundle::open(options.bundlePath);
  if (!bundle) {
    if (error) *error = options.bundlePath + " is not a bundle folder";
    return nullptr;
  }
  // A present message means the identifier cannot be used; that message becomes error as it is.
  if (auto problem = NROBundleIdentifierProblem(bundle->bundleIdentifier())) {
    if (error) *error = *problem;
    return nullptr;
  }
  auto environment = std::make_shared<NROHostEnvironment>();
  environment->setBundle(bundle);
  // Without a data directory no container is set here.
  if (options.dataDirectory) environment->setContainer(std::make_shared<NROContainer>(*options.dataDirectory));

  bool gtk = options.backend == NROHostBackend::Gtk;
  if (gtk) {
    environment->setWebViewFactory(std::make_shared<NROGtkWebViewFactory>());
  } else {
    environment->setWebViewFactory(std::make_shared<NROHeadlessWebViewFactory>());
  }
  auto presenter = options.alertPresenter;
  // The headless backend has no presenter of its own, so a null option stays null there.
  if (!presenter && gtk) presenter = std::make_shared<NROGtkAlertPresenter>();
  environment->setAlertPresenter(std::move(presenter));
  auto application = options.application;
  if (!application) {
    // The explicit shared_ptr<NROApplication> gives both arms of the conditional one common type.
    application = gtk ? std::shared_ptr<NROApplication>(std::make_shared<NROGtkApplication>())
                      : std::make_shared<NROHeadlessApplication>();
  }
  environment->setApplication(std::move(application));
  if (gtk) {
    environment->setPasteboard(std::make_shared<NROGtkPasteboard>());
  } else {
    environment->setPasteboard(std::make_shared<NROHeadlessPasteboard>());
  }

  auto registry = std::make_shared<NROPluginRegistry>();
  NRORegisterPluginClasses(*registry);
  environment->setPluginClasses(std::move(registry));
  return environment;
}
