/*
 * Launch makes a MainViewController the view controller, with any engine class override applied,
 * before the base launch runs.
 */
#include "app/app_delegate.h"

#include "app/main_view_controller.h"

bool AppDelegate::didFinishLaunching(NROApplication& application) {
  auto controller = NROViewController::make<MainViewController>();
  if (engineClass_) controller->setEngineClassOverride(*engineClass_);
  setViewController(controller);
  return NROAppDelegate::didFinishLaunching(application);
}
