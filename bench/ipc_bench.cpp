// The bridge's IPC cost in the real web view: the page awaits 10,000 sequential echoes
// through nerovo.js, the WebKit engine, the command queue and a plug-in, then echoes one
// 1 MiB ArrayBuffer. The same work through plain WebKitGTK (ipc_floor) runs in the same
// invocation as the floor. Latency is measured natively, as the time between successive
// echo arrivals, the same way for both. Needs a display; run it under xvfb-run. Prints
// figures; never fails on a time.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<Clock::time_point> gArrivals;
std::optional<json> gResult;

class NROIPCEchoPlugin : public NROPlugin {
 public:
  void echo(const NROInvokedUrlCommand& c) {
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
  void done(const NROInvokedUrlCommand& c) { gResult = c.argumentAtIndex(0, json::object()); }
  NRO_PLUGIN_ACTIONS(NROIPCEchoPlugin, {"echo", &NROIPCEchoPlugin::echo}, {"echoBytes", &NROIPCEchoPlugin::echoBytes},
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

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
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

  std::vector<double> latencies;
  for (size_t i = 1; i < gArrivals.size(); ++i)
    latencies.push_back(std::chrono::duration<double, std::micro>(gArrivals[i] - gArrivals[i - 1]).count());
  double total = gArrivals.size() > 1 ? std::chrono::duration<double>(gArrivals.back() - gArrivals.front()).count() : 0;
  std::printf("ipc_bench (Nerovo: nerovo.js, WebKit engine, command queue, plug-in)\n");
  if (!finished || gResult->contains("error")) {
    std::printf("did not finish: %s\n", gResult ? gResult->dump().c_str() : "time-out");
  } else {
    std::printf("small echo: %zu sequential round trips in %.3f s = %.0f round trips/s\n", latencies.size(), total,
                total > 0 ? static_cast<double>(latencies.size()) / total : 0);
    std::printf("small echo latency: p50 %.1f us, p90 %.1f us, p99 %.1f us\n", percentile(latencies, 0.5),
                percentile(latencies, 0.9), percentile(latencies, 0.99));
    std::printf("1 MiB ArrayBuffer echo, page-measured: %.1f ms (bytes intact: %s)\n",
                (*gResult)["bigMs"].get<double>(), (*gResult)["same"].get<bool>() ? "yes" : "no");
  }
  std::fflush(stdout);

  app->setDelegate(nullptr);
  delegate.reset();
  window.reset();
  NROApplication::setShared(nullptr);
  std::error_code ec;
  fs::remove_all(root, ec);

  // The floor, measured in the same invocation.
  std::printf("\n");
  std::fflush(stdout);
  return std::system(NRO_IPC_FLOOR) == 0 && finished ? 0 : 1;
}
