// The page's command batches, as the command queue receives them: JSON text parsed, each
// command array turned into a command record and run against a plug-in that reads its
// arguments and answers. The page is untrusted, so no batch may crash or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/command_queue.h"
#include "bridge/invoked_url_command.h"
#include "bridge/json_util.h"
#include "bridge/testing/fake_host.h"
#include "bridge/testing/recorder_plugin.h"
#include "platform/log.h"
#include "platform/main_queue.h"

namespace {

std::shared_ptr<NROFakeHost>& host() {
  static std::shared_ptr<NROFakeHost> h = [] {
    NROLogSetQuiet(true);
    NROMainQueue::main();  // this thread is the main thread
    NRORecorderPlugin::registerAs("Recorder");
    return NROFakeHost::make({{"Rec", "Recorder"}});
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& h = host();
  std::string text(reinterpret_cast<const char*>(data), size);

  // A single command as the scheme handler and the older engine hand it over.
  if (auto value = nro_JSONFragment(text)) {
    if (auto command = NROInvokedUrlCommand::commandFromJson(*value)) {
      for (size_t i = 0; i < 3; ++i) (void)command->argumentAtIndex(i, nullptr, NROValueKind::String);
    }
    (void)nro_JSONString(*value);
  }

  // The batch path; long batches are parsed on a worker, so run the loop until it is done.
  h->queue()->enqueueCommandBatch(text);
  h->queue()->executePending();
  NROMainQueue::main().runUntil([&] { return h->queue()->pendingBatches() == 0; }, std::chrono::seconds(5));
  NROMainQueue::main().drain();
  NRORecorderPlugin::journal().clear();
  h->view().clearEvaluatedScripts();
  return 0;
}
