/*
 * Turns JSON batches of page commands into plug-in calls on the main thread. Each batch gets a
 * holder appended to a FIFO before it is parsed, so a large batch parsed on the background queue
 * still keeps its place, and a holder that fails to parse is removed. executePending walks the
 * holders in order, stops at one not yet ready, and hands the rest to a later main-queue turn once
 * a run exceeds its time budget; jobs given to afterCurrentRun wait for the end of the run in
 * progress. Each command is dispatched through the host's delegate to the plug-in's action table,
 * with exceptions caught and slow commands logged.
 */
#include "bridge/command_queue.h"

#include <algorithm>

#include "bridge/bridge_host.h"
#include "bridge/command_delegate.h"
#include "bridge/json_reader.h"
#include "bridge/json_util.h"
#include "bridge/plugin.h"
#include "bridge/web_view_engine.h"
#include "platform/background_queue.h"
#include "platform/log.h"
#include "platform/main_queue.h"

using nlohmann::json;

namespace {
// A batch holds its commands one level down.
constexpr size_t kBatchDepth = kNROMaxJSONDepth + 1;

// fast picks the reader that takes the text by value; either returns an empty optional when the
// batch does not parse.
std::optional<std::vector<NROInvokedUrlCommand>> readBatch(std::string text, bool fast) {
  if (fast) return NROJSONReader::readCommandBatch(std::move(text), kBatchDepth);
  return NROJSONReader::readCommandBatchPlain(text, kBatchDepth);
}
}  // namespace

NROCommandQueue::NROCommandQueue(std::weak_ptr<NROBridgeHost> host) : viewController_(std::move(host)) {}

// With the host link gone, executeTimed finds no plug-in and fetchCommandsFromJs does nothing.
void NROCommandQueue::dispose() { viewController_.reset(); }

// Removes the holder wherever it sits; does nothing when it was already popped.
void NROCommandQueue::dropHolder(const std::shared_ptr<BatchHolder>& holder) {
  auto it = std::find(queue_.begin(), queue_.end(), holder);
  if (it != queue_.end()) queue_.erase(it);
}

void NROCommandQueue::enqueueCommandBatch(std::string batchText) {
  NRO_ASSERT_MAIN_THREAD();
  // Empty text queues no holder at all.
  if (batchText.empty()) return;
  auto holder = std::make_shared<BatchHolder>();
  // Pushed before parsing so the batch's place in line is fixed now, whichever thread parses it.
  queue_.push_back(holder);
  // Byte length bounds the UTF-16 length from above, and no UTF-16
  // code unit takes more than three bytes, so only texts in between are counted.
  if (batchText.size() >= kBackgroundParseLength &&
      (batchText.size() >= 3 * kBackgroundParseLength || NROUTF16Length(batchText) >= kBackgroundParseLength)) {
    std::weak_ptr<NROCommandQueue> weak = weak_from_this();
    // The reader choice is captured when posting, so a later change of fastBatchReader_ does not
    // affect this batch.
    NROBackgroundQueue::shared().post([weak, holder, text = std::move(batchText), fast = fastBatchReader_]() mutable {
      auto commands = readBatch(std::move(text), fast);
      bool ok = commands.has_value();
      if (ok) {
        // executePending reads ready under the same mutex on the main thread.
        std::lock_guard lock(holder->mutex);
        holder->commands = std::move(*commands);
        holder->ready = true;
      }
      // Back on the main thread the queue is resumed, since a run that met this holder not ready
      // returned and nothing else restarts it.
      NROMainQueue::main().post([weak, holder, ok] {
        auto self = weak.lock();
        if (!self) return;
        // A batch that did not parse must not block the queue behind it.
        if (!ok) self->dropHolder(holder);
        self->executePending();
      });
    });
    return;
  }
  // The inline path does not start a run; callers such as fetchCommandsFromJs call executePending
  // afterwards.
  auto commands = readBatch(std::move(batchText), fastBatchReader_);
  if (!commands) {
    dropHolder(holder);
    return;
  }
  holder->commands = std::move(*commands);
  holder->ready = true;
}

// Asks the page for its queued commands; an error or a non-string answer is ignored, otherwise the
// text is enqueued and run.
void NROCommandQueue::fetchCommandsFromJs() {
  NRO_ASSERT_MAIN_THREAD();
  auto host = viewController_.lock();
  auto engine = host ? host->webViewEngine() : nullptr;
  if (!engine) return;
  std::weak_ptr<NROCommandQueue> weak = weak_from_this();
  engine->evaluateJavaScript("nerovo.require('nerovo/exec').nativeFetchMessages()",
                             [weak](const json& value, const std::optional<std::string>& error) {
                               if (error || !value.is_string()) return;
                               if (auto self = weak.lock()) {
                                 self->enqueueCommandBatch(value.get<std::string>());
                                 self->executePending();
                               }
                             });
}

void NROCommandQueue::executePending() {
  NRO_ASSERT_MAIN_THREAD();
  // A nested call (a plug-in running the queue from inside a command) returns at once; the outer
  // loop sees what it added.
  if (executing_) return;  // the run further up the stack picks up new work
  executing_ = true;
  // The time budget is measured from the start of this run, not per command.
  startExecutionTime_ = std::chrono::steady_clock::now();
  struct EndRun {
    NROCommandQueue& queue;
    // Runs on every return path: the run is marked over, then the deferred jobs are moved out so
    // the list is empty before any of them runs.
    ~EndRun() {
      queue.executing_ = false;
      auto jobs = std::move(queue.afterRun_);
      queue.afterRun_.clear();
      for (auto& job : jobs) job();
    }
  } endRun{*this};
  // Keeps the queue alive if a plug-in drops the host's last reference mid-run.
  auto keepAlive = shared_from_this();

  while (!queue_.empty()) {
    std::shared_ptr<BatchHolder> holder = queue_.front();
    {
      std::lock_guard lock(holder->mutex);
      // The holder stays at the front, so commands behind it wait and the order is kept.
      if (!holder->ready) return;  // still parsing; the parser starts the next run
    }
    auto& commands = holder->commands;
    // Fully consumed holders are popped and the next one is tried.
    if (holder->next >= commands.size()) {
      queue_.pop_front();
      continue;
    }
    while (holder->next < commands.size()) {
      // Moved out, so what the command holds is released before the next one runs.
      NROInvokedUrlCommand command = std::move(commands[holder->next++]);
      // The holder is popped as its last command starts, so the budget check below sees an empty
      // queue when no work is left and posts no continuation.
      if (holder->next == commands.size() && !queue_.empty() && queue_.front() == holder) queue_.pop_front();
      std::optional<std::chrono::steady_clock::time_point> finished;
      executeTimed(command, finished);
      // finished stays unset when executeTimed returned before dispatching, so the current time is
      // used instead. Over budget with work left, the run posts its continuation and returns; the
      // holder's next index resumes at the following command.
      if (!queue_.empty() && finished.value_or(std::chrono::steady_clock::now()) - startExecutionTime_ > kSliceBudget) {
        std::weak_ptr<NROCommandQueue> weak = weak_from_this();
        NROMainQueue::main().post([weak] {
          if (auto self = weak.lock()) self->executePending();
        });
        return;
      }
    }
  }
}

// Inside a run the job waits for EndRun; outside one it runs synchronously before this returns.
void NROCommandQueue::afterCurrentRun(std::function<void()> job) {
  NRO_ASSERT_MAIN_THREAD();
  if (executing_) {
    afterRun_.push_back(std::move(job));
  } else {
    job();
  }
}

// Does not set executing_, so a lone command here is not a run.
bool NROCommandQueue::execute(const NROInvokedUrlCommand& command) {
  std::optional<std::chrono::steady_clock::time_point> finished;
  return executeTimed(command, finished);
}

// Returns true only when the action exists, even if it threw; finished is set only once a plug-in
// was found.
bool NROCommandQueue::executeTimed(const NROInvokedUrlCommand& command,
                                   std::optional<std::chrono::steady_clock::time_point>& finished) {
  NRO_ASSERT_MAIN_THREAD();
  if (!command.className() || !command.methodName()) {
    NROLog("ERROR: Classname and/or methodName not found for command.");
    return false;
  }
  const std::string& service = *command.className();
  auto host = viewController_.lock();
  auto delegate = host ? host->commandDelegate() : nullptr;
  auto plugin = delegate ? delegate->getCommandInstance(service) : nullptr;
  if (!plugin) {
    NROLog("ERROR: Plugin '{}' not found, or is not a NROPlugin. Check your plugin mapping in config.xml.", service);
    return false;
  }
  auto started = std::chrono::steady_clock::now();
  bool found = false;
  // find gives null for an unknown method name.
  if (const auto* action = plugin->actionTable().find(*command.methodName())) {
    found = true;
    try {
      (*action)(*plugin, command);
    } catch (const std::exception& e) {
      // Nothing crosses the bridge as an exception; the command's callback never fires.
      NROLog("ERROR: Plugin '{}' action '{}' failed: {}", service, *command.methodName(), e.what());
    } catch (...) {
      NROLog("ERROR: Plugin '{}' action '{}' failed", service, *command.methodName());
    }
  } else {
    NROLog("ERROR: Method '{}:' not defined in Plugin '{}'", *command.methodName(), service);
  }
  // Timing covers the missing-method case too, so finished is set for every found plug-in.
  finished = std::chrono::steady_clock::now();
  double elapsed = std::chrono::duration<double, std::milli>(*finished - started).count();
  if (elapsed > kThreadWarningMilliseconds) {
    NROLog("THREAD WARNING: ['{}'] took '{:f}' ms. Plugin should use a background thread.", service, elapsed);
  }
  return found;
}
