// Runs the page's commands against plug-ins, on the main thread. Batches (JSON text of an
// array of command arrays) are queued in arrival order and run in slices of about 8 ms;
// batches of 4096 UTF-16 code units or more are parsed on the background queue without
// losing their place. Single commands run at once through execute(). Main thread only,
// except where noted.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/invoked_url_command.h"

class NROBridgeHost;

class NROCommandQueue : public std::enable_shared_from_this<NROCommandQueue> {
 public:
  // Batches at least this long (UTF-16 code units) are parsed in the background.
  static constexpr size_t kBackgroundParseLength = 4096;
  // A run gives the loop back once this much time has passed and work remains.
  static constexpr std::chrono::microseconds kSliceBudget{8000};
  // An action that takes longer than this is logged as a thread warning.
  static constexpr double kThreadWarningMilliseconds = 10;

  explicit NROCommandQueue(std::weak_ptr<NROBridgeHost> host);
  static std::shared_ptr<NROCommandQueue> initWithViewController(std::weak_ptr<NROBridgeHost> host) {
    return std::make_shared<NROCommandQueue>(std::move(host));
  }

  void dispose();
  void resetRequestId() { lastCommandQueueFlushRequestId_ = 0; }

  // Queues a batch (empty text: nothing). Text that does not parse as an array is logged
  // and dropped. Does not start a run, except after a background parse.
  void enqueueCommandBatch(std::string batchText);
  // Asks the page for its queued commands and runs them.
  void fetchCommandsFromJs();
  // Runs queued commands in order; returns at once when a run is already in progress.
  void executePending();
  // Runs one command now; true when the action was found and called.
  bool execute(const NROInvokedUrlCommand& command);

  // Batches are read with simdjson (NROJSONReader) unless this is turned off, which reads
  // them with nlohmann's parser alone: the same commands, more slowly. For benchmarks that
  // set the two side by side.
  void setFastBatchReader(bool on) { fastBatchReader_ = on; }

  bool currentlyExecuting() const { return executing_; }
  // Runs the job when the current run ends (each slice of it), before executePending()
  // returns; at once when no run is in progress. Main thread.
  void afterCurrentRun(std::function<void()> job);
  // Batches queued and not finished (including ones still being parsed).
  size_t pendingBatches() const { return queue_.size(); }

 private:
  struct BatchHolder {
    std::mutex mutex;
    bool ready = false;                          // parsed and filled
    std::vector<NROInvokedUrlCommand> commands;  // built where the batch was parsed
    size_t next = 0;                             // commands before this index have been taken
  };
  void dropHolder(const std::shared_ptr<BatchHolder>& holder);
  // execute(), also giving the time the action returned (when one ran), which a run
  // reuses for its slice budget: reading the clock is not free on every machine.
  bool executeTimed(const NROInvokedUrlCommand& command,
                    std::optional<std::chrono::steady_clock::time_point>& finished);

  int64_t lastCommandQueueFlushRequestId_ = 0;
  std::weak_ptr<NROBridgeHost> viewController_;
  std::deque<std::shared_ptr<BatchHolder>> queue_;
  bool executing_ = false;
  bool fastBatchReader_ = true;
  std::vector<std::function<void()>> afterRun_;
  std::chrono::steady_clock::time_point startExecutionTime_;
};
