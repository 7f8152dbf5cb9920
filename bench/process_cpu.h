// CPU time of processes, read from /proc: what a round trip costs the UI process and the
// web process, which is steadier than its latency on a shared or busy machine.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// User plus system CPU seconds of a process, all its threads; 0 when it is gone.
inline double NROProcessCPUSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stoull(field);  // utime, stime
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The pids of this process's children whose name starts with prefix.
inline std::vector<int> NROChildProcesses(const std::string& prefix) {
  std::vector<int> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = ::readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && text.compare(open + 1, prefix.size(), prefix) == 0) pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}

// CPU spent by this process and by its web processes between start() and stop().
class NROCPUMeter {
 public:
  void start() {
    webPids_ = NROChildProcesses("WebKitWebProces");
    ui_ = NROProcessCPUSeconds(::getpid());
    web_ = webCPU();
  }
  void stop() {
    ui_ = NROProcessCPUSeconds(::getpid()) - ui_;
    web_ = webCPU() - web_;
  }
  double uiSeconds() const { return ui_; }
  double webSeconds() const { return web_; }

 private:
  double webCPU() const {
    double total = 0;
    for (int pid : webPids_) total += NROProcessCPUSeconds(pid);
    return total;
  }
  std::vector<int> webPids_;
  double ui_ = 0, web_ = 0;
};
