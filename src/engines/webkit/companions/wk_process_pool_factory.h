// The one process pool of the process, so that every web view the engine makes shares the
// content process, cookies and storage. sharedFactory() may be called from any thread and
// makes the factory exactly once; the pool comes from the web view factory installed at
// that moment (a plain token when none is), and lives as long as the process.
#pragma once

#include <memory>

#include "platform/web_view.h"

class NROWKProcessPoolFactory {
 public:
  static NROWKProcessPoolFactory& sharedFactory();

  std::shared_ptr<NROWebProcessPool> sharedProcessPool() const { return sharedPool_; }

 private:
  NROWKProcessPoolFactory();
  const std::shared_ptr<NROWebProcessPool> sharedPool_;
};
