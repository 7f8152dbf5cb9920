// Bridge throughput: small commands through the whole queue and delegate path, and
// 1 MiB byte buffers in both directions, with coreutils base64 on the same bytes as the
// yardstick. The engine is headless and discards every script it is given. Where a
// benchmark takes an argument, 0 is the batch reader as it was (nlohmann's parser alone)
// and 1 the simdjson reader, run side by side.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/command_delegate.h"
#include "bridge/command_queue.h"
#include "bridge/json_reader.h"
#include "bridge/json_util.h"
#include "bridge/plugin_registry.h"
#include "bridge/testing/fake_host.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/memory_tuning.h"

using nlohmann::json;

namespace {

class EchoPlugin : public NROPlugin {
 public:
  void ok(const NROInvokedUrlCommand& c) {
    commandDelegate()->sendPluginResult(NROPluginResult::resultWithStatus(NROResultStatus::OK, "pong"), c.callbackId());
  }
  void bytes(const NROInvokedUrlCommand& c) {
    const auto& arg = c.arguments()[0];
    benchmark::DoNotOptimize(arg.get_binary().data());
  }
  NRO_PLUGIN_ACTIONS(EchoPlugin, {"ok", &EchoPlugin::ok}, {"bytes", &EchoPlugin::bytes})
};

std::shared_ptr<NROFakeHost> makeHost() {
  NROPluginRegistry::shared().registerClass<EchoPlugin>("EchoPlugin");
  auto host = NROFakeHost::make({{"Echo", "EchoPlugin"}});
  host->view().setRecording(false);
  return host;
}

bool fastReader(benchmark::State& state) {
  bool fast = state.range(0) == 1;
  state.SetLabel(fast ? "simdjson" : "nlohmann");
  return fast;
}

std::string smallBatch(size_t n) {
  std::string text = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) text += ',';
    text += "[\"Echo" + std::to_string(i) + "\",\"Echo\",\"ok\",[\"ping\"]]";
  }
  return text + "]";
}

std::vector<uint8_t> mebibyte() {
  std::vector<uint8_t> bytes(1 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  return bytes;
}

// (a) The whole road of a batch: parse (in the background for a text this long), the
// queue's slices, the action, the result and its callback script.
void BM_SmallCommandBatch(benchmark::State& state) {
  NROLogSetQuiet(true);
  auto host = makeHost();
  host->queue()->setFastBatchReader(fastReader(state));
  size_t scripts = 0;
  // The callbacks of one queue run arrive in one evaluation: count the callbacks, not the
  // evaluations.
  host->view().setResponder([&](const std::string& script) -> json {
    std::string_view rest = script;
    for (size_t at; (at = rest.find("nativeCallback('")) != std::string_view::npos; rest.remove_prefix(at + 1))
      ++scripts;
    return "";
  });
  const size_t n = 10000;
  std::string text = smallBatch(n);
  for (auto _ : state) {
    scripts = 0;
    host->queue()->enqueueCommandBatch(text);
    host->queue()->executePending();
    NROMainQueue::main().runUntil([&] { return scripts == n; }, std::chrono::seconds(60));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
  state.counters["commands/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate);
  NROLogSetQuiet(false);
}
BENCHMARK(BM_SmallCommandBatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same, with commands/s counted per second of CPU time of every thread (the parse
// runs on a worker): a figure that other work on a shared machine disturbs far less.
BENCHMARK(BM_SmallCommandBatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same commands already parsed, through execute(): the dispatch cost on its own.
void BM_SmallCommandDispatch(benchmark::State& state) {
  auto host = makeHost();
  auto command = *NROInvokedUrlCommand::commandFromJson(json::parse(R"(["Echo1","Echo","ok",["ping"]])"));
  host->view().setResponder(nullptr);
  for (auto _ : state) {
    host->queue()->execute(command);
  }
  NROMainQueue::main().drain();
  state.counters["commands/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmallCommandDispatch);

// Only the reading of the batch text into command records, for the profile of (a).
void BM_SmallBatchParse(benchmark::State& state) {
  bool fast = fastReader(state);
  std::string text = smallBatch(10000);
  for (auto _ : state) {
    if (fast) {
      state.PauseTiming();
      std::string copy = text;  // the queue hands its own text over
      state.ResumeTiming();
      benchmark::DoNotOptimize(NROJSONReader::readCommandBatch(std::move(copy), kNROMaxJSONDepth + 1));
    } else {
      benchmark::DoNotOptimize(NROJSONReader::readCommandBatchPlain(text, kNROMaxJSONDepth + 1));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["commands/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 10000), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmallBatchParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::string arrayBufferBatch(const std::vector<uint8_t>& bytes) {
  return R"([["B1","Echo","bytes",[{"NROType":"ArrayBuffer","data":")" + NROBase64Encode(bytes) + "\"}]]]";
}

// Decoded megabytes per second (10^6 bytes), the unit of the coreutils figure.
void setDecodedRate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * bytes) / 1e6, benchmark::Counter::kIsRate);
}

// (b) A command carrying 1 MiB as an ArrayBuffer: JSON text to the command record with
// its bytes decoded.
void BM_ArrayBufferCommandDecode(benchmark::State& state) {
  bool fast = fastReader(state);
  auto bytes = mebibyte();
  std::string text = arrayBufferBatch(bytes);
  for (auto _ : state) {
    std::optional<std::vector<NROInvokedUrlCommand>> commands;
    if (fast) {
      state.PauseTiming();
      std::string copy = text;
      state.ResumeTiming();
      commands = NROJSONReader::readCommandBatch(std::move(copy), kNROMaxJSONDepth + 1);
    } else {
      commands = NROJSONReader::readCommandBatchPlain(text, kNROMaxJSONDepth + 1);
    }
    benchmark::DoNotOptimize((*commands)[0].arguments()[0].get_binary().data());
  }
  setDecodedRate(state, bytes.size());
}
BENCHMARK(BM_ArrayBufferCommandDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Base64Decode1MiB(benchmark::State& state) {
  auto text = NROBase64Encode(mebibyte());
  for (auto _ : state) benchmark::DoNotOptimize(NROBase64Decode(text));
  setDecodedRate(state, 1 << 20);
}
BENCHMARK(BM_Base64Decode1MiB)->Unit(benchmark::kMillisecond);

// (b) A result carrying 1 MiB as an array-buffer message, to the whole callback script.
void BM_ArrayBufferResultScript(benchmark::State& state) {
  auto bytes = mebibyte();
  for (auto _ : state) {
    auto result = NROPluginResult::resultWithStatusAsArrayBuffer(NROResultStatus::OK, bytes);
    auto script = NROCommandDelegateImpl::callbackScript(result.get(), "B1");
    benchmark::DoNotOptimize(script.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ArrayBufferResultScript)->Unit(benchmark::kMillisecond);

void BM_Base64Encode1MiB(benchmark::State& state) {
  auto bytes = mebibyte();
  for (auto _ : state) benchmark::DoNotOptimize(NROBase64Encode(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64Encode1MiB)->Unit(benchmark::kMillisecond);

// The yardstick: coreutils base64 on the same 1 MiB (the Base64 text of the batch above
// for -d), read from a temporary file and written to /dev/null. Started with posix_spawn,
// no shell; the cost of starting the process, measured by the same command on an empty
// file, is taken off. Runs alternate between the two files and the medians are compared,
// so a busy machine weighs on both alike.
double secondsToRun(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = 0;
  bool ok = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0 &&
            waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return ok ? elapsed : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_CoreutilsBase64(benchmark::State& state) {
  bool decode = state.range(0) == 1;
  state.SetLabel(decode ? "base64 -d" : "base64 -w0");
  auto dir = std::filesystem::temp_directory_path() / ("nerovo-bridge-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto raw = dir / "raw.bin", text = dir / "raw.b64", empty = dir / "empty";
  auto bytes = mebibyte();
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::ofstream(text) << NROBase64Encode(bytes);
  std::ofstream{empty};
  std::string flag = decode ? "-d" : "-w0";
  std::string input = decode ? text.string() : raw.string();
  const int runs = 41;
  double net = 0, startOnly = 0;
  for (auto _ : state) {
    std::vector<double> full, bare;
    for (int i = 0; i < runs; ++i) {
      full.push_back(secondsToRun({"base64", flag, input}));
      bare.push_back(secondsToRun({"base64", flag, empty.string()}));
    }
    if (*std::min_element(full.begin(), full.end()) < 0 || *std::min_element(bare.begin(), bare.end()) < 0) {
      state.SkipWithError("base64 did not run");
      break;
    }
    startOnly = median(bare);
    net = median(full) - startOnly;
    state.SetIterationTime(std::max(net, 1e-9));
  }
  state.counters["MB/s"] = net > 0 ? (1 << 20) / net / 1e6 : 0;
  state.counters["start_ms"] = startOnly * 1e3;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CoreutilsBase64)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

// The host's own allocator tuning applies here too (see memory_tuning.h).
int main(int argc, char** argv) {
  NROTuneMemoryAllocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
