/*
 * run turns the main queue until quit, which records the status that run then returns.
 */
#include "platform/headless/headless_application.h"

#include "platform/main_queue.h"

int NROHeadlessApplication::run() {
  NRO_ASSERT_MAIN_THREAD();
  NROMainQueue::main().run();
  return status_;
}

void NROHeadlessApplication::quit(int status) {
  status_ = status;
  NROMainQueue::main().quit();
}
