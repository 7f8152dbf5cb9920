// The application's command queue: the framework's, unchanged, as the place where an
// application would adapt it. Main thread only.
#pragma once

#include "bridge/command_queue.h"

class MainCommandQueue : public NROCommandQueue {
 public:
  using NROCommandQueue::NROCommandQueue;
};
