// The bridge's IPC cost in the real web view: the page awaits sequential small echoes through
// nerovo.js, the WebKit engine, the command queue and a plug-in, and echoes 1 MiB
// ArrayBuffers. The same work through plain WebKitGTK (ipc_floor) is the floor, in four
// forms: answering in the floor's own JSONP-shaped script; in a script of the shape of the
// bridge's callback; on Nerovo's page runtime with the bridge's callback script; and the same
// calling the runtime's callback without require(). The last two leave only Nerovo's native
// side, or that and the script text, between them and Nerovo. They all take turns block by
// block (1,000 round trips, or one 1 MiB echo) so that all see the same machine: a shared
// machine moves these figures by a third from one minute to the next. Latency is measured
// natively, as the time between successive echo arrivals, the same way for all; CPU is read
// from /proc. Then the batching rows: sequential echoes, 64 echoes in flight and a burst of
// 1,000 commands issued in one task, each with batching on and off in turns, beside the
// floor's burst of 1,000 fire-and-forget messages. Then the same page runs once more on the
// older engine (file URLs, commands fetched after a gap navigation), without the floors: its
// row stands beside the WebKit engine's. Needs a display; run it under xvfb-run. Prints
// figures; never fails on a time.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "app/app_delegate.h"
#include "app/host_environment_builder.h"
#include "bridge/command_delegate.h"
#include "bridge/plugin_registry.h"
#include "host/view_controller.h"
#include "platform/gtk/gtk_application.h"
#include "platform/gtk/gtk_environment.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/gtk_window.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/memory_tuning.h"
#include "process_cpu.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Many small blocks rather than a few large ones: a ratio is taken per round (Nerovo's block
// and each floor's block right after it), so a drift of the machine moves both sides of one
// ratio alike, and the spread of the per-round ratios says how far a figure can be trusted.
constexpr int kBlocks = 48;
constexpr int kBlockSize = 250;
constexpr int kBigEchoes = 3;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// What one side did over all its blocks.
struct Side {
  explicit Side(const char* label) : name(label) {}
  const char* name;
  double roundTrips = 0, seconds = 0, uiCPU = 0, webCPU = 0;
  std::vector<double> p50s, p99s, bigMs, tripSeconds;  // tripSeconds: per block
  bool intact = true;
  std::string error;

  void addSmall(double n, double s, double p50, double p99, double ui, double web) {
    roundTrips += n;
    seconds += s;
    tripSeconds.push_back(n > 0 ? s / n : 0);
    p50s.push_back(p50);
    p99s.push_back(p99);
    uiCPU += ui;
    webCPU += web;
  }
  double rate() const { return seconds > 0 ? roundTrips / seconds : 0; }
  double p50() const { return percentile(p50s, 0.5); }
  double p99() const { return percentile(p99s, 0.5); }
  double big() const { return percentile(bigMs, 0.5); }
  void print() const {
    if (!error.empty()) {
      std::printf("  %-24s failed: %s\n", name, error.c_str());
      return;
    }
    std::printf(
        "  %-24s %5.0f round trips/s, p50 %5.1f us, p99 %6.1f us, CPU UI %5.1f + web %5.1f us, 1 MiB %5.1f ms%s\n",
        name, rate(), p50(), p99(), roundTrips > 0 ? uiCPU * 1e6 / roundTrips : 0,
        roundTrips > 0 ? webCPU * 1e6 / roundTrips : 0, big(), intact ? "" : " (bytes NOT intact)");
  }
};

Side gNerovo{"Nerovo"};
Side gOlder{"Nerovo, older engine"};
// The side the running app's figures go to; the floors take their turns beside the first.
Side* gSide = &gNerovo;
std::vector<Clock::time_point> gArrivals;
NROCPUMeter gCPU;
std::optional<json> gResult;

// An ipc_floor --serve process, driven line by line.
class FloorProcess {
 public:
  FloorProcess(const char* name, const std::vector<std::string>& options) : side{name} {
    std::vector<const char*> argv{NRO_IPC_FLOOR, "--serve"};
    for (const auto& option : options) argv.push_back(option.c_str());
    argv.push_back(nullptr);
    int in = -1, out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                  &pid_, &in, &out, nullptr, &error)) {
      side.error = error ? error->message : "cannot start ipc_floor";
      if (error) g_error_free(error);
      return;
    }
    to_ = ::fdopen(in, "w");
    from_ = ::fdopen(out, "r");
    if (readLine() != "ready") side.error = "ipc_floor did not start";
  }
  ~FloorProcess() {
    if (to_) {
      std::fputs("quit\n", to_);
      std::fclose(to_);
    }
    if (from_) std::fclose(from_);
    if (pid_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      g_spawn_close_pid(pid_);
    }
  }

  void small(int n) {
    std::string line = ask("small " + std::to_string(n));
    double count = 0, seconds = 0, p50 = 0, p99 = 0, ui = 0, web = 0;
    if (std::sscanf(line.c_str(), "small %lf %lf %lf %lf %lf %lf", &count, &seconds, &p50, &p99, &ui, &web) == 6) {
      side.addSmall(count, seconds, p50, p99, ui, web);
    } else if (side.error.empty()) {
      side.error = line;
    }
  }
  void big() {
    std::string line = ask("big");
    double ms = 0;
    int intact = 0;
    if (std::sscanf(line.c_str(), "big %lf %d", &ms, &intact) == 2) {
      side.bigMs.push_back(ms);
      side.intact = side.intact && intact == 1;
    } else if (side.error.empty()) {
      side.error = line;
    }
  }

  // Seconds for n fire-and-forget messages, or 0 when the floor failed.
  double burst(int n) {
    std::string line = ask("burst " + std::to_string(n));
    double count = 0, seconds = 0;
    if (std::sscanf(line.c_str(), "burst %lf %lf", &count, &seconds) == 2 && count == n) return seconds;
    if (side.error.empty()) side.error = line;
    return 0;
  }

  Side side;

 private:
  std::string ask(const std::string& command) {
    if (!to_ || !side.error.empty()) return "error not running";
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
    return readLine();
  }
  std::string readLine() {
    char line[512] = {};
    if (!from_ || !std::fgets(line, sizeof line, from_)) return "error no answer";
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  GPid pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

std::vector<std::unique_ptr<FloorProcess>> gFloors;

// Batching: the page's rows with commands gathered per task and results per turn ("on")
// and with one message per command and one evaluation per result ("off", as before), taken
// in turns in the same run; and the fire-and-forget floor for the burst.
struct BatchingRows {
  std::map<std::string, std::vector<double>> rates;  // "<kind> <on|off>" -> per round
  std::vector<double> floorBurst;                    // messages/s
  int rounds = 0;
};
BatchingRows gBatching;

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

void switchBatching(NROCommandDelegate* delegate, bool on) {
  if (auto* impl = dynamic_cast<NROCommandDelegateImpl*>(delegate)) impl->setCoalescesCallbacks(on);
}

void recordBatchingRow(const json& row) {
  std::string kind = row.value("kind", "");
  bool on = row.value("on", false);
  double count = row.value("count", 0.0), ms = row.value("ms", 0.0);
  if (ms > 0) gBatching.rates[kind + (on ? " on" : " off")].push_back(count * 1000.0 / ms);
  if (kind == "burst" && on && !gFloors.empty()) {
    double seconds = gFloors[0]->burst(static_cast<int>(count));
    if (seconds > 0) gBatching.floorBurst.push_back(count / seconds);
  }
}

void printBatching() {
  auto rate = [](const std::string& key) { return median(gBatching.rates[key]); };
  std::printf(
      "\nbatching: commands per task on one message, results per turn in one evaluation (on), against\n"
      "one message and one evaluation each (off, as before), taking turns; medians of %zu rounds.\n",
      gBatching.rates["sequential on"].size());
  struct Row {
    const char* kind;
    const char* label;
    const char* unit;
  } rows[] = {{"sequential", "sequential small echoes", "round trips/s"},
              {"inflight", "64 small echoes in flight", "round trips/s"},
              {"burst", "burst of 1,000 in one task", "commands/s"}};
  for (const auto& row : rows) {
    double off = rate(std::string(row.kind) + " off"), on = rate(std::string(row.kind) + " on");
    std::printf("  %-28s off %8.0f  on %8.0f %-14s on/off %.2fx (time per command %.3fx)\n", row.label, off, on,
                row.unit, off > 0 ? on / off : 0.0, on > 0 ? off / on : 0.0);
  }
  double floor = median(gBatching.floorBurst);
  double burst = rate("burst on");
  std::printf("  %-28s %8.0f messages/s (plain WebKitGTK, native only counts); burst on / floor %.2fx\n",
              "fire-and-forget floor", floor, floor > 0 ? burst / floor : 0.0);
}

class NROIPCEchoPlugin : public NROPlugin {
 public:
  void plan(const NROInvokedUrlCommand& c) {
    json plan{{"blocks", kBlocks}, {"blockSize", kBlockSize}, {"bigEchoes", kBigEchoes}};
    commandDelegate()->sendPluginResult(NROPluginResult::resultWithStatusAsDictionary(NROResultStatus::OK, plan),
                                        c.callbackId());
  }
  void echo(const NROInvokedUrlCommand& c) {
    // CPU is counted between the first and the last arrival of a block, like the time.
    if (gArrivals.empty()) gCPU.start();
    gArrivals.push_back(Clock::now());
    if (gArrivals.size() == static_cast<size_t>(kBlockSize)) gCPU.stop();
    commandDelegate()->sendPluginResult(NROPluginResult::resultWithStatusAsArray(NROResultStatus::OK, c.arguments()),
                                        c.callbackId());
  }
  void echoBytes(const NROInvokedUrlCommand& c) {
    auto arg = c.argumentAtIndex(0, nullptr, NROValueKind::Data);
    std::vector<uint8_t> bytes = arg.is_binary() ? arg.get_binary() : std::vector<uint8_t>{};
    commandDelegate()->sendPluginResult(NROPluginResult::resultWithStatusAsArrayBuffer(NROResultStatus::OK, bytes),
                                        c.callbackId());
  }
  // A block of the page is over: each floor runs its own while the page waits.
  void blockDone(const NROInvokedUrlCommand& c) {
    std::vector<double> latencies;
    for (size_t i = 1; i < gArrivals.size(); ++i)
      latencies.push_back(std::chrono::duration<double, std::micro>(gArrivals[i] - gArrivals[i - 1]).count());
    double seconds =
        gArrivals.size() > 1 ? std::chrono::duration<double>(gArrivals.back() - gArrivals.front()).count() : 0;
    gSide->addSmall(static_cast<double>(latencies.size()), seconds, percentile(latencies, 0.5),
                    percentile(latencies, 0.99), gCPU.uiSeconds(), gCPU.webSeconds());
    gArrivals.clear();
    if (gSide == &gNerovo)
      for (auto& floor : gFloors) floor->small(kBlockSize);
    commandDelegate()->sendPluginResult(NROPluginResult::resultWithStatus(NROResultStatus::OK), c.callbackId());
  }
  void bigDone(const NROInvokedUrlCommand& c) {
    json page = c.argumentAtIndex(0, json::object());
    gSide->bigMs.push_back(page.value("bigMs", 0.0));
    gSide->intact = gSide->intact && page.value("same", false);
    if (gSide == &gNerovo)
      for (auto& floor : gFloors) floor->big();
    commandDelegate()->sendPluginResult(NROPluginResult::resultWithStatus(NROResultStatus::OK), c.callbackId());
  }
  void done(const NROInvokedUrlCommand& c) { gResult = c.argumentAtIndex(0, json::object()); }
  // Echoes without counting: the batching rows time themselves in the page.
  void ping(const NROInvokedUrlCommand& c) {
    commandDelegate()->sendPluginResult(NROPluginResult::resultWithStatusAsArray(NROResultStatus::OK, c.arguments()),
                                        c.callbackId());
  }
  void setBatching(const NROInvokedUrlCommand& c) {
    switchBatching(commandDelegate().get(), c.argumentAtIndex(0, false).get<bool>());
    commandDelegate()->sendPluginResult(NROPluginResult::resultWithStatus(NROResultStatus::OK), c.callbackId());
  }
  void batchRow(const NROInvokedUrlCommand& c) {
    recordBatchingRow(c.argumentAtIndex(0, json::object()));
    commandDelegate()->sendPluginResult(NROPluginResult::resultWithStatus(NROResultStatus::OK), c.callbackId());
  }
  NRO_PLUGIN_ACTIONS(NROIPCEchoPlugin, {"plan", &NROIPCEchoPlugin::plan}, {"echo", &NROIPCEchoPlugin::echo},
                     {"echoBytes", &NROIPCEchoPlugin::echoBytes}, {"blockDone", &NROIPCEchoPlugin::blockDone},
                     {"bigDone", &NROIPCEchoPlugin::bigDone}, {"done", &NROIPCEchoPlugin::done},
                     {"ping", &NROIPCEchoPlugin::ping}, {"setBatching", &NROIPCEchoPlugin::setBatching},
                     {"batchRow", &NROIPCEchoPlugin::batchRow})
};

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

int main() {
  NROTuneMemoryAllocator();
  NROLogSetQuiet(std::getenv("NRO_BENCH_LOG") == nullptr);
  NROMainQueue::main();
  if (!NROGtkEnvironment::initialize()) {
    std::fprintf(stderr, "ipc_bench: no display (run it under xvfb-run -a)\n");
    return 2;
  }
  fs::path root = fs::temp_directory_path() / ("nerovo-ipc-bench-" + std::to_string(::getpid()));
  fs::path bundleDir = root / "ipc.app";
  fs::create_directories(root);
  fs::copy(fs::path(NRO_SOURCE_DIR) / "bench/ipc.app", bundleDir, fs::copy_options::recursive);
  for (const char* script : {"nerovo.js", "wk-plugin.js"})
    fs::copy_file(fs::path(NRO_SOURCE_DIR) / "js" / script, bundleDir / "www" / script);
  std::ifstream in(bundleDir / "config.xml.in");
  std::string config((std::istreambuf_iterator<char>(in)), {});
  std::ofstream(bundleDir / "config.xml")
      << std::regex_replace(config, std::regex("@PORT@"), std::to_string(freePort()));
  // The older engine's bundle: the same page, naming no engine.
  fs::path olderDir = root / "ipc-older.app";
  fs::copy(bundleDir, olderDir, fs::copy_options::recursive);
  std::ofstream(olderDir / "config.xml") << std::regex_replace(
      config, std::regex(".*(NerovoWebViewEngine|WKPort|allow-navigation).*\n"), "");

  gFloors.push_back(std::make_unique<FloorProcess>("floor", std::vector<std::string>{}));
  gFloors.push_back(
      std::make_unique<FloorProcess>("callback-shaped floor", std::vector<std::string>{"--callback-shape"}));
  const std::string runtime = std::string("--nerovo-page=") + NRO_SOURCE_DIR + "/js/nerovo.js";
  gFloors.push_back(std::make_unique<FloorProcess>("floor + nerovo.js", std::vector<std::string>{runtime}));
  gFloors.push_back(std::make_unique<FloorProcess>("floor + nerovo.js direct",
                                                   std::vector<std::string>{runtime, "--direct-callback"}));

  // Runs the bundle's page to its end in an environment of its own; false when it did not.
  auto runApp = [&root](const fs::path& bundle, const char* data) {
    gResult.reset();
    auto app = std::make_shared<NROGtkApplication>();
    NROHostEnvironmentOptions environmentOptions;
    environmentOptions.bundlePath = bundle.string();
    environmentOptions.dataDirectory = (root / data).string();
    environmentOptions.backend = NROHostBackend::Gtk;
    environmentOptions.application = app;
    NROScopedHostEnvironment environment(NROMakeHostEnvironment(environmentOptions));
    NROPluginRegistry::shared().registerClass<NROIPCEchoPlugin>("NROIPCEchoPlugin");
    auto window = std::make_unique<NROGtkWindow>(NROGtkWindowOptions{});
    auto delegate = std::make_shared<AppDelegate>();
    app->setDelegate(delegate);
    app->finishLaunching();
    auto view = std::dynamic_pointer_cast<NROGtkWebView>(delegate->viewController()->webView());
    window->setWebView(view);
    window->show();
    bool finished = NROMainQueue::main().runUntil([] { return gResult.has_value(); }, std::chrono::minutes(10));
    if (!finished || gResult->contains("error"))
      std::printf("%s did not finish: %s\n", bundle.filename().c_str(), gResult ? gResult->dump().c_str() : "time-out");
    app->setDelegate(nullptr);
    delegate.reset();
    view.reset();
    window.reset();
    NROMainQueue::main().drain();
    return finished && !gResult->contains("error");
  };
  bool finished = runApp(bundleDir, "data");
  gSide = &gOlder;
  bool olderFinished = runApp(olderDir, "data-older");

  std::printf(
      "ipc_bench: Nerovo (nerovo.js, WebKit engine, command queue, plug-in) against plain WebKitGTK\n"
      "(ipc_floor), taking turns: %d blocks of %d sequential small echoes, then %d echoes of 1 MiB.\n"
      "floor: answers with window.answer(<JSON>), which JavaScriptCore runs without compiling it.\n"
      "callback-shaped floor: answers window.answer('<id>',1,<message>,0, 0), compiled like any script.\n"
      "floor + nerovo.js: Nerovo's page runtime and Nerovo's callback script, no native framework.\n"
      "floor + nerovo.js direct: the same, answering window.nativeCallback('<id>',1,<message>,0, 0).\n"
      "Nerovo, older engine: the same page afterwards on the older engine (a gap navigation and a\n"
      "fetch per batch of commands), on its own.\n"
      "p50 and p99 are medians over the blocks; CPU is per round trip.\n\n",
      kBlocks, kBlockSize, kBigEchoes);
  gNerovo.print();
  gOlder.print();
  for (auto& floor : gFloors) floor->side.print();
  auto ratio = [](const Side& a, const Side& b, bool sameRounds) {
    if (a.rate() <= 0 || b.rate() <= 0) return;
    std::printf("  %-24s / %-24s time per round trip %.2fx, p50 %.2fx, 1 MiB echo %.2fx", a.name, b.name,
                b.rate() / a.rate(), a.p50() / b.p50(), a.big() / b.big());
    // Round by round, where both sides took turns in the same rounds.
    std::vector<double> rounds;
    for (size_t i = 0; i < std::min(a.tripSeconds.size(), b.tripSeconds.size()); ++i)
      if (b.tripSeconds[i] > 0) rounds.push_back(a.tripSeconds[i] / b.tripSeconds[i]);
    if (sameRounds && a.tripSeconds.size() == b.tripSeconds.size() && !rounds.empty())
      std::printf("; per round median %.3fx, IQR %.3f-%.3fx", percentile(rounds, 0.5), percentile(rounds, 0.25),
                  percentile(rounds, 0.75));
    std::printf("\n");
  };
  std::printf("\n");
  ratio(gOlder, gNerovo, false);
  for (auto& floor : gFloors) ratio(gNerovo, floor->side, true);
  for (size_t i = 1; i < gFloors.size(); ++i) ratio(gFloors[i]->side, gFloors[0]->side, true);
  printBatching();
  std::fflush(stdout);
  gFloors.clear();

  std::error_code ec;
  fs::remove_all(root, ec);
  return finished && olderFinished ? 0 : 1;
}
