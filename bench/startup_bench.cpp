// Start-up of `nerovo run <bundle> --exit-after-load` against startup_floor, a plain WebKitGTK
// program that loads the same page and exits when it has loaded. The two are started in
// turns (the order flips every pair, after one uncounted warm-up of each) under one display,
// and for each run the bench records:
//   ready  wall time from exec to the page being ready (Nerovo: deviceready, read from the
//          host's own start-up timeline; floor: load-finished);
//   exit   wall time from exec to the process's exit;
//   CPU    user + system time of every process of the run (host, web process, network
//          process): the bench is their subreaper, so each one is reaped here or by its
//          parent, whose rusage then carries it;
//   memory the peak resident size (VmHWM) of each process of the run, summed, sampled every
//          few milliseconds until the process exits.
// It prints the medians, the pair-by-pair ratios with their spread, and Nerovo's start-up
// timeline (the median moment of each phase and the time since the phase before).
// The floor does less than Nerovo must: no page runtime, no configuration, no container, no
// content server and no bridge; that difference is what the ratios show.
// Needs a display and a session bus; run it under xvfb-run and dbus-run-session (without a
// bus, GLib starts a bus daemon for the first program that asks, which holds the run's output
// open and outlives it). Not a test: it never fails on a time.
//
// With --baseline, another nerovo (an older build, copied out of its build folder with the
// marker files beside it) takes the floor's turns instead, so a change to start-up is measured
// pair by pair against the build before it under the same load.
//
//   startup_bench [--pairs N] [--size WxH] [--bundle DIR] [--baseline NEROVO]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Run {
  bool ok = false;
  double readyMs = -1;
  double exitMs = -1;
  double cpuSeconds = 0;
  double peakMiB = 0;
  std::vector<std::pair<std::string, double>> phases;  // ms since exec, in the order printed
  std::string output;
};

// Every process below this one (the bench is their subreaper, so orphans stay below it).
std::vector<int> descendants() {
  std::map<int, std::vector<int>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    int pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    children[parent].push_back(pid);
  }
  std::vector<int> found, todo{::getpid()};
  while (!todo.empty()) {
    int pid = todo.back();
    todo.pop_back();
    for (int child : children[pid]) {
      found.push_back(child);
      todo.push_back(child);
    }
  }
  return found;
}

// Peak resident size of a process in KiB, 0 when it is gone or a zombie.
long peakKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Starts argv with the start-up timeline on and follows the run until every process of it
// has ended. readyText marks the line that carries the ready moment ("... at <us> us").
Run launch(const std::vector<std::string>& argv, const std::string& readyText) {
  Run run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  const int64_t start = nowMicros();
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::setenv("NRO_STARTUP_TIMELINE", "1", 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::map<int, long> peaks;
  std::string pending;
  bool open = true, hostAlive = true;
  int hostStatus = 0;
  const int64_t deadline = start + 60'000'000;
  auto handleLine = [&](const std::string& line) {
    run.output += line + "\n";
    auto at = line.rfind(" at ");
    auto atMicros = [&] { return (std::atoll(line.c_str() + at + 4) - start) / 1000.0; };
    for (std::string_view prefix : {"nerovo startup: ", "startup_floor: "}) {
      auto mark = line.find(prefix);
      if (mark != std::string::npos && at != std::string::npos && at > mark) {
        run.phases.emplace_back(line.substr(mark + prefix.size(), at - mark - prefix.size()), atMicros());
      }
    }
    if (run.readyMs < 0 && line.find(readyText) != std::string::npos) {
      run.readyMs = at != std::string::npos ? atMicros() : (nowMicros() - start) / 1000.0;
    }
  };
  while (true) {
    for (int pid : descendants()) peaks[pid] = std::max(peaks[pid], peakKiB(pid));
    if (open) {
      pollfd p{fds[0], POLLIN, 0};
      ::poll(&p, 1, 3);
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) pending.append(buffer, static_cast<size_t>(n));
      if (n == 0) open = false;
      size_t newline;
      while ((newline = pending.find('\n')) != std::string::npos) {
        handleLine(pending.substr(0, newline));
        pending.erase(0, newline + 1);
      }
    } else {
      ::usleep(3000);
    }
    int status = 0;
    rusage usage{};
    pid_t reaped;
    while ((reaped = ::wait4(-1, &status, WNOHANG, &usage)) > 0) {
      run.cpuSeconds += seconds(usage.ru_utime) + seconds(usage.ru_stime);
      if (reaped == child) {
        hostAlive = false;
        hostStatus = status;
        run.exitMs = (nowMicros() - start) / 1000.0;
      }
    }
    if (reaped < 0 && errno == ECHILD && !open) break;
    if (nowMicros() > deadline) {
      for (int pid : descendants()) ::kill(pid, SIGKILL);
      run.output += "startup_bench: the run did not end within 60 s\n";
      while (::wait(nullptr) > 0) {
      }
      ::close(fds[0]);
      return run;
    }
  }
  ::close(fds[0]);
  long total = 0;
  for (const auto& [pid, kib] : peaks) total += kib;
  run.peakMiB = static_cast<double>(total) / 1024.0;
  run.ok = !hostAlive && WIFEXITED(hostStatus) && WEXITSTATUS(hostStatus) == 0 && run.readyMs >= 0;
  return run;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  double index = p * static_cast<double>(values.size() - 1);
  auto low = static_cast<size_t>(index);
  size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (index - static_cast<double>(low));
}

void printRow(const char* name, const std::vector<double>& nerovo, const std::vector<double>& floor, const char* unit) {
  std::vector<double> ratios;
  for (size_t i = 0; i < nerovo.size() && i < floor.size(); ++i) {
    if (floor[i] > 0) ratios.push_back(nerovo[i] / floor[i]);
  }
  std::printf(
      "  %-22s nerovo %8.1f %-3s floor %8.1f %-3s  ratio of medians %.3f  pairs: median %.3f, IQR %.3f-%.3f, "
      "range %.3f-%.3f\n",
      name, percentile(nerovo, 0.5), unit, percentile(floor, 0.5), unit,
      percentile(floor, 0.5) > 0 ? percentile(nerovo, 0.5) / percentile(floor, 0.5) : 0.0, percentile(ratios, 0.5),
      percentile(ratios, 0.25), percentile(ratios, 0.75), percentile(ratios, 0), percentile(ratios, 1));
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = 15;
  std::string size = "800x600";
  std::string bundle = NRO_STARTUP_BUNDLE;
  std::string baseline;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--pairs" && i + 1 < argc) pairs = std::max(1, std::atoi(argv[++i]));
    if (arg == "--size" && i + 1 < argc) size = argv[++i];
    if (arg == "--bundle" && i + 1 < argc) bundle = argv[++i];
    if (arg == "--baseline" && i + 1 < argc) baseline = argv[++i];
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("startup_bench: PR_SET_CHILD_SUBREAPER");
    return 1;
  }
  char dataTemplate[] = "/tmp/nerovo-startup-XXXXXX";
  if (!::mkdtemp(dataTemplate)) {
    std::perror("startup_bench: mkdtemp");
    return 1;
  }
  const std::string dataDir = dataTemplate;
  const std::vector<std::string> nerovoArgs{NRO_NEROVO,          "run", bundle, "--data-dir", dataDir, "--size", size,
                                            "--exit-after-load", "30"};
  const std::string page = "file://" + std::filesystem::absolute(bundle + "/www/index.html").string();
  std::vector<std::string> floorArgs{NRO_STARTUP_FLOOR, page, "--size", size};
  const std::string nerovoReady = "nerovo startup: deviceready at ";
  std::string floorReady = "startup_floor: ready at ";
  const char* floorName = "floor";
  if (!baseline.empty()) {
    floorArgs = nerovoArgs;
    floorArgs[0] = baseline;
    floorReady = nerovoReady;
    floorName = "baseline";
  }

  std::printf("startup_bench: %d pairs of `nerovo run %s --exit-after-load` and %s, window %s\n", pairs, bundle.c_str(),
              baseline.empty() ? "startup_floor" : baseline.c_str(), size.c_str());
  // Warm-up: the container is made and the caches are filled once, outside the figures.
  for (const auto& [args, ready] : {std::pair{nerovoArgs, nerovoReady}, std::pair{floorArgs, floorReady}}) {
    Run warm = launch(args, ready);
    if (!warm.ok) {
      std::fprintf(stderr, "startup_bench: %s failed:\n%s", args[0].c_str(), warm.output.c_str());
      return 1;
    }
  }
  std::vector<Run> nerovo, floor;
  for (int i = 0; i < pairs; ++i) {
    bool nerovoFirst = i % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      bool isNerovo = (k == 0) == nerovoFirst;
      Run run = isNerovo ? launch(nerovoArgs, nerovoReady) : launch(floorArgs, floorReady);
      if (!run.ok) {
        std::fprintf(stderr, "startup_bench: a run failed:\n%s", run.output.c_str());
        return 1;
      }
      (isNerovo ? nerovo : floor).push_back(std::move(run));
    }
    const Run& n = nerovo.back();
    const Run& f = floor.back();
    std::printf(
        "  pair %2d: ready %6.1f / %6.1f ms  exit %6.1f / %6.1f ms  CPU %5.3f / %5.3f s  memory %6.1f / %6.1f MiB\n",
        i + 1, n.readyMs, f.readyMs, n.exitMs, f.exitMs, n.cpuSeconds, f.cpuSeconds, n.peakMiB, f.peakMiB);
    std::fflush(stdout);
  }
  auto column = [](const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> values;
    for (const auto& r : runs) values.push_back(r.*field);
    return values;
  };
  std::printf("medians (nerovo / %s, %d pairs):\n", floorName, pairs);
  printRow("exec -> ready", column(nerovo, &Run::readyMs), column(floor, &Run::readyMs), "ms");
  printRow("exec -> exit", column(nerovo, &Run::exitMs), column(floor, &Run::exitMs), "ms");
  printRow("CPU, all processes", column(nerovo, &Run::cpuSeconds), column(floor, &Run::cpuSeconds), "s");
  printRow("summed peak memory", column(nerovo, &Run::peakMiB), column(floor, &Run::peakMiB), "MiB");

  // The phases in the order the first run printed them; each one's median moment.
  auto timeline = [](const char* title, const std::vector<Run>& runs) {
    std::printf("%s start-up timeline (median ms since exec; ms since the phase before):\n", title);
    std::vector<std::string> order;
    for (const auto& [phase, ms] : runs.front().phases) {
      if (std::find(order.begin(), order.end(), phase) == order.end()) order.push_back(phase);
    }
    double before = 0;
    for (const auto& phase : order) {
      std::vector<double> moments;
      for (const auto& run : runs) {
        for (const auto& [name, ms] : run.phases) {
          if (name == phase) {
            moments.push_back(ms);
            break;
          }
        }
      }
      double median = percentile(moments, 0.5);
      std::printf("  %-28s %8.1f  %+8.1f\n", phase.c_str(), median, median - before);
      before = median;
    }
  };
  timeline("nerovo", nerovo);
  timeline(floorName, floor);
  std::filesystem::remove_all(dataDir);
  return 0;
}
