// File plug-in throughput against plain code doing the same work, in one run:
//  (a) readAsArrayBuffer of 1 MiB, from the command to its callback script, against a raw
//      read of the file plus its Base64 text;
//  (b) readEntries of a folder of 10,000 files, to the callback script, against a
//      readdir + stat loop building the same entry records as JSON text;
//  (c) md5chksum of a 512 MiB file, to the callback script, against `openssl md5` on the
//      same (cached) file.
// Prints the figures and their ratios; it never fails on a time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/command_queue.h"
#include "bridge/json_util.h"
#include "bridge/plugin_registry.h"
#include "bridge/testing/fake_host.h"
#include "platform/container.h"
#include "platform/host_environment.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/memory_tuning.h"
#include "platform/url.h"
#include "plugins/file/file_plugin.h"
#include "plugins/md5/md5chksum.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

// Default number of timed runs for (a) and (b), replaced by NRO_FILE_BENCH_RUNS when set; the
// warm-up of (a) always uses twice this default, so 14 untimed reads even when the run count is
// changed.
constexpr int kRuns = 7;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
// Sorts its own copy and takes the element at size/2: with 7 values that is the fourth smallest,
// and with an even count the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Owns a fake host with the File and md5chksum plug-ins and records when, and how large, the last
// callback script arrived; run() depends on these fields being reset and then set by the
// responder.
struct Host {
  std::shared_ptr<NROFakeHost> host;
  bool answered = false;
  Clock::time_point answeredAt;
  size_t scriptSize = 0;

  Host() {
    NROPluginRegistry::shared().registerClass<NROFile>("NROFile");
    NROPluginRegistry::shared().registerClass<md5chksum>("md5chksum");
    host = NROFakeHost::make({{"File", "NROFile"}, {"md5chksum", "md5chksum"}});
    // The File instance is requested once here, before any run is timed.
    host->getCommandInstance("File");
    host->view().setRecording(false);
    // Every script the engine is asked to evaluate counts as the answer; the empty string returned
    // stands for the script's value.
    host->view().setResponder([this](const std::string& script) -> json {
      answered = true;
      answeredAt = Clock::now();
      scriptSize = script.size();
      return "";
    });
  }
  // Runs one command from its JSON text and turns the loop until its callback script came.
  double run(const std::string& service, const std::string& action, const json& args) {
    // Cleared before enqueueing, so runUntil below waits for this command's script and not a stale
    // one.
    answered = false;
    std::string text = json::array({json::array({"cb", service, action, args})}).dump();
    // Taken before enqueueing, so parsing the batch text is part of the plug-in's time.
    auto t0 = Clock::now();
    host->queue()->enqueueCommandBatch(std::move(text));
    host->queue()->executePending();
    // Waits up to 600 s; a command that never answers ends the whole process with status 1 instead
    // of reporting a time.
    if (!NROMainQueue::main().runUntil([this] { return answered; }, std::chrono::seconds(600))) {
      std::fprintf(stderr, "no answer to %s\n", action.c_str());
      std::exit(1);
    }
    // Measured up to the moment the script arrived, not to the return of runUntil, so the loop's
    // wake-up after the answer is not counted.
    return seconds(answeredAt - t0);
  }
};

// Plain floor for (a): sizes the buffer by fstat and loops pread until it is full, since one pread
// may return fewer bytes; on an error or early end it stops and the tail stays zero.
std::string rawRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  ::fstat(fd, &info);
  std::string data(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return data;
}

// The floor of (b): the same entry records, built by a plain loop.
std::string rawListing(const std::string& dir, const std::string& fullDir) {
  // dir must be the real, canonical folder, used for stat and nativeURL; fullDir is the path the
  // records show, with a trailing slash added for subfolders.
  json entries = json::array();
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat info {};
    bool isDir = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    std::string full = fullDir + "/" + name + (isDir ? "/" : "");
    entries.push_back({{"isFile", !isDir},
                       {"isDirectory", isDir},
                       {"fullPath", full},
                       {"name", name},
                       {"filesystemName", "persistent"},
                       {"nativeURL", NROURL::fileURLWithPath(path).absoluteString()}});
  }
  ::closedir(d);
  return entries.dump();
}

// An empty asm taking the text's pointer as input, with a memory clobber, so the compiler cannot
// drop the Base64 work whose result is otherwise unused.
void keepAlive(const std::string& s) { asm volatile("" : : "r"(s.data()) : "memory"); }

// Rates are units over the median seconds, e.g. 1.0 MiB in a 2 ms median prints 500.0 MiB/s; the
// best run is shown beside it.
void report(const char* what, const std::vector<double>& plugin, const std::vector<double>& floor, double units,
            const char* unit) {
  double p = median(plugin), f = median(floor);
  std::printf("    plug-in  %9.2f ms  %12.1f %s  (best %.2f ms)\n", p * 1e3, units / p, unit,
              *std::min_element(plugin.begin(), plugin.end()) * 1e3);
  std::printf("    %-7s  %9.2f ms  %12.1f %s  (best %.2f ms)\n", what, f * 1e3, units / f, unit,
              *std::min_element(floor.begin(), floor.end()) * 1e3);
}

}  // namespace

int main() {
  // NRO_FILE_BENCH_PARTS=ab runs only (a) and (b), e.g. to profile one of them.
  const char* parts = std::getenv("NRO_FILE_BENCH_PARTS");
  // With the variable unset every part runs; otherwise a part runs when its letter appears
  // anywhere in the value.
  auto wanted = [parts](char part) { return !parts || std::strchr(parts, part); };
  const int runs = std::getenv("NRO_FILE_BENCH_RUNS") ? std::atoi(std::getenv("NRO_FILE_BENCH_RUNS")) : kRuns;
  NROTuneMemoryAllocator();
  NROLogSetQuiet(true);
  NROMainQueue::main();
  const char* base = std::getenv("NRO_FILE_BENCH_DIR");
  fs::path root =
      fs::path(base ? base : fs::temp_directory_path().string()) / ("nerovo-file-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  NROScopedHostEnvironment environment;
  environment->setContainer(std::make_shared<NROContainer>(root.string()));
  std::string docs = NROContainer::current()->documentsPath();
  Host h;
  std::printf("%d runs each, median (best)\n\n", runs);

  // ---- (a) ----
  if (wanted('a')) {
    std::string path = docs + "/mib.bin";
    std::string bytes(1 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    json args = {"nrofile://localhost/persistent/mib.bin", 0, -1};
    std::vector<double> plugin, floor;
    // Warm the page cache and every thread of the background pool: each thread allocates
    // from its own heap arena, whose first megabytes cost page faults once.
    for (int warm = 0; warm < 2 * kRuns; ++warm) h.run("File", "readAsArrayBuffer", args);
    // Each run times the plug-in and then the floor back to back, so both see the same state of
    // the machine.
    for (int run = 0; run < runs; ++run) {
      plugin.push_back(h.run("File", "readAsArrayBuffer", args));
      auto t0 = Clock::now();
      std::string data = rawRead(path);
      // The floor includes encoding the bytes to Base64, work the plug-in's callback script also
      // carries.
      std::string text = NROBase64Encode(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
      floor.push_back(seconds(Clock::now() - t0));
      keepAlive(text);
    }
    // scriptSize holds the size of the last callback script, from the final timed run.
    std::printf("(a) readAsArrayBuffer of 1 MiB, callback script %zu bytes\n", h.scriptSize);
    report("read+b64", plugin, floor, 1.0, "MiB/s");
    // Above 1 the plug-in is slower than the floor.
    std::printf("    plug-in / floor: %.2fx (target: within 1.3x)\n\n", median(plugin) / median(floor));
  }

  // ---- (b) ----
  if (wanted('b')) {
    std::string dir = docs + "/many";
    fs::create_directories(dir);
    // Each file holds its own index as text, so the files are tiny and listing cost dominates.
    for (int i = 0; i < 10000; ++i) std::ofstream(dir + "/file-" + std::to_string(i) + ".txt") << i;
    json args = {"nrofile://localhost/persistent/many"};
    std::vector<double> plugin, floor;
    // One untimed listing before the timed runs.
    h.run("File", "readEntries", args);
    size_t rawSize = 0;
    for (int run = 0; run < runs; ++run) {
      plugin.push_back(h.run("File", "readEntries", args));
      auto t0 = Clock::now();
      std::string text = rawListing(fs::canonical(dir).string(), "/many");
      floor.push_back(seconds(Clock::now() - t0));
      rawSize = text.size();
    }
    std::printf("(b) readEntries of 10,000 files, callback script %zu bytes (floor JSON %zu bytes)\n", h.scriptSize,
                rawSize);
    report("readdir", plugin, floor, 10000, "entries/s");
    std::printf("    plug-in / floor: %.2fx (target: within 2x)\n\n", median(plugin) / median(floor));
  }

  // ---- (c) ----
  if (wanted('c')) {
    std::string path = docs + "/big.bin";
    // 512 << 20 = 536,870,912 bytes, written as 512 chunks of 1 MiB.
    const size_t size = 512u << 20;
    {
      std::ofstream out(path, std::ios::binary);
      std::string chunk(1 << 20, '\0');
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 40503u) >> 7);
      for (size_t n = 0; n < size; n += chunk.size()) {
        // The first byte of each chunk is set to its chunk index (n >> 20, 0 to 511 cut to a
        // char), so consecutive chunks differ.
        chunk[0] = static_cast<char>(n >> 20);
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
    }
    // The path goes through the shell, so it is wrapped in single quotes.
    std::string openssl = "openssl md5 '" + path + "' > /dev/null";
    json args = {"nrofile://localhost/persistent/big.bin"};
    // This first untimed openssl run and the plug-in run after it read the whole file once, so the
    // timed runs read it from the page cache.
    if (std::system(openssl.c_str()) != 0) std::printf("(openssl md5 failed)\n");
    h.run("md5chksum", "file", args);
    std::vector<double> plugin, floor;
    // Fixed at 3 runs whatever NRO_FILE_BENCH_RUNS says.
    for (int run = 0; run < 3; ++run) {
      plugin.push_back(h.run("md5chksum", "file", args));
      auto t0 = Clock::now();
      if (std::system(openssl.c_str()) != 0) std::printf("(openssl md5 failed)\n");
      floor.push_back(seconds(Clock::now() - t0));
    }
    std::printf("(c) MD5 of 512 MiB (cached), 3 runs each\n");
    report("openssl", plugin, floor, 512, "MiB/s");
    // Inverted compared with (a) and (b): floor over plug-in time, so above 1 the plug-in is
    // faster than openssl.
    std::printf("    plug-in throughput / openssl md5: %.2fx (target: at least 0.9x)\n",
                median(floor) / median(plugin));
  }
  // The error_code overload, so a failure to remove the folder does not throw at exit.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
