/*
 * Builds a fresh host environment for each test. It copies the application, the alert presenter
 * and the plug-in classes from the enclosing environment and makes the new one current. It then
 * creates a temporary bundle with an Info.plist, a data container, a headless web-view factory, a
 * headless pasteboard and fixed system facts; the destructor undoes the scope, the facts and the
 * folder. Helpers run a program, turn the main loop, and find or hold loopback ports.
 */
#include "platform/testsupport/test_environment.h"

#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/headless/headless_pasteboard.h"
#include "platform/main_queue.h"
#include "platform/plist_file.h"
#include "platform/system_info.h"

namespace fs = std::filesystem;

NROTestSandbox::NROTestSandbox(nlohmann::json info) {
  NROMainQueue::main();  // the test's thread is the main thread
  auto environment = std::make_shared<NROHostEnvironment>();
  auto enclosing = NROHostEnvironment::current();
  environment->setApplication(enclosing->application());
  environment->setAlertPresenter(enclosing->alertPresenter());
  environment->setPluginClasses(enclosing->pluginClasses());
  // The scope must exist before reloadBundle below, which installs the bundle through it.
  scope_ = std::make_unique<NROScopedHostEnvironment>(environment);
  std::string tmpl = (fs::temp_directory_path() / "nerovo-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, hence the writable buffer; if it fails, root_ keeps the
  // unreplaced template.
  char* made = mkdtemp(tmpl.data());
  root_ = made ? made : tmpl;
  fs::create_directories(bundlePath());
  if (!info.contains("CFBundleIdentifier")) info["CFBundleIdentifier"] = "org.nerovo.test";
  if (!info.contains("CFBundleVersion")) info["CFBundleVersion"] = "1.0";
  // The Info.plist is written before reloadBundle opens the bundle, so the opened bundle sees the
  // identifier and version.
  NROWritePlistFileAtomically(bundlePath() + "/Info.plist", info);
  container_ = std::make_shared<NROContainer>(dataPath());
  environment->setContainer(container_);
  reloadBundle();
  factory_ = std::make_shared<NROHeadlessWebViewFactory>();
  environment->setWebViewFactory(factory_);
  pasteboard_ = std::make_shared<NROHeadlessPasteboard>();
  environment->setPasteboard(pasteboard_);
  // Until the destructor clears them, NROSystemInfo::facts() returns these values rather than the
  // machine's.
  NROSystemInfo::setFixedFacts(NROSystemFacts{"Nerovo Test", "TestModel", "Linux", "12", "en_US"});
}

NROTestSandbox::~NROTestSandbox() {
  // The previous environment comes back first; the error_code overload keeps a failed removal from
  // throwing in the destructor.
  scope_.reset();
  NROSystemInfo::setFixedFacts(std::nullopt);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string NROTestSandbox::writeFile(const std::string& path, const std::string& content) const {
  // A path starting with "/" is used as it is; "a/b" becomes root_/a/b.
  fs::path p = path.starts_with("/") ? fs::path(path) : fs::path(root_) / path;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p.string();
}

std::string NROTestSandbox::writeBundleFile(const std::string& relative, const std::string& content) const {
  return writeFile(bundlePath() + "/" + relative, content);
}

std::shared_ptr<NROBundle> NROTestSandbox::reloadBundle() {
  bundle_ = NROBundle::open(bundlePath());
  (*scope_)->setBundle(bundle_);
  return bundle_;
}

NROTestProgramRun NROTestRunProgram(const std::vector<std::string>& arguments) {
  std::vector<gchar*> argv;
  // GLib's signature takes non-const strings, hence the cast; the vector ends with the null that
  // argv requires.
  for (const auto& a : arguments) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait = 0;
  NROTestProgramRun run;
  if (g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &wait, nullptr)) {
    // Death by a signal gives -1; a program that never started leaves the default -1 and empty
    // outputs.
    run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    run.out = out ? out : "";
    run.err = err ? err : "";
  }
  g_free(out);
  g_free(err);
  return run;
}

bool NROTestRunUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return NROMainQueue::main().runUntil(condition, timeout);
}

void NROTestSpin(std::chrono::milliseconds time) {
  // The condition never holds, so the loop turns for the whole time.
  NROMainQueue::main().runUntil([] { return false; }, time);
}

namespace {
sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}
}  // namespace

NROTestPortHolder::NROTestPortHolder(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(port);
  // holding_ is true only when both bind and listen succeed.
  holding_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
}

NROTestPortHolder::~NROTestPortHolder() {
  if (fd_ >= 0) ::close(fd_);
}

// Binding port 0 lets the kernel pick a port, which getsockname then reads; once the socket
// closes, another process may take the port before the caller binds it.
int NROTestFreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}
