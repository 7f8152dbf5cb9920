// Test support: a fresh temporary container and bundle per test in a host environment of
// its own, current while the sandbox lives; the previous environment comes back and the
// folder is removed afterwards.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/bundle.h"
#include "platform/container.h"
#include "platform/headless/headless_web_view.h"
#include "platform/host_environment.h"
#include "platform/user_defaults.h"

class NROHeadlessPasteboard;

class NROTestSandbox {
 public:
  // Creates <tmp>/bundle.app with an Info.plist of the given dictionary (identifier
  // "org.nerovo.test" and version "1.0" unless given) and <tmp>/data as the container, and
  // makes current an environment with them and a headless web-view factory. The
  // application, the alert presenter and the plug-in classes are those of the enclosing
  // environment until the test sets its own.
  explicit NROTestSandbox(nlohmann::json info = nlohmann::json::object());
  ~NROTestSandbox();
  NROTestSandbox(const NROTestSandbox&) = delete;
  NROTestSandbox& operator=(const NROTestSandbox&) = delete;

  const std::string& root() const { return root_; }
  std::string bundlePath() const { return root_ + "/bundle.app"; }
  std::string dataPath() const { return root_ + "/data"; }
  // Writes a file relative to the bundle folder, creating folders; returns its path.
  std::string writeBundleFile(const std::string& relative, const std::string& content) const;
  // Writes a file at an absolute or sandbox-relative path.
  std::string writeFile(const std::string& path, const std::string& content) const;
  // Reopens the bundle (after writing files into it) and installs it as the main bundle.
  std::shared_ptr<NROBundle> reloadBundle();

  std::shared_ptr<NROBundle> bundle() const { return bundle_; }
  std::shared_ptr<NROContainer> container() const { return container_; }
  std::shared_ptr<NROHeadlessWebViewFactory> webViewFactory() const { return factory_; }
  // A fresh in-memory general pasteboard, the environment's.
  std::shared_ptr<NROHeadlessPasteboard> pasteboard() const { return pasteboard_; }
  // The sandbox's environment, to install an application or a presenter in it.
  NROHostEnvironment& environment() const { return **scope_; }

 private:
  std::unique_ptr<NROScopedHostEnvironment> scope_;
  std::string root_;
  std::shared_ptr<NROBundle> bundle_;
  std::shared_ptr<NROContainer> container_;
  std::shared_ptr<NROHeadlessWebViewFactory> factory_;
  std::shared_ptr<NROHeadlessPasteboard> pasteboard_;
};

// A program run to its end from an argument vector (no shell; the first element is found on
// PATH when it has no slash). status is its exit status, or -1 when it did not start or was
// killed by a signal; out and err are what it wrote.
struct NROTestProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};
NROTestProgramRun NROTestRunProgram(const std::vector<std::string>& arguments);

// Turns the main loop until the condition holds or the time passes (true: it held).
bool NROTestRunUntil(const std::function<bool()>& condition,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
// A TCP port on 127.0.0.1 that was free a moment ago (the system's choice).
int NROTestFreePort();
// Listens on 127.0.0.1:port while it lives, so that nobody else can bind the port.
class NROTestPortHolder {
 public:
  explicit NROTestPortHolder(int port);
  ~NROTestPortHolder();
  NROTestPortHolder(const NROTestPortHolder&) = delete;
  NROTestPortHolder& operator=(const NROTestPortHolder&) = delete;
  bool holding() const { return holding_; }

 private:
  int fd_ = -1;
  bool holding_ = false;
};
// Turns the main loop for the given time.
void NROTestSpin(std::chrono::milliseconds time);
