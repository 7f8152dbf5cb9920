// End to end: localStorage written on the older engine survives the system purging the live
// copy, through the local-storage backup. The app runs, stores a value and goes away
// (terminating backs up); its container, copied as the next run finds it, loses the live
// storage files; the next run restores them before its page reads them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "e2e_support.h"
#include "platform/log.h"
#include "platform/notification_center.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Whether the live database holds the key yet (WebKit writes it a moment after the page).
// Reads a private copy: a reader on the live file, holding its lock at the moment WebKit
// creates the database and switches it to WAL, makes WebKit give the store up for the run.
bool liveStorageHolds(const fs::path& database, const fs::path& scratch, const std::string& key) {
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  fs::create_directories(scratch);
  const fs::path copy = scratch / database.filename();
  for (const char* suffix : {"", "-wal"}) {
    fs::path from = database.string() + suffix;
    if (fs::exists(from, ignored)) fs::copy_file(from, copy.string() + suffix, ignored);
  }
  sqlite3* db = nullptr;
  bool found = false;
  if (fs::exists(copy, ignored) && sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM ItemTable WHERE key = ?", -1, &stmt, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      found = sqlite3_step(stmt) == SQLITE_ROW;
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
  fs::remove_all(scratch, ignored);
  return found;
}

class LocalStorageE2ETest : public NROE2EFixture {
 protected:
  void SetUp() override { prepare("local"); }

  // The app, with the backup type it asks for.
  void prepare(const std::string& backupType) {
    sandbox.writeBundleFile("config.xml", R"(<?xml version='1.0' encoding='utf-8'?>
<widget id="org.nerovo.storage" version="1.0.0" xmlns="http://www.w3.org/ns/widgets">
  <content src="index.html" />
  <preference name="BackupWebStorage" value=")" +
                                              backupType + R"(" />
  <feature name="LocalStorage"><param name="ios-package" value="NROLocalStorage" /></feature>
</widget>)");
    sandbox.writeBundleFile("www/index.html", R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Storage</title></head><body>
<script src="nerovo.js"></script>
</body></html>)");
    NROE2ECopyPageRuntime(fs::path(sandbox.bundlePath()) / "www", false, false);
    sandbox.reloadBundle();
  }

  void run(const std::string& dataDirectory) {
    NROE2ELaunch options;
    options.bundlePath = sandbox.bundlePath();
    options.dataDirectory = dataDirectory;
    launchApp(options);
    ASSERT_TRUE(waitForRuntime());
  }

  // Runs the app in a first container and stores a value; terminating (the app's last
  // event) when asked.
  void storeValue(bool terminate, const std::string& liveFolder = "Library/Caches") {
    run(first().string());
    EXPECT_EQ(evaluate("localStorage.setItem('kept', 'across runs'); localStorage.getItem('kept')"), "across runs");
    const fs::path live = first() / liveFolder / "file__0.localstorage";
    const fs::path scratch = fs::path(sandbox.root()) / "probe";
    ASSERT_TRUE(NROTestRunUntil([&] { return liveStorageHolds(live, scratch, "kept"); }, std::chrono::seconds(15)));
    if (terminate) NRONotificationCenter::defaultCenter().post(kNROApplicationWillTerminateNotification);
    TearDown();
    // WebKit closes the store a moment after the last view of the app goes; the next run
    // finds the container as the app left it, not with a log still being folded in.
    ASSERT_TRUE(
        NROTestRunUntil([&] { return !fs::exists(live.string() + "-wal") && !fs::exists(live.string() + "-shm"); },
                        std::chrono::seconds(15)));
  }

  // The next run, in a copy of the container (a fresh web view context: nothing of the
  // first run stays in memory), after the system purged the caches.
  void runAfterPurge(bool purge = true) {
    const fs::path second = fs::path(sandbox.root()) / "second";
    fs::copy(first(), second, fs::copy_options::recursive);
    for (const char* suffix : {"", "-wal", "-shm"})
      if (purge) fs::remove(second / ("Library/Caches/file__0.localstorage" + std::string(suffix)));
    run(second.string());
  }

  fs::path first() const { return fs::path(sandbox.root()) / "first"; }

  NROTestSandbox sandbox;
  NROLogCapture log{true};
};

}  // namespace

TEST_F(LocalStorageE2ETest, AValueSurvivesThePurgeOfTheLiveCopyThroughTheBackup) {
  ASSERT_NO_FATAL_FAILURE(storeValue(true));
  EXPECT_TRUE(fs::exists(first() / "Documents/Backups/localstorage.appdata.db"));
  ASSERT_NO_FATAL_FAILURE(runAfterPurge());
  EXPECT_EQ(evaluate("localStorage.getItem('kept')"), "across runs");
  EXPECT_TRUE(log.contains("Restored: localStorage database"));
}

TEST_F(LocalStorageE2ETest, WithoutABackupThePurgedValueIsGone) {
  // The same purge with no backup taken loses the value: the test above proves the backup
  // and not a copy kept somewhere else.
  ASSERT_NO_FATAL_FAILURE(storeValue(false));
  ASSERT_NO_FATAL_FAILURE(runAfterPurge());
  EXPECT_EQ(evaluate("localStorage.getItem('kept')"), nullptr);
}

TEST_F(LocalStorageE2ETest, WebDataBackedUpWithTheSystemKeepsItsValueAcrossRuns) {
  // The default type: the start-up repair must not take the live store for an old backup.
  prepare("cloud");
  ASSERT_NO_FATAL_FAILURE(storeValue(false, "Library/WebKit/LocalStorage"));
  ASSERT_NO_FATAL_FAILURE(runAfterPurge(false));
  EXPECT_EQ(evaluate("localStorage.getItem('kept')"), "across runs");
  EXPECT_FALSE(log.contains("Removing old webstorage backup"));
}
