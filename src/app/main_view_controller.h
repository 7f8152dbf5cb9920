// The application's host view controller: NROViewController's behaviour, with the
// application's own command queue and delegate. Create it with
// NROViewController::make<MainViewController>(). Main thread only.
#pragma once

#include "host/view_controller.h"

class MainViewController : public NROViewController {
 protected:
  std::shared_ptr<NROCommandQueue> makeCommandQueue() override;
  std::shared_ptr<NROCommandDelegate> makeCommandDelegate() override;
};
