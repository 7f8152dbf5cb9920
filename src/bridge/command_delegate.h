// The plug-ins' door back into the host: results become callback scripts for the page,
// other scripts are wrapped and evaluated, slow work goes to the background queue, and
// plug-ins, resources, settings and the user agent are found through it.
//
// Scripts leave in the order they were asked for. The callback scripts asked for in one turn
// of the main loop (a batch of commands answering at once, results from background jobs) ride
// one evaluation, each guarded so that one that throws neither stops the others nor hides its
// exception from the page. One evaluation is handed to the engine at a time: the next waits
// until the page has finished the last, so a page that falls behind holds back the scripts
// here, where producers that may drop work (received datagrams) can see it and wait.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/plugin_result.h"

class NROBridgeHost;
class NROCommandQueue;
class NROPlugin;
class NROPreferences;

class NROCommandDelegate {
 public:
  using URLTransformer = std::function<std::string(const std::string&)>;

  virtual ~NROCommandDelegate() = default;
  // The absolute path of a file inside the web content folder, or nothing. Main thread.
  virtual std::optional<std::string> pathForResource(const std::string& path) const = 0;
  // The live plug-in for the service, created on first use; null when unknown. Main thread.
  virtual std::shared_ptr<NROPlugin> getCommandInstance(const std::string& serviceName) = 0;
  // Delivers the result to the page's callback (a null result counts as "no result").
  // Any thread.
  virtual void sendPluginResult(const NROPluginResultPtr& result, const std::optional<std::string>& callbackId) = 0;
  // Evaluates the script in the page, wrapped so that exceptions stay in the page and the
  // page's queued commands come back. Any thread.
  virtual void evalJs(const std::string& script) = 0;
  // With scheduled false the script runs at once, which needs the main thread.
  virtual void evalJs(const std::string& script, bool scheduledOnRunLoop) = 0;
  // Runs the job on the background queue and returns at once. Any thread.
  virtual void runInBackground(std::function<void()> job) = 0;
  // Calls ready on the main thread, on a later turn, once every script asked for before
  // this call has been evaluated by the page (or was dropped because there is no page).
  // For producers that must not outrun the page. Main thread.
  virtual void afterScriptsEvaluated(std::function<void()> ready);
  // Main thread.
  virtual std::string userAgent() const = 0;
  // The host's preferences (null once the host is gone). Main thread.
  virtual std::shared_ptr<NROPreferences> settings() const = 0;
  virtual URLTransformer urlTransformer() const = 0;
  virtual void setUrlTransformer(URLTransformer transformer) = 0;
};

class NROCommandDelegateImpl : public NROCommandDelegate, public std::enable_shared_from_this<NROCommandDelegateImpl> {
 public:
  // Takes the host's command queue, which must exist already.
  explicit NROCommandDelegateImpl(std::weak_ptr<NROBridgeHost> host);

  std::optional<std::string> pathForResource(const std::string& path) const override;
  std::shared_ptr<NROPlugin> getCommandInstance(const std::string& serviceName) override;
  void sendPluginResult(const NROPluginResultPtr& result, const std::optional<std::string>& callbackId) override;
  void evalJs(const std::string& script) override { evalJs(script, true); }
  void evalJs(const std::string& script, bool scheduledOnRunLoop) override;
  void runInBackground(std::function<void()> job) override;
  void afterScriptsEvaluated(std::function<void()> ready) override;
  std::string userAgent() const override;
  std::shared_ptr<NROPreferences> settings() const override;
  URLTransformer urlTransformer() const override { return urlTransformer_; }
  void setUrlTransformer(URLTransformer transformer) override { urlTransformer_ = std::move(transformer); }

  // Letters, digits, ".", "_" and "-" only, at most 100 characters; the empty id is valid.
  static bool isValidCallbackId(const std::optional<std::string>& callbackId);
  // The callback script for a result (exposed for the benchmark and tests).
  static std::string callbackScript(const NROPluginResult* result, std::string_view callbackId);
  // Callback scripts as one script: each runs in order, an exception in one is reported to
  // the page as uncaught and the next runs; the value joins the command batches they return.
  static std::string combinedCallbackScript(const std::vector<std::string>& callbacks);
  // The callback scripts a combined script was made of, in order; any other script alone.
  // For tests and tools that read what was evaluated (a message holding the text that
  // separates two callbacks would be split there).
  static std::vector<std::string> callbackScriptsOf(const std::string& script);
  static bool isCombinedCallbackScript(std::string_view script);

  // Whether callback scripts of one turn share an evaluation (on by default; off gives one
  // evaluation each, for comparison). Main thread.
  void setCoalescesCallbacks(bool on) { coalescesCallbacks_ = on; }

 private:
  struct PendingScript {
    std::string text;
    bool callback;  // a callback script: may share an evaluation with its neighbours
  };
  void evalJsHelper(std::string script, bool callback);
  // Hands the script to the engine; release() of the token tells the end of its evaluation.
  struct Evaluation;
  void evalJsHelper2(const std::string& script, std::shared_ptr<Evaluation> token = nullptr);
  // Moves what has been asked for so far to the evaluations, in order. Main thread.
  void collectPending();
  // Collects and hands out the first evaluation. Main thread.
  void flushPending();
  // Hands out the next evaluation unless one is with the page. Main thread.
  void pump();
  // Every evaluation the engine was handed so far, now, without waiting. Main thread.
  void evaluateAllNow();
  void evaluationEnded();

  std::weak_ptr<NROBridgeHost> viewController_;
  std::weak_ptr<NROCommandQueue> commandQueue_;
  bool coalescesCallbacks_ = true;
  URLTransformer urlTransformer_;
  // Scripts asked for and not yet evaluated; any thread appends, the main thread takes.
  std::mutex pendingMutex_;
  std::vector<PendingScript> pending_;
  bool flushPosted_ = false;
  bool runFlushRequested_ = false;  // a flush waits for the end of the running command run
  // Main thread: evaluations made of flushed scripts, waiting for the page; whether one is
  // with the page now; callers waiting for all of them to end.
  std::deque<std::string> evaluations_;
  bool evaluating_ = false;
  bool pumping_ = false;
  std::vector<std::function<void()>> drainWaiters_;
};
