/*
 * Runs `nerovo bridge`: a headless host for a bundle, driven by JSON lines on stdin. Each script
 * the engine would evaluate is printed as one line {"eval": ...} on stdout. A reader thread posts
 * each input line to the main queue, where Session turns it into a command, a batch or an event
 * object, and a shared Backlog caps how many posted lines wait. When input ends, Session polls
 * until the bridge is idle or the linger time passes, then quits the loop. run then joins the
 * reader and tears down in order.
 */
#include "app/bridge_command_line.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app_delegate.h"
#include "app/host_environment_builder.h"
#include "bridge/command_delegate.h"
#include "bridge/command_queue.h"
#include "bridge/invoked_url_command.h"
#include "engines/headless/headless_web_view_engine.h"
#include "platform/background_queue.h"
#include "platform/headless/headless_application.h"
#include "platform/log.h"
#include "platform/main_queue.h"

using nlohmann::json;

namespace {

constexpr const char* kEngineClass = "NROHeadlessWebViewEngine";
// The reader blocks once this many posted lines are still unhandled.
constexpr size_t kMaxLinesWaiting = 64;

struct Options {
  std::string bundlePath;
  std::optional<std::string> dataDir;
  double lingerSeconds = 5;
};

// A flag missing its value falls through to the final else, as does a second bundle path.
// "--linger 2.5" gives 2.5 s; "2s" (stod uses one character), a negative number or text without
// digits is refused.
std::optional<Options> parseArguments(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--data-dir" && i + 1 < args.size()) {
      options.dataDir = args[++i];
    } else if (a == "--linger" && i + 1 < args.size()) {
      try {
        size_t used = 0;
        options.lingerSeconds = std::stod(args[++i], &used);
        if (used != args[i].size() || options.lingerSeconds < 0) return std::nullopt;
      } catch (const std::exception&) {
        return std::nullopt;
      }
    } else if (!a.starts_with("--") && options.bundlePath.empty()) {
      options.bundlePath = a;
    } else {
      return std::nullopt;
    }
  }
  if (options.bundlePath.empty()) return std::nullopt;
  return options;
}

void printEval(const std::string& script) {
  // indent -1 keeps each script on one line, with newlines escaped. The replace handler puts
  // U+FFFD in place of invalid UTF-8 instead of throwing, and ensure_ascii false leaves other
  // non-ASCII as it is.
  std::string line = json{{"eval", script}}.dump(-1, ' ', false, json::error_handler_t::replace);
  line += '\n';
  // Flushing every line lets a reader at the other end of a pipe see each script as soon as it is
  // made.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

class Session {
 public:
  Session(std::shared_ptr<NROHeadlessApplication> app, std::shared_ptr<AppDelegate> delegate)
      : app_(std::move(app)), delegate_(std::move(delegate)) {}

  // One line that throws is logged with its number, and the session goes on with the next.
  void handleLine(size_t number, const std::string& text) {
    try {
      handle(number, text);
    } catch (const std::exception& e) {
      NROLog("nerovo bridge: line {}: failed: {}", number, e.what());
    }
  }

  // Waits for the bridge to go idle, then ends the loop.
  void inputEnded(std::chrono::steady_clock::time_point deadline) {
    // The deadline is fixed once, when input ends. Until then this checks again every 10 ms on the
    // main queue and quits with status 0 when idle or out of time.
    if (isIdle() || std::chrono::steady_clock::now() >= deadline) {
      if (!isIdle()) NROLog("nerovo bridge: still busy after the linger time; exiting");
      app_->quit(0);
      return;
    }
    NROMainQueue::main().postAfter(std::chrono::milliseconds(10), [this, deadline] { inputEnded(deadline); });
  }

 private:
  std::shared_ptr<NROViewController> host() const { return delegate_->viewController(); }

  std::shared_ptr<NROHeadlessWebViewEngine> engine() const {
    auto h = host();
    return h ? std::dynamic_pointer_cast<NROHeadlessWebViewEngine>(h->webViewEngine()) : nullptr;
  }

  // With no host or queue, the queue counts as idle; background jobs and pending main-queue jobs
  // must also be zero.
  bool isIdle() const {
    auto h = host();
    auto queue = h ? h->commandQueue() : nullptr;
    bool queueIdle = !queue || (queue->pendingBatches() == 0 && !queue->currentlyExecuting());
    return queueIdle && NROBackgroundQueue::shared().activeJobs() == 0 && NROMainQueue::main().pendingJobs() == 0;
  }

  void handle(size_t number, const std::string& text) {
    // Blank lines are skipped without a log. Parsing with exceptions off turns bad JSON into a
    // discarded value instead of throwing.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) {
      NROLog("nerovo bridge: line {}: not JSON, skipped", number);
      return;
    }
    auto h = host();
    auto queue = h ? h->commandQueue() : nullptr;
    // An array whose first element is an array is a batch; any other array is one command. Arrays
    // that come with no host, and commands commandFromJson rejects, are dropped without a log.
    if (value.is_array()) {
      if (!queue) return;
      if (!value.empty() && value[0].is_array()) {
        // The line itself is the batch's text: writing the value out again would recurse as
        // deep as the page nested it.
        queue->enqueueCommandBatch(text);
        queue->executePending();
      } else if (auto command = NROInvokedUrlCommand::commandFromJson(std::move(value))) {
        queue->execute(*command);
      }
      return;
    }
    if (value.is_object()) {
      handleEvent(number, value);
      return;
    }
    NROLog("nerovo bridge: line {}: expected a command array, a batch or an event object, skipped", number);
  }

  void handleEvent(size_t number, const json& event) {
    // Keys are tried in this order: event, openURL, pageStarted, pageLoaded, navigate. The first
    // that matches acts and the rest are ignored.
    if (auto name = event.find("event"); name != event.end() && name->is_string()) {
      const std::string& e = name->get_ref<const std::string&>();
      if (e == "pause") {
        app_->didEnterBackground();
      } else if (e == "resume") {
        app_->willEnterForeground();
      } else if (e == "resign") {
        app_->willResignActive();
      } else if (e == "active") {
        app_->didBecomeActive();
      } else if (e == "terminate") {
        app_->willTerminate();
      } else if (e == "memory") {
        app_->didReceiveMemoryWarning();
      } else {
        NROLog("nerovo bridge: line {}: unknown event '{}', skipped", number, e);
      }
      return;
    }
    if (auto url = event.find("openURL"); url != event.end()) {
      // A non-string openURL value is passed on as no URL.
      app_->handleOpenURLRequest(url->is_string() ? std::optional<std::string>(url->get<std::string>()) : std::nullopt);
      return;
    }
    auto e = engine();
    // A pageStarted that is not true does nothing here and falls through to the later keys.
    if (auto started = event.find("pageStarted"); started != event.end() && *started == true) {
      if (e) e->pageDidStart();
      return;
    }
    if (auto loaded = event.find("pageLoaded"); loaded != event.end() && *loaded == true) {
      if (e) e->pageDidFinish();
      return;
    }
    if (auto target = event.find("navigate"); target != event.end() && target->is_string()) {
      // "type" defaults to 0. Values 0 to 4 are cast directly; 5, negatives and anything above 5
      // become Other, so 7 gives Other. A non-numeric type throws, and handleLine logs it.
      int type = event.value("type", 0);
      auto navigationType =
          type == 5 || type < 0 || type > 5 ? NRONavigationType::Other : static_cast<NRONavigationType>(type);
      NROURLRequest request;
      request.url = target->get<std::string>();
      // Without an engine the navigation counts as refused; the decision is only logged.
      bool allowed = e && e->decideNavigation(request, navigationType);
      NROLog("nerovo bridge: navigation to '{}' {}", request.url, allowed ? "allowed" : "refused");
      return;
    }
    NROLog("nerovo bridge: line {}: unknown event object, skipped", number);
  }

  std::shared_ptr<NROHeadlessApplication> app_;
  std::shared_ptr<AppDelegate> delegate_;
};

}  // namespace

int NROBridgeCommandLine::run(const std::vector<std::string>& arguments) {
  auto options = parseArguments(arguments);
  if (!options) {
    // Both a usage error and a failed environment exit with status 2.
    std::fprintf(stderr, "usage: nerovo bridge <bundle> [--data-dir DIR] [--linger SECONDS]\n");
    return 2;
  }
  NROMainQueue::main();  // this thread is the main thread
  auto app = std::make_shared<NROHeadlessApplication>();
  NROHostEnvironmentOptions environmentOptions;
  environmentOptions.bundlePath = options->bundlePath;
  environmentOptions.dataDirectory = options->dataDir;
  environmentOptions.application = app;
  std::string error;
  auto environment = NROMakeHostEnvironment(environmentOptions, &error);
  if (!environment) {
    std::fprintf(stderr, "nerovo bridge: %s\n", error.c_str());
    return 2;
  }
  // Keeps the environment installed for the rest of run, teardown included.
  NROScopedHostEnvironment scope(environment);
  NROHeadlessWebViewEngine::setDefaultDriver([](const std::string& script) {
    printEval(script);
    return json("");
  });

  auto delegate = std::make_shared<AppDelegate>(kEngineClass);
  app->setDelegate(delegate);
  auto session = std::make_unique<Session>(app, delegate);
  app->finishLaunching();
  // Readers of this tool take one callback per line; without a page there is no evaluation
  // to save by sharing one.
  if (auto host = delegate->viewController()) {
    if (auto impl = std::dynamic_pointer_cast<NROCommandDelegateImpl>(host->commandDelegate()))
      impl->setCoalescesCallbacks(false);
    // Every script has been printed by the time the view would record it: a record would
    // only grow with the session.
    if (auto engine = std::dynamic_pointer_cast<NROHeadlessWebViewEngine>(host->webViewEngine()))
      engine->headlessWebView().setRecording(false);
  }

  // Lines read but not yet handled are few: input faster than the host (a file, a pipe of
  // generated commands) waits in the pipe, not in memory.
  struct Backlog {
    // Guards lines and loopEnded; room wakes the reader when a line is handled or the loop ends.
    std::mutex mutex;
    std::condition_variable room;
    // Lines posted to the main queue and not yet handled.
    size_t lines = 0;
    bool loopEnded = false;  // nobody takes lines any more: the reader must not wait
  };
  // Shared by the reader thread and every posted job, so it outlives whichever of them finishes
  // last.
  auto backlog = std::make_shared<Backlog>();
  // The raw session pointer is safe because session is reset only after the join and the drain.
  std::thread reader([session = session.get(), linger = options->lingerSeconds, backlog] {
    std::string line;
    size_t number = 0;
    while (std::getline(std::cin, line)) {
      ++number;
      {
        std::unique_lock lock(backlog->mutex);
        // Waits while 64 lines are pending, unless the loop has ended and no one will handle them.
        backlog->room.wait(lock, [&] { return backlog->lines < kMaxLinesWaiting || backlog->loopEnded; });
        ++backlog->lines;
      }
      // Each job handles its line, then frees its slot in the backlog and wakes the reader.
      NROMainQueue::main().post([session, number, line = std::move(line), backlog] {
        session->handleLine(number, line);
        std::lock_guard lock(backlog->mutex);
        --backlog->lines;
        backlog->room.notify_one();
      });
    }
    // The linger deadline is measured from when the main queue runs this job, not from when end of
    // input was read.
    NROMainQueue::main().post([session, linger] {
      // Seconds as a double become a steady_clock duration: 2.5 gives 2500 ms.
      auto limit = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(linger));
      session->inputEnded(limit);
    });
  });
  int status = app->run();
  {
    // Releases a reader waiting for room, since the ended loop will never handle its lines.
    std::lock_guard lock(backlog->mutex);
    backlog->loopEnded = true;
    backlog->room.notify_all();
  }
  reader.join();

  // Tear down in order while the loop's objects still exist: host and plug-ins first.
  NROMainQueue::main().drain();
  app->setDelegate(nullptr);
  session.reset();
  delegate.reset();
  // The default driver is shared state, so it is cleared after everything that could print through
  // it is gone.
  NROHeadlessWebViewEngine::setDefaultDriver({});
  return status;
}
