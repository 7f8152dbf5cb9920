// `nerovo run` as a desktop starts it, on a session bus of the test's own (CTest runs this
// program under dbus-run-session): an app runs once per bus, and a later launch hands its URLs
// to the running page and ends; runs that must have a process of their own get one; an app
// keeps its data in its own folder wherever its bundle lies, read-only or not.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/gtk/gobject_ptr.h"

// Last: Xlib defines macros (None, Bool, Status) that the headers above use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kIdentifier = "org.nerovo.e2e.openurl";
constexpr auto kPageTime = std::chrono::seconds(90);

// Each URL the page is asked to open, on the console (which `nerovo run` writes to stderr).
constexpr const char* kOpenURLPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Open URL</title></head><body>
<script src="nerovo.js"></script>
<script>function handleOpenURL(url) { console.log('opened ' + url); }</script>
</body></html>
)";

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A temporary folder, removed (made writable again first) at the end.
class Scratch {
 public:
  Scratch() {
    GError* error = nullptr;
    char* made = g_dir_make_tmp("nerovo-single-XXXXXX", &error);
    EXPECT_TRUE(made) << (error ? error->message : "");
    if (error) g_error_free(error);
    root_ = made ? made : "";
    g_free(made);
  }
  ~Scratch() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// The open-URL test bundle with another page and, when given, another identifier.
fs::path makeBundle(const fs::path& folder, const std::string& page, const std::string& identifier = kIdentifier) {
  fs::create_directories(folder.parent_path());
  fs::copy(fs::path(NRO_SOURCE_DIR) / "tests/e2e/openurl.app", folder, fs::copy_options::recursive);
  writeText(folder / "www/index.html", page);
  for (const char* file : {"Info.plist", "config.xml"}) {
    std::string text = readText(folder / file);
    for (size_t at = text.find(kIdentifier); at != std::string::npos; at = text.find(kIdentifier, at + 1))
      text.replace(at, std::string(kIdentifier).size(), identifier);
    writeText(folder / file, text);
  }
  return folder;
}

// The environment of a child: the test's own, with changes (a value of nothing unsets).
using Environment = std::map<std::string, std::optional<std::string>>;

GObjectPtr<GSubprocessLauncher> launcher(const Environment& environment, GSubprocessFlags flags) {
  auto made = GObjectPtr<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(flags));
  for (const auto& [name, value] : environment) {
    if (value) {
      g_subprocess_launcher_setenv(made.get(), name.c_str(), value->c_str(), TRUE);
    } else {
      g_subprocess_launcher_unsetenv(made.get(), name.c_str());
    }
  }
  return made;
}

std::vector<const char*> argv(const std::vector<std::string>& arguments) {
  std::vector<const char*> list;
  for (const auto& a : arguments) list.push_back(a.c_str());
  list.push_back(nullptr);
  return list;
}

// `nerovo run` with the arguments.
std::vector<std::string> nerovoRun(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {NRO_NEROVO_BINARY, "run"});
  return arguments;
}

// A program (the first argument, found on PATH) to its end: its status and its stderr.
struct Finished {
  int status = -1;
  std::string err;
};
Finished runToEnd(const std::vector<std::string>& arguments, const Environment& environment) {
  auto made = launcher(
      environment, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  GError* error = nullptr;
  auto list = argv(arguments);
  auto process = GObjectPtr<GSubprocess>::adopt(g_subprocess_launcher_spawnv(made.get(), list.data(), &error));
  Finished finished;
  char* err = nullptr;
  if (!process || !g_subprocess_communicate_utf8(process.get(), nullptr, nullptr, nullptr, &err, &error)) {
    ADD_FAILURE() << (error ? error->message : "no process");
    if (error) g_error_free(error);
    return finished;
  }
  finished.err = err ? err : "";
  g_free(err);
  if (g_subprocess_get_if_exited(process.get())) finished.status = g_subprocess_get_exit_status(process.get());
  return finished;
}

// A program that runs on while the test goes on; its stderr goes to a file. Ended at the
// end of the test.
class Running {
 public:
  Running(const std::vector<std::string>& arguments, const Environment& environment, fs::path log)
      : log_(std::move(log)) {
    auto made = launcher(environment, G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    g_subprocess_launcher_set_stderr_file_path(made.get(), log_.c_str());
    GError* error = nullptr;
    auto list = argv(arguments);
    process_ = GObjectPtr<GSubprocess>::adopt(g_subprocess_launcher_spawnv(made.get(), list.data(), &error));
    EXPECT_TRUE(process_) << (error ? error->message : "");
    if (error) g_error_free(error);
  }
  ~Running() {
    if (!process_) return;
    g_subprocess_send_signal(process_.get(), SIGTERM);
    g_subprocess_wait(process_.get(), nullptr, nullptr);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  std::string log() const { return readText(log_); }
  // Waits until the log holds the text (true), the process ends or the time passes.
  bool waitFor(const std::string& text, std::chrono::seconds limit = kPageTime) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (log().find(text) != std::string::npos) return true;
      if (!alive()) return log().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool alive() const { return process_ && g_subprocess_get_identifier(process_.get()) != nullptr; }
  std::string pid() const { return process_ ? g_subprocess_get_identifier(process_.get()) : ""; }

 private:
  fs::path log_;
  GObjectPtr<GSubprocess> process_;
};

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The processes whose command line names the bundle folder.
std::vector<std::string> processesOf(const fs::path& bundle) {
  std::vector<std::string> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = readText(entry.path() / "cmdline");
    if (cmdline.find(std::string(1, '\0') + bundle.string() + '\0') != std::string::npos) pids.push_back(name);
  }
  return pids;
}

// The WM_CLASS (instance and class) of each top-level window on the display.
std::vector<std::pair<std::string, std::string>> windowClasses() {
  std::vector<std::pair<std::string, std::string>> classes;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return classes;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) {
      XClassHint hint{};
      if (XGetClassHint(display, children[i], &hint)) {
        classes.emplace_back(hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
    }
    XFree(children);
  }
  XCloseDisplay(display);
  return classes;
}

class SingleInstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run under dbus-run-session";
  }
  Scratch scratch;
  // The app's data goes to the per-user folder, here inside the scratch folder.
  Environment environment{{"XDG_DATA_HOME", (scratch.root() / "data").string()}};
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsURLsToTheRunningPageAndEnds) {
  fs::path bundle = makeBundle(scratch.root() / "app/openurl.app", kOpenURLPage);
  Running first(nerovoRun({bundle.string(), "--size", "400x300", "--open-url", "nerovo-e2e://first"}), environment,
                scratch.root() / "first.log");
  ASSERT_TRUE(first.waitFor("nerovo run: the page is ready")) << first.log();
  // A first launch's --open-url reaches the page as before.
  ASSERT_TRUE(first.waitFor("[page] log: opened nerovo-e2e://first")) << first.log();
  // The window's class is the identifier, which the desktop entry's StartupWMClass names.
  auto classes = windowClasses();
  EXPECT_NE(
      std::find(classes.begin(), classes.end(), std::make_pair(std::string(kIdentifier), std::string(kIdentifier))),
      classes.end());

  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // after the bundle
    std::vector<std::string> opened;     // what the first page must hear, in order
  } cases[] = {
      {"a URL after the bundle, as the desktop entry passes it", {"nerovo-e2e://second"}, {"nerovo-e2e://second"}},
      {"--open-url", {"--open-url", "nerovo-e2e://third"}, {"nerovo-e2e://third"}},
      {"the URL's text as it was given",
       {"nerovo-e2e://open/item?id=7&q=\"x\"#part"},
       {"nerovo-e2e://open/item?id=7&q=\"x\"#part"}},
      {"several URLs, in order",
       {"nerovo-e2e://one", "--open-url", "nerovo-e2e://two"},
       {"nerovo-e2e://one", "nerovo-e2e://two"}},
      {"no URL: only the window comes forward", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments{bundle.string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Finished later = runToEnd(nerovoRun(arguments), environment);
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_NE(later.err.find("nerovo run: org.nerovo.e2e.openurl is running already"), std::string::npos) << later.err;
    // It ended without a page of its own.
    EXPECT_EQ(later.err.find("[page]"), std::string::npos) << later.err;
    for (const auto& url : c.opened) ASSERT_TRUE(first.waitFor("[page] log: opened " + url + " (")) << first.log();
    std::string log = first.log();
    for (size_t i = 1; i < c.opened.size(); ++i)
      EXPECT_LT(log.find("opened " + c.opened[i - 1] + " ("), log.find("opened " + c.opened[i] + " (")) << log;
  }
  // The desktop's own request to open a URL with the app of an id reaches the page too.
  Finished launched = runToEnd({"gapplication", "launch", kIdentifier, "nerovo-e2e://launched?by=id"}, environment);
  EXPECT_EQ(launched.status, 0) << launched.err;
  EXPECT_TRUE(first.waitFor("[page] log: opened nerovo-e2e://launched?by=id (")) << first.log();

  // One process of the app, the first; it heard each URL once.
  EXPECT_EQ(processesOf(bundle), std::vector<std::string>{first.pid()});
  EXPECT_TRUE(first.alive());
  EXPECT_EQ(count(first.log(), "opened nerovo-e2e://second ("), 1u) << first.log();
}

TEST_F(SingleInstanceTest, RunsThatNeedAProcessOfTheirOwnGetOne) {
  fs::path bundle = makeBundle(scratch.root() / "app/openurl.app", kOpenURLPage);
  Running first(nerovoRun({bundle.string(), "--size", "400x300"}), environment, scratch.root() / "first.log");
  ASSERT_TRUE(first.waitFor("nerovo run: the page is ready")) << first.log();

  Environment noBus = environment;
  noBus["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
  noBus["XDG_RUNTIME_DIR"] = std::nullopt;
  fs::path other = makeBundle(scratch.root() / "app/other.app", kOpenURLPage, "org.nerovo.e2e.other");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const Environment& environment;
    const char* aloneLine;  // the one line that says why it runs alone, if it says one
  } cases[] = {
      {"another app", {other.string()}, environment, nullptr},
      {"a data folder of its own",
       {bundle.string(), "--data-dir", (scratch.root() / "elsewhere").string()},
       environment,
       nullptr},
      {"no session bus",
       {bundle.string()},
       noBus,
       "nerovo run: no session bus; this app runs alone, and launching it again starts another instance"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--size", "400x300", "--open-url", "nerovo-e2e://beside"});
    Running beside(nerovoRun(arguments), c.environment, scratch.root() / ("beside" + std::to_string(++n) + ".log"));
    EXPECT_TRUE(beside.waitFor("[page] log: opened nerovo-e2e://beside")) << beside.log();
    EXPECT_TRUE(beside.alive());
    if (c.aloneLine) {
      EXPECT_EQ(count(beside.log(), c.aloneLine), 1u) << beside.log();
    }
  }
  // A tool's run loads its own page and ends with its own status.
  Finished loaded = runToEnd(
      nerovoRun({bundle.string(), "--size", "400x300", "--exit-after-load", "60", "nerovo-e2e://tool"}), environment);
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_NE(loaded.err.find("nerovo run: the page is ready"), std::string::npos) << loaded.err;
  EXPECT_EQ(first.log().find("nerovo-e2e://beside"), std::string::npos) << first.log();
  EXPECT_EQ(first.log().find("nerovo-e2e://tool"), std::string::npos) << first.log();
}

// Counts its runs in a file of its Documents folder, and holds `--exit-after-load` back until
// the count is written.
constexpr const char* kCountingPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Runs</title></head><body data-done="false">
<script src="nerovo.js"></script>
<script src="plugins/file.js"></script>
<script>
document.addEventListener('deviceready', async function () {
  var file = nerovo.require('nerovo/plugins/file');
  var documents = await file.requestFileSystem(1, 0);
  var url = file.url(documents.name, '/runs.txt');
  var before = '';
  try { before = await file.readAsText(url); } catch (e) {}
  await file.write(url, before + 'x', 0);
  console.log('runs before ' + before.length);
  document.body.dataset.done = 'true';
});
</script>
</body></html>
)";

// Every path beneath the folder with its size and time of change.
std::map<std::string, std::string> listing(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    lstat(entry.path().c_str(), &info);
    entries[entry.path().string()] = std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                                     std::to_string(info.st_mtim.tv_nsec);
  }
  return entries;
}

TEST_F(SingleInstanceTest, AnInstalledReadOnlyBundleKeepsItsDataInTheAppsFolder) {
  auto withFiles = [](const fs::path& folder) {
    fs::path bundle = makeBundle(folder, kCountingPage);
    std::string config = readText(bundle / "config.xml");
    config.replace(config.rfind("</widget>"), 9,
                   "<feature name=\"File\"><param name=\"ios-package\" value=\"NROFile\" /></feature></widget>");
    writeText(bundle / "config.xml", config);
    return bundle;
  };
  fs::path developed = withFiles(scratch.root() / "home/openurl.app");
  fs::path installed = withFiles(scratch.root() / "usr/share" / kIdentifier);
  // As the package installs it: nobody may write there (root may all the same, so the test
  // also compares what is there before and after).
  constexpr auto kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  for (const auto& entry : fs::recursive_directory_iterator(installed))
    fs::permissions(entry.path(), kWrite, fs::perm_options::remove);
  fs::permissions(installed, kWrite, fs::perm_options::remove);
  auto before = listing(installed);

  struct Case {
    const char* name;
    const fs::path& bundle;
    const char* line;
  } cases[] = {
      {"the bundle where its author works on it", developed, "[page] log: runs before 0 ("},
      {"the installed, read-only copy", installed, "[page] log: runs before 1 ("},
      {"the installed copy again", installed, "[page] log: runs before 2 ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Finished run =
        runToEnd(nerovoRun({c.bundle.string(), "--size", "400x300", "--exit-after-load", "60"}), environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
  }
  EXPECT_EQ(readText(scratch.root() / "data/nerovo" / kIdentifier / "Documents/runs.txt"), "xxx");
  EXPECT_EQ(listing(installed), before);
}

}  // namespace
