#include "bridge/command_delegate.h"

#include <fmt/format.h>

#include <utility>

#include "bridge/bridge_host.h"
#include "bridge/command_queue.h"
#include "bridge/plugin.h"
#include "bridge/preferences.h"
#include "bridge/web_view_engine.h"
#include "platform/background_queue.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/main_queue.h"

using nlohmann::json;

NROCommandDelegateImpl::NROCommandDelegateImpl(std::weak_ptr<NROBridgeHost> host) : viewController_(std::move(host)) {
  if (auto h = viewController_.lock()) commandQueue_ = h->commandQueue();
}

bool NROCommandDelegateImpl::isValidCallbackId(const std::optional<std::string>& callbackId) {
  if (!callbackId || callbackId->size() > 100) return false;
  for (unsigned char c : *callbackId) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string NROCommandDelegateImpl::callbackScript(const NROPluginResult* result, std::string_view callbackId) {
  // Written in one buffer, sized up front: results can be megabytes long.
  static constexpr std::string_view kHead = "nerovo.require('nerovo/exec').nativeCallback('";
  int32_t status = result ? result->status() : 0;
  int keep = result && result->keepCallback() ? 1 : 0;
  std::string script;
  script.reserve(kHead.size() + callbackId.size() + 32 + (result ? result->argumentsSizeHint() : 0));
  script += kHead;
  script += callbackId;
  script += "',";
  script += std::to_string(status);
  script += ',';
  if (!result || !result->appendArgumentsAsJSON(script)) script += "null";
  script += ',';
  script += keep ? '1' : '0';
  script += ", 0)";
  return script;
}

void NROCommandDelegateImpl::sendPluginResult(const NROPluginResultPtr& result,
                                              const std::optional<std::string>& callbackId) {
  if (callbackId && *callbackId == "INVALID") return;
  if (!isValidCallbackId(callbackId)) {
    NROLog("Invalid callback id received by sendPluginResult");
    return;
  }
  evalJsHelper(callbackScript(result.get(), *callbackId), true);
}

namespace {
constexpr std::string_view kCombinedHead =
    "(function(){var nroQ=[],nroT=function(v){if(typeof v==='string'&&v.charAt(0)==='['&&v.length>2)"
    "nroQ.push(v.slice(1,-1))},nroR=function(e){if(typeof reportError==='function')reportError(e);"
    "else setTimeout(function(){throw e},0)};";
constexpr std::string_view kCombinedBefore = "try{nroT(";
constexpr std::string_view kCombinedAfter = ")}catch(e){nroR(e)}";
constexpr std::string_view kCombinedTail = "return nroQ.length?'['+nroQ.join(',')+']':''})()";
}  // namespace

std::string NROCommandDelegateImpl::combinedCallbackScript(const std::vector<std::string>& callbacks) {
  // Each callback keeps its text and its place. A throw would end the whole script, so each
  // is caught and handed to reportError, which tells window.onerror, the "error" listeners
  // and the console exactly what an uncaught exception of its own evaluation told them, at
  // the same point: before the next callback runs. (Only the column differs.) Engines
  // without reportError rethrow it from a task of its own. The value of each is the batch of
  // commands its callbacks queued; the batches are joined in order.
  size_t size = kCombinedHead.size() + kCombinedTail.size();
  for (const auto& callback : callbacks) size += kCombinedBefore.size() + callback.size() + kCombinedAfter.size();
  std::string script;
  script.reserve(size);
  script += kCombinedHead;
  for (const auto& callback : callbacks) {
    script += kCombinedBefore;
    script += callback;
    script += kCombinedAfter;
  }
  script += kCombinedTail;
  return script;
}

bool NROCommandDelegateImpl::isCombinedCallbackScript(std::string_view script) {
  return script.starts_with(kCombinedHead) && script.ends_with(kCombinedTail);
}

std::vector<std::string> NROCommandDelegateImpl::callbackScriptsOf(const std::string& script) {
  std::string_view s = script;
  if (!isCombinedCallbackScript(s)) return {script};
  s.remove_prefix(kCombinedHead.size());
  s.remove_suffix(kCombinedTail.size());
  // Split at the markers between callbacks: a message whose text holds that very marker
  // would be split wrongly, which is good enough for reading test output.
  std::vector<std::string> callbacks;
  while (s.starts_with(kCombinedBefore)) {
    s.remove_prefix(kCombinedBefore.size());
    size_t end = s.find(std::string(kCombinedAfter) + std::string(kCombinedBefore));
    if (end == std::string_view::npos) {
      if (!s.ends_with(kCombinedAfter)) return {script};
      end = s.size() - kCombinedAfter.size();
    }
    callbacks.emplace_back(s.substr(0, end));
    s.remove_prefix(end + kCombinedAfter.size());
  }
  return callbacks;
}

void NROCommandDelegateImpl::evalJs(const std::string& script, bool scheduledOnRunLoop) {
  std::string wrapped = fmt::format(
      "try{{nerovo.require('nerovo/exec').nativeEvalAndFetch(function(){{{}}})}}catch(e){{console.log('exception "
      "nativeEvalAndFetch : '+e);}};",
      script);
  if (scheduledOnRunLoop) {
    evalJsHelper(std::move(wrapped), false);
  } else {
    NRO_ASSERT_MAIN_THREAD();
    // At once means without waiting for the page: what was asked for earlier still goes
    // first, also past the wait.
    evaluateAllNow();
    evalJsHelper2(wrapped);
  }
}

// Ends when its evaluation ends, or when the engine lets go of the completion without
// calling it: a lost completion must not stop every later script.
struct NROCommandDelegateImpl::Evaluation {
  explicit Evaluation(std::weak_ptr<NROCommandDelegateImpl> d) : delegate(std::move(d)) {}
  ~Evaluation() { release(); }
  void release() {
    if (released) return;
    released = true;
    auto end = [weak = delegate] {
      if (auto self = weak.lock()) self->evaluationEnded();
    };
    if (NROMainQueue::isMainThread()) {
      end();
    } else {
      NROMainQueue::main().post(end);
    }
  }
  std::weak_ptr<NROCommandDelegateImpl> delegate;
  bool released = false;
};

void NROCommandDelegateImpl::evaluationEnded() {
  evaluating_ = false;
  // Inside pump() its loop goes on; from the engine's callback the next one goes out now.
  if (!pumping_) pump();
}

void NROCommandDelegateImpl::pump() {
  if (pumping_) return;
  pumping_ = true;
  while (!evaluating_ && !evaluations_.empty()) {
    std::string script = std::move(evaluations_.front());
    evaluations_.pop_front();
    auto weak = weak_from_this();
    // Owned by nobody (never so in the host), the delegate could not hear the end.
    evaluating_ = !weak.expired();
    evalJsHelper2(script, evaluating_ ? std::make_shared<Evaluation>(std::move(weak)) : nullptr);
  }
  pumping_ = false;
  if (evaluating_ || !evaluations_.empty() || drainWaiters_.empty()) return;
  {
    std::lock_guard lock(pendingMutex_);
    if (!pending_.empty()) return;  // a flush is on its way and will come back here
  }
  for (auto& ready : std::exchange(drainWaiters_, {})) NROMainQueue::main().post(std::move(ready));
}

void NROCommandDelegateImpl::evaluateAllNow() {
  collectPending();
  while (!evaluations_.empty()) {
    std::string script = std::move(evaluations_.front());
    evaluations_.pop_front();
    evalJsHelper2(script);
  }
}

void NROCommandDelegateImpl::afterScriptsEvaluated(std::function<void()> ready) {
  NRO_ASSERT_MAIN_THREAD();
  drainWaiters_.push_back(std::move(ready));
  pump();
}

void NROCommandDelegate::afterScriptsEvaluated(std::function<void()> ready) {
  NROMainQueue::main().post(std::move(ready));
}

// Every script joins the list, and the first one asks for the list to be evaluated. A
// result sent inside a running command on the main thread is evaluated when that run ends,
// before the queue returns, instead of before its action returns: the page sees the same
// results in the same order, the callbacks of a whole run in one evaluation. Everything
// else waits for the next turn of the loop, as before, where it shares one evaluation with
// whatever else that turn brought.
void NROCommandDelegateImpl::evalJsHelper(std::string script, bool callback) {
  std::shared_ptr<NROCommandQueue> running;
  if (NROMainQueue::isMainThread()) {
    running = commandQueue_.lock();
    if (running && !running->currentlyExecuting()) running = nullptr;
  }
  std::weak_ptr<NROCommandDelegateImpl> weak = weak_from_this();
  {
    std::lock_guard lock(pendingMutex_);
    pending_.push_back(PendingScript{std::move(script), callback});
    if (running) {
      if (runFlushRequested_) return;
      runFlushRequested_ = true;
    } else {
      if (flushPosted_) return;
      flushPosted_ = true;
    }
  }
  if (running) {
    running->afterCurrentRun([weak] {
      if (auto self = weak.lock()) self->flushPending();
    });
    return;
  }
  NROMainQueue::main().post([weak] {
    if (auto self = weak.lock()) self->flushPending();
  });
}

void NROCommandDelegateImpl::flushPending() {
  collectPending();
  pump();
}

void NROCommandDelegateImpl::collectPending() {
  std::vector<PendingScript> scripts;
  {
    std::lock_guard lock(pendingMutex_);
    scripts.swap(pending_);
    flushPosted_ = false;
    runFlushRequested_ = false;
  }
  std::vector<std::string> callbacks;
  auto evaluateCallbacks = [&] {
    if (callbacks.size() == 1) {
      evaluations_.push_back(std::move(callbacks.front()));  // alone, exactly as it was written
    } else if (!callbacks.empty()) {
      evaluations_.push_back(combinedCallbackScript(callbacks));
    }
    callbacks.clear();
  };
  for (auto& script : scripts) {
    // Other scripts carry text of a plug-in's that must not share a parse with the rest.
    if (!script.callback || !coalescesCallbacks_) {
      evaluateCallbacks();
      evaluations_.push_back(std::move(script.text));
      continue;
    }
    callbacks.push_back(std::move(script.text));
  }
  evaluateCallbacks();
}

void NROCommandDelegateImpl::evalJsHelper2(const std::string& script, std::shared_ptr<Evaluation> token) {
  auto host = viewController_.lock();
  auto engine = host ? host->webViewEngine() : nullptr;
  if (!engine) return;
  std::weak_ptr<NROCommandQueue> weakQueue = commandQueue_;
  engine->evaluateJavaScript(
      script, [weakQueue, token = std::move(token)](const json& value, const std::optional<std::string>&) {
        // The page is done with it whatever it answered; the commands it returned still come
        // before the next script's.
        if (value.is_string()) {
          if (auto queue = weakQueue.lock()) {
            queue->enqueueCommandBatch(value.get<std::string>());
            queue->executePending();
          }
        }
        if (token) token->release();
      });
}

void NROCommandDelegateImpl::runInBackground(std::function<void()> job) {
  NROBackgroundQueue::shared().post(std::move(job));
}

std::shared_ptr<NROPlugin> NROCommandDelegateImpl::getCommandInstance(const std::string& serviceName) {
  auto host = viewController_.lock();
  return host ? host->getCommandInstance(serviceName) : nullptr;
}

std::string NROCommandDelegateImpl::userAgent() const {
  auto host = viewController_.lock();
  return host ? host->userAgent() : std::string();
}

std::shared_ptr<NROPreferences> NROCommandDelegateImpl::settings() const {
  auto host = viewController_.lock();
  return host ? host->settings() : nullptr;
}

std::optional<std::string> NROCommandDelegateImpl::pathForResource(const std::string& path) const {
  auto host = viewController_.lock();
  auto bundle = NROBundle::main();
  if (!host || !bundle) return std::nullopt;
  auto slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string dirPart = slash == std::string::npos ? std::string() : path.substr(0, slash);
  std::string directory = host->wwwFolderName();
  if (!dirPart.empty()) directory += "/" + dirPart;
  return bundle->pathForResource(file, {}, directory);
}
