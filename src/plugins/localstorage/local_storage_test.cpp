/*
 * Exercises the localstorage plug-in in a throwaway sandboxed container, building every file state
 * it needs with chosen contents and modification times. The fixture makes a sandbox, a headless
 * application and a fake host, registers the plug-in class and takes the instance back from the
 * host. Each table case calls start again, so it sees fresh defaults, folders and plug-in state.
 * Actions go through the host's command queue, and replies are read only after the main queue is
 * drained. Static functions (item lists, newer-than checks, the start-up repair) are called
 * directly on sandboxes of their own.
 */
#include "plugins/localstorage/local_storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridge/plugin_registry.h"
#include "bridge/testing/fake_host.h"
#include "bridge/testing/plugin_replies.h"
#include "platform/ascii.h"
#include "platform/headless/headless_application.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/plist_file.h"
#include "platform/testsupport/test_environment.h"
#include "plugins/testing/plugin_call.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Two fixed modification times in seconds; a file given kNew is newer than one given kOld, which
// is all the newer-than checks need.
constexpr int64_t kOld = 1'000'000'000;
constexpr int64_t kNew = 1'700'000'000;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets access and modification time alike, on the path itself rather than a link's target; failure
// is not checked.
void setTime(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The time is set after writing, since the write itself would move the modification time to now.
void put(const std::string& path, const std::string& content, int64_t seconds) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  setTime(path, seconds);
}

// A path that exists but can never be copied (not a file or folder).
void putFifo(const std::string& path, int64_t seconds) {
  // The parent folders are made first because mkfifo does not create them; the time is set
  // afterwards, as for regular files.
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  setTime(path, seconds);
}

// Holds one plug-in per call of start; the members are released in the order plugin, host,
// sandbox, so the plug-in goes before the host and container it uses.
class LocalStorageTest : public ::testing::Test {
 public:
  // Every test starts in "local" mode unless it calls start itself.
  void SetUp() override { start("local"); }
  void TearDown() override {
    plugin.reset();
    host.reset();
    sandbox.reset();
  }
  // info becomes the bundle's information dictionary (the exits-on-suspend case passes
  // UIApplicationExitsOnSuspend through it). The backup setting is stored before
  // getCommandInstance, because pluginInitialize reads "backupwebstorage" to decide how the
  // Backups folder is marked.
  void start(const std::string& backupMode, json info = json::object()) {
    plugin.reset();
    host.reset();
    sandbox.reset();
    sandbox = std::make_unique<NROTestSandbox>(std::move(info));
    app = std::make_shared<NROHeadlessApplication>();
    sandbox->environment().setApplication(app);
    NROPluginRegistry::shared().registerClass<NROLocalStorage>("NROLocalStorage");
    host = NROFakeHost::make({{"localstorage", "NROLocalStorage"}});
    host->settings()->setNerovoSetting(backupMode, "backupwebstorage");
    plugin = std::static_pointer_cast<NROLocalStorage>(host->getCommandInstance("localstorage"));
  }
  // caches() and backups() are the two sides of the plug-in's items: live files in Library/Caches,
  // copies in Documents/Backups.
  std::string library() const { return sandbox->container()->libraryPath(); }
  std::string caches() const { return library() + "/Caches"; }
  std::string backups() const { return sandbox->container()->documentsPath() + "/Backups"; }
  // Drains the main queue first so that results sent from there are present, then clears the
  // evaluated scripts so the next call sees only new replies.
  std::vector<NROPluginReply> replies() {
    NROMainQueue::main().drain();
    auto all = NROPluginReplies(host->view());
    host->view().clearEvaluatedScripts();
    return all;
  }

  std::unique_ptr<NROTestSandbox> sandbox;
  std::shared_ptr<NROHeadlessApplication> app;
  std::shared_ptr<NROFakeHost> host;
  std::shared_ptr<NROLocalStorage> plugin;
};

}  // namespace

// Each nests flag inserts WebKit/LocalStorage on its side, and rename swaps the backup names for
// the appdata names; the three items keep their order and labels in every case.
TEST(BackupInfoTest, BackupSetsNameTheirItemsByFlags) {
  struct Case {
    bool targetNests, backupNests, rename;
    std::vector<std::pair<std::string, std::string>> paths;  // original, backup per item
  };
  const Case cases[] = {
      {false,
       false,
       true,
       {{"T/file__0.localstorage", "B/localstorage.appdata.db"},
        {"T/Databases.db", "B/websqlmain.appdata.db"},
        {"T/file__0", "B/websqldbs.appdata.db"}}},
      {true,
       false,
       false,
       {{"T/WebKit/LocalStorage/file__0.localstorage", "B/file__0.localstorage"},
        {"T/WebKit/LocalStorage/Databases.db", "B/Databases.db"},
        {"T/WebKit/LocalStorage/file__0", "B/file__0"}}},
      {false,
       true,
       false,
       {{"T/file__0.localstorage", "B/WebKit/LocalStorage/file__0.localstorage"},
        {"T/Databases.db", "B/WebKit/LocalStorage/Databases.db"},
        {"T/file__0", "B/WebKit/LocalStorage/file__0"}}},
  };
  const char* labels[] = {"localStorage database", "websql main database", "websql databases"};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.targetNests << c.backupNests << c.rename);
    // "T" and "B" are relative and never touched on disk: only the paths are built.
    auto items = NROLocalStorage::createBackupInfoWithTargetDir("T", "B", c.targetNests, c.backupNests, c.rename);
    ASSERT_EQ(items.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(items[i], (NROBackupInfo{c.paths[i].first, c.paths[i].second, labels[i]}));
    }
  }
}

// a counts as newer only when it exists and is later than b, or, for folders, when some entry of a
// is later than its match in b or missing there; a folder against a file is not newer.
TEST(BackupInfoTest, NewerItemComparesFilesAndEveryEntryOfFolders) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> files;  // relative to the sandbox, with times
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {
      {"neither exists", {}, "a", "b", false},
      {"only b exists", {{"b", kOld}}, "a", "b", false},
      {"only a exists", {{"a", kOld}}, "a", "b", true},
      {"a later", {{"a", kNew}, {"b", kOld}}, "a", "b", true},
      {"a earlier", {{"a", kOld}, {"b", kNew}}, "a", "b", false},
      {"same time", {{"a", kOld}, {"b", kOld}}, "a", "b", false},
      {"one nested file newer", {{"A/x", kOld}, {"A/d/y", kNew}, {"B/x", kOld}, {"B/d/y", kOld}}, "A", "B", true},
      {"nested file missing in b", {{"A/x", kOld}, {"A/z", kOld}, {"B/x", kOld}}, "A", "B", true},
      {"all nested files older", {{"A/x", kOld}, {"B/x", kNew}}, "A", "B", false},
      {"folder against file", {{"A/x", kOld}, {"B", kNew}}, "A", "B", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NROTestSandbox sandbox;
    // Each case gets a fresh sandbox, so files from one case cannot change the next.
    const std::string root = sandbox.root() + "/t/";
    fs::create_directories(root);
    for (const auto& [path, time] : c.files) put(root + path, "x", time);
    // Folders take the time of their oldest content so that only files decide.
    for (const char* dir : {"A/d", "B/d", "A", "B"})
      if (fs::is_directory(root + dir)) setTime(root + dir, kOld);
    EXPECT_EQ(NROBackupInfo::itemIsNewerThanItem(root + c.a, root + c.b), c.newer);
  }
}

// Each case names an action, the files it arranges, the replies expected on callback "cb", and
// paths under the container with their expected content, where an empty content means the path
// must be absent.
TEST_F(LocalStorageTest, BackupAndRestoreReportEachCopiedItem) {
  struct Case {
    const char* name;
    const char* action;
    std::function<void(LocalStorageTest&)> arrange;
    std::vector<NROPluginReply> replies;
    std::vector<std::pair<std::string, std::string>> contents;  // path under the container, content
  };
  const Case cases[] = {
      {"nothing stored", "backup", [](LocalStorageTest&) {}, {}, {}},
      {"nothing backed up", "restore", [](LocalStorageTest&) {}, {}, {}},
      {"live localStorage newer than its backup",
       "backup",
       [](LocalStorageTest& t) {
         // Live kNew against backup kOld: the backup is replaced by "live" and a single OK reply
         // is sent.
         put(t.caches() + "/file__0.localstorage", "live", kNew);
         put(t.backups() + "/localstorage.appdata.db", "backup", kOld);
       },
       {{"cb", NROResultStatus::OK, "Backed up: localStorage database", false}},
       {{"Documents/Backups/localstorage.appdata.db", "live"}}},
      {"purged live copy",
       "restore",
       [](LocalStorageTest& t) { put(t.backups() + "/localstorage.appdata.db", "backup", kOld); },
       {{"cb", NROResultStatus::OK, "Restored: localStorage database", false}},
       {{"Library/Caches/file__0.localstorage", "backup"}}},
      {"backup of the Web SQL folder newer than the live one",
       "restore",
       [](LocalStorageTest& t) {
         // The backup folder holds only a.db, so after the restore stale.db is gone: the live
         // folder is replaced as a whole, not merged.
         put(t.caches() + "/file__0/a.db", "live a", kOld);
         put(t.caches() + "/file__0/stale.db", "live stale", kOld);
         put(t.backups() + "/websqldbs.appdata.db/a.db", "backup a", kNew);
       },
       {{"cb", NROResultStatus::OK, "Restored: websql databases", false}},
       {{"Library/Caches/file__0/a.db", "backup a"}, {"Library/Caches/file__0/stale.db", ""}}},
      {"each item judged alone",
       "backup",
       [](LocalStorageTest& t) {
         // A fifo cannot be copied: its item fails with "Invalid argument", yet the next item is
         // still copied and reported.
         putFifo(t.caches() + "/file__0.localstorage", kNew);
         put(t.caches() + "/Databases.db", "main", kNew);
       },
       {{"cb", NROResultStatus::ERROR, "Error in NROLocalStorage (localStorage database) backup: Invalid argument",
         false},
        {"cb", NROResultStatus::OK, "Backed up: websql main database", false}},
       {{"Documents/Backups/websqlmain.appdata.db", "main"}}},
      {"failed restore",
       "restore",
       [](LocalStorageTest& t) {
         // The failed restore leaves the older live file as it was.
         put(t.caches() + "/Databases.db", "live", kOld);
         putFifo(t.backups() + "/websqlmain.appdata.db", kNew);
       },
       {{"cb", NROResultStatus::ERROR, "Error in NROLocalStorage (websql main database) restore: Invalid argument",
         false}},
       {{"Library/Caches/Databases.db", "live"}}},
  };
  // start runs again per case, so the setup made by SetUp is replaced before the first case too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start("local");
    c.arrange(*this);
    NROLogCapture log(false);
    // The callback id "cb" makes backup report each item; without one it would stay silent.
    host->queue()->execute(NROInvokedUrlCommand(json::array(), "cb", "localstorage", c.action));
    EXPECT_EQ(replies(), c.replies);
    // report logs every message it sends, so each expected reply also appears in the log.
    for (const auto& reply : c.replies) EXPECT_TRUE(log.contains(reply.message.get<std::string>()));
    for (const auto& [path, content] : c.contents) {
      const std::string full = sandbox->container()->root() + "/" + path;
      if (content.empty())
        EXPECT_FALSE(fs::exists(full)) << path;
      else
        EXPECT_EQ(slurp(full), content) << path;
    }
    // Times travel with the copies: the same action right after has nothing to do, and
    // the other direction neither.
    if (!c.replies.empty() && c.replies.back().status == NROResultStatus::OK && c.replies.size() == 1) {
      // Only for single OK cases: since modification times travel with the copy, neither side is
      // newer afterwards, so a backup and then a restore send no replies at all.
      host->queue()->execute(NROInvokedUrlCommand(json::array(), "cb", "localstorage", "backup"));
      host->queue()->execute(NROInvokedUrlCommand(json::array(), "cb", "localstorage", "restore"));
      EXPECT_EQ(replies(), std::vector<NROPluginReply>{});
    }
  }
}

// backupWith(nullptr) copies without logging or sending, while a restore reports even without a
// command.
TEST_F(LocalStorageTest, WithoutACallbackBackupIsSilentAndRestoreStillReports) {
  put(caches() + "/file__0.localstorage", "live", kNew);
  NROLogCapture log(false);
  plugin->backupWith(nullptr);
  EXPECT_EQ(slurp(backups() + "/localstorage.appdata.db"), "live");
  EXPECT_FALSE(log.contains("Backed up"));

  fs::remove(caches() + "/file__0.localstorage");
  // A page load starting restores what the system purged.
  NRONotificationCenter::defaultCenter().post(kNROPluginResetNotification, host->view().shared_from_this().get());
  EXPECT_EQ(slurp(caches() + "/file__0.localstorage"), "live");
  EXPECT_TRUE(log.contains("Restored: localStorage database"));
}

// Exits-on-suspend and termination back up on the posting thread; multitasking backs up on the
// background queue; without multitasking leaving the foreground does nothing.
TEST_F(LocalStorageTest, LeavingTheForegroundBacksUpAndTerminationWaitsForIt) {
  struct Case {
    const char* name;
    json info;
    std::optional<bool> multitasking;
    std::string_view notification;
    bool backedUpAtOnce;
    bool backedUpEventually;
  };
  const Case cases[] = {
      {"multitasking", json::object(), true, kNROApplicationWillResignActiveNotification, false, true},
      {"exits on suspend",
       {{"UIApplicationExitsOnSuspend", true}},
       true,
       kNROApplicationWillResignActiveNotification,
       true,
       true},
      {"no multitasking", json::object(), false, kNROApplicationWillResignActiveNotification, false, false},
      {"termination", json::object(), false, kNROApplicationWillTerminateNotification, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start("local", c.info);
    // An empty optional is treated like false by the plug-in.
    app->setMultitaskingSupported(c.multitasking);
    // Big enough that a background copy is still running when the test looks.
    put(caches() + "/file__0.localstorage", std::string(1 << 20, 's'), kNew);
    const std::string copy = backups() + "/localstorage.appdata.db";
    // Posted with no object; the plug-in observes the resign notification from pluginInitialize.
    NRONotificationCenter::defaultCenter().post(c.notification);
    if (c.backedUpAtOnce) {
      // For the synchronous cases the full megabyte must already be there when post returns.
      EXPECT_EQ(fs::file_size(copy), 1u << 20);
    }
    // Waits up to ten seconds where a copy is expected, and one second where it must never appear.
    NROTestRunUntil([&] { return fs::exists(copy); }, std::chrono::seconds(c.backedUpEventually ? 10 : 1));
    EXPECT_EQ(fs::exists(copy), c.backedUpEventually);
    // A restore waits for a running backup instead of copying under it.
    plugin->restoreWith(nullptr);
    // Nothing is newer on the backup side, so the restore copies nothing and the live file keeps
    // its full size.
    EXPECT_EQ(fs::exists(copy), c.backedUpEventually);
    EXPECT_EQ(fs::file_size(caches() + "/file__0.localstorage"), 1u << 20);
  }
}

// The mark is the extended attribute "user.xdg.robots.backup": "false" in local mode, no value in
// cloud mode; a file system without user attributes skips the test.
TEST_F(LocalStorageTest, BackupFolderIsMarkedByTheBackupType) {
  for (const char* mode : {"local", "cloud"}) {
    SCOPED_TRACE(mode);
    start(mode);
    char buffer[16] = {};
    ssize_t n = ::getxattr(backups().c_str(), "user.xdg.robots.backup", buffer, sizeof buffer);
    if (n < 0 && errno == ENOTSUP) GTEST_SKIP() << "no user attributes here";
    // A failed read (n below zero) compares as an empty value.
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), std::string(mode) == "cloud" ? "" : "false");
  }
}

// A leading "C" in stored or expected values is replaced by the container root; a null expectation
// means no repair may happen.
TEST(LocalStorageFixupTest, StoredPathsOutsideTheContainerAreRepaired) {
  struct Case {
    const char* name;
    json stored;
    bool cachesExists;
    json expected;  // "C" stands for the container
  };
  // "C0/Library" becomes a sibling whose name only starts with the container's name: containment
  // is checked by whole path components, so it counts as outside.
  const Case cases[] = {
      {"inside", {{"WebDatabaseDirectory", "C/Library/Caches"}}, true, nullptr},
      {"another container",
       {{"WebDatabaseDirectory", "/old/app/Library/Caches"}},
       true,
       {{"WebDatabaseDirectory", "C/Library/Caches"}}},
      {"without Caches",
       {{"WebKitLocalStorageDatabasePathPreferenceKey", "/old/app"}},
       false,
       {{"WebKitLocalStorageDatabasePathPreferenceKey", "C/Library/WebKit"}}},
      {"sibling sharing a prefix",
       {{"WebDatabaseDirectory", "C0/Library"}},
       true,
       {{"WebDatabaseDirectory", "C/Library/Caches"}}},
      {"climbing out", {{"WebDatabaseDirectory", "C/../x"}}, true, {{"WebDatabaseDirectory", "C/Library/Caches"}}},
      {"not a path", {{"WebDatabaseDirectory", 7}}, true, {{"WebDatabaseDirectory", "C/Library/Caches"}}},
      {"neither key", {{"Other", "/x"}}, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NROTestSandbox sandbox;
    const std::string container = sandbox.container()->root();
    auto fill = [&](json value) {
      for (auto& [key, v] : value.items())
        if (v.is_string() && v.get<std::string>().starts_with("C")) v = container + v.get<std::string>().substr(1);
      return value;
    };
    // Without Caches the repair falls back to Library/WebKit, as the "without Caches" case
    // expects.
    if (c.cachesExists)
      sandbox.container()->cachesPath();
    else
      fs::remove_all(container + "/Library/Caches");
    auto defaults = NROUserDefaults::standard();
    const json stored = fill(c.stored);
    for (const auto& [key, value] : stored.items()) defaults->setObject(key, value);
    NROLogCapture log(false);
    NROLocalStorage::verifyAndFixDatabaseLocations();
    // The repair logs only when it changed something; "inside" and "neither key" return before
    // logging.
    EXPECT_EQ(log.contains("Fix applied for database locations?: YES"), !c.expected.is_null());
    if (c.expected.is_null()) continue;
    // The repair reaches the preferences file and the process's defaults alike.
    auto file = NROReadPlistFile(defaults->path());
    ASSERT_TRUE(file);
    const json expected = fill(c.expected);
    for (const auto& [key, value] : expected.items()) {
      EXPECT_EQ((*file)[key], value) << key;
      EXPECT_EQ(defaults->objectForKey(key), value) << key;
    }
  }
}

// Each file is written with its own name as content, so the expectations show which file ended up
// where; an empty expected content means the path is gone.
TEST(LocalStorageFixupTest, OldLocationsAreMovedBackAndRemovedOnlyAfterASuccessfulRestore) {
  struct Case {
    const char* name;
    const char* type;
    std::vector<std::pair<std::string, int64_t>> files;      // under Library ("L/") or Documents ("D/")
    std::vector<std::pair<std::string, std::string>> after;  // path, content ("" = absent)
    bool storeForBackup;
  };
  // "other" is not "cloud", so it takes the local branch and records false, like "local".
  const Case cases[] = {
      {"cloud: old backup newer",
       "cloud",
       {{"D/Backups/websqlmain.appdata.db", kNew}, {"L/WebKit/LocalStorage/Databases.db", kOld}},
       {{"L/WebKit/LocalStorage/Databases.db", "D/Backups/websqlmain.appdata.db"},
        {"D/Backups/websqlmain.appdata.db", ""}},
       true},
      {"cloud: old backup older",
       "cloud",
       {{"D/Backups/localstorage.appdata.db", kOld}, {"L/WebKit/LocalStorage/file__0.localstorage", kNew}},
       {{"L/WebKit/LocalStorage/file__0.localstorage", "L/WebKit/LocalStorage/file__0.localstorage"},
        {"D/Backups/localstorage.appdata.db", ""}},
       true},
      {"local: nested old copy",
       "local",
       {{"L/WebKit/LocalStorage/file__0.localstorage", kNew}},
       {{"L/Caches/file__0.localstorage", "L/WebKit/LocalStorage/file__0.localstorage"},
        {"L/WebKit/LocalStorage/file__0.localstorage", ""}},
       false},
      {"restore fails", "other", {{"L/WebKit/LocalStorage/Databases.db*", kNew}}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NROTestSandbox sandbox;
    auto path = [&](const std::string& p) {
      return (p[0] == 'L' ? sandbox.container()->libraryPath() : sandbox.container()->documentsPath()) + p.substr(1);
    };
    for (const auto& [p, time] : c.files) {
      // A trailing "*" makes the file a fifo, which no restore can copy.
      if (p.ends_with("*"))
        putFifo(path(p.substr(0, p.size() - 1)), time);
      else
        put(path(p), p, time);
    }
    NROLogCapture log(false);
    NROLocalStorage::fixupDatabaseLocationsWithBackupType(c.type);
    for (const auto& [p, content] : c.after) {
      if (content.empty())
        EXPECT_FALSE(fs::exists(path(p))) << p;
      else
        EXPECT_EQ(slurp(path(p)), content) << p;
    }
    EXPECT_EQ(NROUserDefaults::standard()->objectForKey("WebKitStoreWebDataForBackup"), json(c.storeForBackup));
    // With the restore failing, the old copy must survive and no removal may be logged.
    if (std::string(c.name) == "restore fails") {
      EXPECT_TRUE(fs::exists(path("L/WebKit/LocalStorage/Databases.db")));
      EXPECT_FALSE(log.contains("Removing old webstorage backup"));
    } else {
      EXPECT_TRUE(log.contains("Removing old webstorage backup: '"));
    }
  }
}

// A local program links the backup folder out of the container: backing up writes nothing
// there, and restoring takes nothing from there.
TEST_F(LocalStorageTest, ABackupFolderLinkedOutOfTheContainerIsNeitherWrittenNorRead) {
  // Backups is replaced by a link to a folder outside the container before anything is copied.
  std::string outside = sandbox->root() + "/outside";
  fs::create_directories(outside);
  fs::remove_all(backups());
  fs::create_directory_symlink(outside, backups());
  put(caches() + "/file__0.localstorage", "live", kNew);
  NROLogCapture log(false);
  host->queue()->execute(NROInvokedUrlCommand(json::array(), "cb", "localstorage", "backup"));
  auto backedUp = replies();
  // Only the live localStorage file exists and is newer, so exactly one item is attempted, and it
  // fails.
  ASSERT_EQ(backedUp.size(), 1u);
  EXPECT_EQ(backedUp[0].status, NROResultStatus::ERROR);
  EXPECT_TRUE(fs::is_empty(outside));

  // A newer file is planted outside; the restore must neither copy it in nor touch it.
  put(outside + "/websqlmain.appdata.db", "planted", kNew);
  host->queue()->execute(NROInvokedUrlCommand(json::array(), "cb", "localstorage", "restore"));
  for (const auto& reply : replies()) EXPECT_EQ(reply.status, NROResultStatus::ERROR);
  EXPECT_FALSE(fs::exists(caches() + "/Databases.db"));
  EXPECT_EQ(slurp(outside + "/websqlmain.appdata.db"), "planted");
}

// The start-up repair neither restores from nor removes in a folder linked out of the
// container.
TEST(LocalStorageFixupTest, LinksPlantedInTheContainerAreNotFollowed) {
  // Each case links a folder the repair would read from or write into: the old local copy, the old
  // cloud backups, and the Caches folder.
  struct Case {
    const char* type;
    std::string link;     // a folder of the container, made a link to one outside
    std::string planted;  // a file in the folder outside, newer than anything live
    std::string live;     // where the repair would restore it
  } const cases[] = {
      {"local", "Library/WebKit/LocalStorage", "file__0.localstorage", "Library/Caches/file__0.localstorage"},
      {"cloud", "Documents/Backups", "websqlmain.appdata.db", "Library/WebKit/LocalStorage/Databases.db"},
      {"cloud", "Library/Caches", "Databases.db", "Library/WebKit/LocalStorage/Databases.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    NROTestSandbox sandbox;
    std::string container = sandbox.container()->root();
    std::string outside = sandbox.root() + "/outside";
    put(outside + "/" + c.planted, "planted", kNew);
    // The parent is made and the folder itself removed so that the link can take its place.
    fs::create_directories(fs::path(container + "/" + c.link).parent_path());
    fs::remove_all(container + "/" + c.link);
    fs::create_directory_symlink(outside, container + "/" + c.link);
    NROLogCapture log(false);
    NROLocalStorage::fixupDatabaseLocationsWithBackupType(c.type);
    // The planted file is still there unchanged, and nothing arrived at the live path.
    EXPECT_EQ(slurp(outside + "/" + c.planted), "planted");
    EXPECT_FALSE(fs::exists(container + "/" + c.live));
  }
}
