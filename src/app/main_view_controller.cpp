/*
 * Supplies the application's own queue and delegate types, each given a weak_ptr to this
 * controller.
 */
#include "app/main_view_controller.h"

#include "app/main_command_delegate.h"
#include "app/main_command_queue.h"

std::shared_ptr<NROCommandQueue> MainViewController::makeCommandQueue() {
  return std::make_shared<MainCommandQueue>(weak_from_this());
}

std::shared_ptr<NROCommandDelegate> MainViewController::makeCommandDelegate() {
  return std::make_shared<MainCommandDelegate>(weak_from_this());
}
