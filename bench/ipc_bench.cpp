// The bridge's IPC cost in the real web view: the page awaits 10,000 sequential echoes
// through nerovo.js, the WebKit engine, the command queue and a plug-in, then echoes one
// 1 MiB ArrayBuffer. The same work through plain WebKitGTK (ipc_floor) is the floor. The two
// alternate, round by round, so that both see the same machine: a shared or busy machine
// moves these figures by a third from one minute to the next. Latency is measured natively,
// as the time between successive echo arrivals, the same way for both. Needs a display; run
// it under xvfb-run. Prints figures; never fails on a time.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "app/app_delegate.h"
#include "app/registered_plugins.h"
#include "bridge/command_delegate.h"
#include "bridge/plugin_registry.h"
#include "host/view_controller.h"
#include "platform/bundle.h"
#include "platform/container.h"
#include "platform/gtk/gtk_application.h"
#include "platform/gtk/gtk_environment.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/gtk_web_view_factory.h"
#include "platform/gtk/gtk_window.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/memory_tuning.h"
#include "process_cpu.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 3;
constexpr int kRoundTrips = 10000;

struct Figures {
  double roundTripsPerSecond = 0, p50 = 0, p99 = 0, uiCPU = 0, webCPU = 0, bigMs = 0;
  bool ok = false;
};
std::vector<Figures> gNerovo, gFloor, gShapedFloor;
std::vector<Clock::time_point> gArrivals;
NROCPUMeter gCPU;
std::optional<json> gResult;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

Figures nerovoRound(const json& page) {
  Figures f;
  std::vector<double> latencies;
  for (size_t i = 1; i < gArrivals.size(); ++i)
    latencies.push_back(std::chrono::duration<double, std::micro>(gArrivals[i] - gArrivals[i - 1]).count());
  double total = gArrivals.size() > 1 ? std::chrono::duration<double>(gArrivals.back() - gArrivals.front()).count() : 0;
  f.roundTripsPerSecond = total > 0 ? static_cast<double>(latencies.size()) / total : 0;
  f.p50 = percentile(latencies, 0.5);
  f.p99 = percentile(latencies, 0.99);
  f.uiCPU = gCPU.uiSeconds() * 1e6 / static_cast<double>(kRoundTrips - 1);
  f.webCPU = gCPU.webSeconds() * 1e6 / static_cast<double>(kRoundTrips - 1);
  f.bigMs = page.value("bigMs", 0.0);
  f.ok = page.value("same", false);
  return f;
}

// Runs the floor program once and reads its figures line.
Figures floorRound(const std::string& mode) {
  Figures f;
  FILE* pipe = ::popen((std::string(NRO_IPC_FLOOR) + " " + mode).c_str(), "r");
  if (!pipe) return f;
  std::array<char, 4096> line{};
  while (std::fgets(line.data(), line.size(), pipe)) {
    std::string text(line.data());
    if (text.rfind("floor-figures ", 0) != 0) continue;
    char page[2048] = {};
    if (std::sscanf(text.c_str(), "floor-figures %lf %lf %lf %lf %lf %2047[^\n]", &f.roundTripsPerSecond, &f.p50,
                    &f.p99, &f.uiCPU, &f.webCPU, page) == 6) {
      json result = json::parse(page, nullptr, false);
      if (result.is_object()) {
        f.bigMs = result.value("bigMs", 0.0);
        f.ok = result.value("same", false);
      }
    }
  }
  ::pclose(pipe);
  return f;
}

class NROIPCEchoPlugin : public NROPlugin {
 public:
  void plan(const NROInvokedUrlCommand& c) {
    commandDelegate()->sendPluginResult(
        NROPluginResult::resultWithStatusAsDictionary(NROResultStatus::OK,
                                                      json{{"rounds", kRounds}, {"roundTrips", kRoundTrips}}),
        c.callbackId());
  }
  void echo(const NROInvokedUrlCommand& c) {
    if (gArrivals.empty()) gCPU.start();
    if (gArrivals.size() + 1 == static_cast<size_t>(kRoundTrips)) gCPU.stop();
    gArrivals.push_back(Clock::now());
    commandDelegate()->sendPluginResult(NROPluginResult::resultWithStatusAsArray(NROResultStatus::OK, c.arguments()),
                                        c.callbackId());
  }
  void echoBytes(const NROInvokedUrlCommand& c) {
    auto arg = c.argumentAtIndex(0, nullptr, NROValueKind::Data);
    std::vector<uint8_t> bytes = arg.is_binary() ? arg.get_binary() : std::vector<uint8_t>{};
    commandDelegate()->sendPluginResult(NROPluginResult::resultWithStatusAsArrayBuffer(NROResultStatus::OK, bytes),
                                        c.callbackId());
  }
  // The page's round is over: the floor takes its turn while the page waits.
  void roundDone(const NROInvokedUrlCommand& c) {
    gNerovo.push_back(nerovoRound(c.argumentAtIndex(0, json::object())));
    gArrivals.clear();
    gFloor.push_back(floorRound("plain"));
    gShapedFloor.push_back(floorRound("callback-shape"));
    commandDelegate()->sendPluginResult(NROPluginResult::resultWithStatus(NROResultStatus::OK), c.callbackId());
  }
  void done(const NROInvokedUrlCommand& c) { gResult = c.argumentAtIndex(0, json::object()); }
  NRO_PLUGIN_ACTIONS(NROIPCEchoPlugin, {"plan", &NROIPCEchoPlugin::plan}, {"echo", &NROIPCEchoPlugin::echo},
                     {"echoBytes", &NROIPCEchoPlugin::echoBytes}, {"roundDone", &NROIPCEchoPlugin::roundDone},
                     {"done", &NROIPCEchoPlugin::done})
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
  NROBundle::setMain(NROBundle::open(bundleDir.string()));
  NROContainer::setCurrent(std::make_shared<NROContainer>((root / "data").string()));
  NROWebViewFactory::setCurrent(std::make_shared<NROGtkWebViewFactory>());
  NRORegisterPluginClasses();
  NROPluginRegistry::shared().registerClass<NROIPCEchoPlugin>("NROIPCEchoPlugin");

  auto app = std::make_shared<NROGtkApplication>();
  NROApplication::setShared(app);
  auto window = std::make_unique<NROGtkWindow>(NROGtkWindowOptions{});
  auto delegate = std::make_shared<AppDelegate>();
  app->setDelegate(delegate);
  app->finishLaunching();
  auto view = std::dynamic_pointer_cast<NROGtkWebView>(delegate->viewController()->webView());
  window->setWebView(view);
  window->show();
  bool finished = NROMainQueue::main().runUntil([] { return gResult.has_value(); }, std::chrono::minutes(10));

  std::printf(
      "ipc_bench: Nerovo (nerovo.js, WebKit engine, command queue, plug-in) against the plain\n"
      "WebKitGTK floor (ipc_floor), alternating; a round is %d sequential small echoes and one\n"
      "1 MiB ArrayBuffer echo. The floor answers with window.answer(<JSON>), which JavaScriptCore\n"
      "runs without compiling it; the callback-shaped floor answers with a script shaped like\n"
      "the bridge's callback, which is compiled like Nerovo's. CPU is per small round trip.\n\n",
      kRoundTrips);
  if (!finished || gResult->contains("error")) {
    std::printf("did not finish: %s\n", gResult ? gResult->dump().c_str() : "time-out");
  }
  auto line = [](const char* name, const Figures& f) {
    std::printf(
        "  %-22s %5.0f round trips/s, p50 %5.1f us, p99 %6.1f us, CPU UI %5.1f + web %5.1f us, 1 MiB %5.1f ms%s\n",
        name, f.roundTripsPerSecond, f.p50, f.p99, f.uiCPU, f.webCPU, f.bigMs, f.ok ? "" : " (bytes NOT intact)");
  };
  std::vector<double> rate, p50, big, shapedRate, shapedP50;
  size_t rounds = std::min({gNerovo.size(), gFloor.size(), gShapedFloor.size()});
  for (size_t i = 0; i < rounds; ++i) {
    const Figures& n = gNerovo[i];
    const Figures& f = gFloor[i];
    const Figures& s = gShapedFloor[i];
    std::printf("round %zu\n", i + 1);
    line("Nerovo", n);
    line("floor", f);
    line("callback-shaped floor", s);
    if (n.roundTripsPerSecond <= 0 || f.roundTripsPerSecond <= 0 || s.roundTripsPerSecond <= 0) continue;
    rate.push_back(f.roundTripsPerSecond / n.roundTripsPerSecond);
    p50.push_back(n.p50 / f.p50);
    big.push_back(n.bigMs / f.bigMs);
    shapedRate.push_back(s.roundTripsPerSecond / n.roundTripsPerSecond);
    shapedP50.push_back(n.p50 / s.p50);
  }
  if (!rate.empty()) {
    std::printf("\nmedian over %zu rounds, Nerovo / floor: time per round trip %.2fx, p50 %.2fx, 1 MiB echo %.2fx\n",
                rate.size(), percentile(rate, 0.5), percentile(p50, 0.5), percentile(big, 0.5));
    std::printf("median over %zu rounds, Nerovo / callback-shaped floor: time per round trip %.2fx, p50 %.2fx\n",
                rate.size(), percentile(shapedRate, 0.5), percentile(shapedP50, 0.5));
  }
  std::fflush(stdout);

  app->setDelegate(nullptr);
  delegate.reset();
  window.reset();
  NROApplication::setShared(nullptr);
  std::error_code ec;
  fs::remove_all(root, ec);
  return finished && !gResult->contains("error") ? 0 : 1;
}
