// The application's command delegate: the framework's, unchanged, as the place where an
// application would adapt it. Thread rules as NROCommandDelegateImpl.
#pragma once

#include "bridge/command_delegate.h"

class MainCommandDelegate : public NROCommandDelegateImpl {
 public:
  using NROCommandDelegateImpl::NROCommandDelegateImpl;
};
