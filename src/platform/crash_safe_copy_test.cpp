/*
 * Tests NROCrashSafeCopy on real files in a fresh sandbox for each case. Files, folder trees and
 * SQLite databases are planted with fixed contents and modification times, copied, and then
 * checked by content, time and the absence of hidden leftovers. Some database cases keep a
 * write-ahead-log connection open so that rows sit only in the -wal; others close it and put a
 * saved log back, as a dead connection would leave it. Crash cases install a global step hook that
 * stops the copy at a named step, read the destination, and then copy again without the hook.
 */
#include "platform/crash_safe_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "platform/testsupport/test_environment.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders, replaces any content, and sets both access and modification time to
// whole seconds so that times compare exactly. The default gives every plain put the same time,
// older than the times the tests give their sources.
void put(const std::string& path, const std::string& content, int64_t mtimeSeconds = 1'000'000'000) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  struct timespec times[2] = {{mtimeSeconds, 0}, {mtimeSeconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Every regular file below the folder, by relative path, with its content.
std::map<std::string, std::string> tree(const std::string& root) {
  // Keys are relative paths such as "sub/b", so two trees compare equal exactly when their names
  // and contents match, wherever their roots are. is_regular_file follows links, and the extra
  // check keeps a link to a file out of the map.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && !entry.is_symlink())
      files[entry.path().lexically_relative(root).string()] = slurp(entry.path());
  }
  return files;
}

// Names in the folder that start with "." (temporary siblings left behind).
std::vector<std::string> hiddenEntries(const std::string& dir) {
  // Only the folder's own entries are read. Any name starting with "." counts, which is how a
  // stale temporary sibling would show.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    auto name = entry.path().filename().string();
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}

// Lets a Db close its connection when it goes out of scope; sqlite3_close_v2 accepts a null
// handle.
struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;

// A failed open is recorded by EXPECT_EQ but does not stop the test; the handle is returned either
// way.
Db openDb(const std::string& path) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  return Db(raw);
}

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  // On failure the SQLite message and the statement text go into the test output. The statement
  // may hold several statements separated by semicolons.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  sqlite3_free(error);
}

// The values of table t, comma-separated in rowid order; "!" and the error when unreadable.
std::string values(const std::string& path) {
  // A new connection reads the file as any other reader would, including a -wal it finds beside
  // it. For example, rows 'a' and 'b' give "a,b". The "!" result lets an unreadable database count
  // as a distinct state instead of stopping the test.
  Db db = openDb(path);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), "SELECT v FROM t ORDER BY rowid", -1, &stmt, nullptr) != SQLITE_OK)
    return std::string("!") + sqlite3_errmsg(db.get());
  std::string out;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (!out.empty()) out += ",";
    out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  // A step that fails midway also ends the loop, so only SQLITE_DONE counts as a complete read.
  if (rc != SQLITE_DONE) return std::string("!") + sqlite3_errstr(rc);
  return out;
}

// A database in write-ahead-log mode whose rows are still only in its -wal, as the web
// view leaves it while the page runs; the connection stays open until the holder goes.
Db liveWalDatabase(const std::string& path, const std::string& rows) {
  Db db = openDb(path);
  // wal_autocheckpoint=0 turns off automatic checkpoints. The inserted rows therefore stay in the
  // -wal while the returned connection lives, and the main file holds only the table.
  exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(v TEXT);");
  exec(db.get(), "INSERT INTO t VALUES " + rows);
  return db;
}

// The step at which the hook answers false; null lets every step run. It is a global because
// StepHook is a plain function pointer and cannot capture.
const char* crashStep = nullptr;
bool stopAtCrashStep(std::string_view step) { return !crashStep || step != crashStep; }

// Clears the global hook even when an ASSERT leaves the test early, so later tests run every step.
struct HookReset {
  ~HookReset() { NROCrashSafeCopy::setStepHookForTesting(nullptr); }
};

}  // namespace

TEST(CrashSafeCopyTest, ReplacesWhateverIsAtTheDestinationAndKeepsModificationTimes) {
  struct Case {
    const char* name;
    bool sourceIsFolder;
    const char* destination;  // "none", "file" or "folder"
  };
  // Each source kind meets a missing destination, an old file and an old folder, so every kind of
  // replacement is covered.
  const Case cases[] = {
      {"file to nothing", false, "none"},     {"file over file", false, "file"},
      {"file over folder", false, "folder"},  {"folder to nothing", true, "none"},
      {"folder over folder", true, "folder"}, {"folder over file", true, "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NROTestSandbox sandbox;
    std::string source = sandbox.root() + "/src/item";
    // "deeper" does not exist yet, which checks that copyItem creates the destination's parents.
    std::string destination = sandbox.root() + "/dst/deeper/item";
    if (c.sourceIsFolder) {
      put(source + "/a", "new a", 1'500'000'000);
      put(source + "/sub/b", "new b", 1'600'000'000);
      // The link points outside the sandbox; the copy must contain neither it nor its target.
      fs::create_symlink("/etc/passwd", source + "/link");
    } else {
      put(source, "new", 1'500'000'000);
    }
    // The old items get the default time, older than the source's. An equal time afterwards
    // therefore shows that the source's time was carried over.
    if (std::string(c.destination) == "file") put(destination, "old");
    if (std::string(c.destination) == "folder") put(destination + "/stale", "old");

    // A default error_code converts to false, so ASSERT_FALSE means the copy succeeded.
    ASSERT_FALSE(NROCrashSafeCopy::copyItem(source, destination));

    if (c.sourceIsFolder) {
      // Nothing of the old folder survives, and the planted link is not copied.
      EXPECT_EQ(tree(destination), (std::map<std::string, std::string>{{"a", "new a"}, {"sub/b", "new b"}}));
      EXPECT_FALSE(fs::is_symlink(destination + "/link"));
      // Times must be kept for nested files and folders as well as for the top item.
      EXPECT_EQ(NROCrashSafeCopy::modificationTime(destination + "/sub/b"),
                NROCrashSafeCopy::modificationTime(source + "/sub/b"));
      EXPECT_EQ(NROCrashSafeCopy::modificationTime(destination + "/sub"),
                NROCrashSafeCopy::modificationTime(source + "/sub"));
    } else {
      EXPECT_EQ(slurp(destination), "new");
    }
    EXPECT_EQ(NROCrashSafeCopy::modificationTime(destination), NROCrashSafeCopy::modificationTime(source));
    // No temporary sibling may remain beside the destination after a successful copy.
    EXPECT_TRUE(hiddenEntries(fs::path(destination).parent_path()).empty());
  }
}

TEST(CrashSafeCopyTest, FailureLeavesTheDestinationAsItWas) {
  NROTestSandbox sandbox;
  std::string destination = sandbox.root() + "/dst";
  put(destination, "old");
  // A missing source must fail and leave the existing destination's content alone.
  EXPECT_TRUE(NROCrashSafeCopy::copyItem(sandbox.root() + "/missing", destination));
  EXPECT_EQ(slurp(destination), "old");
  // A parent that is a file cannot hold the copy.
  put(sandbox.root() + "/file", "x");
  // The copy cannot create its parent beneath a file, so it fails; the file must be unchanged.
  EXPECT_TRUE(NROCrashSafeCopy::copyItem(destination, sandbox.root() + "/file/inner"));
  EXPECT_EQ(slurp(sandbox.root() + "/file"), "x");
  EXPECT_TRUE(hiddenEntries(sandbox.root()).empty());
}

TEST(CrashSafeCopyTest, DatabaseTravelsWithItsWriteAheadLogAsOneFile) {
  NROTestSandbox sandbox;
  std::string source = sandbox.root() + "/live/file__0.localstorage";
  fs::create_directories(fs::path(source).parent_path());
  // `live` keeps the connection open until the test ends, so the rows exist only in the -wal while
  // the copy runs. A copy of the main file alone would have no rows.
  Db live = liveWalDatabase(source, "('a'),('b')");
  ASSERT_TRUE(fs::exists(source + "-wal"));

  std::string destination = sandbox.root() + "/backup/localstorage.appdata.db";
  ASSERT_FALSE(NROCrashSafeCopy::copyItem(source, destination));
  // The copy must be one self-contained file with no companions beside it.
  EXPECT_FALSE(fs::exists(destination + "-wal"));
  EXPECT_FALSE(fs::exists(destination + "-shm"));
  EXPECT_EQ(values(destination), "a,b");
  // The copy's time is the database's, log included: neither side counts as newer.
  EXPECT_EQ(NROCrashSafeCopy::modificationTime(destination), NROCrashSafeCopy::modificationTime(source));
  // The source must still read the same rows after the backup.
  EXPECT_EQ(values(source), "a,b");
}

TEST(CrashSafeCopyTest, WriteThatOnlyReachedTheLogMakesTheDatabaseNewer) {
  NROTestSandbox sandbox;
  std::string path = sandbox.root() + "/db";
  Db live = liveWalDatabase(path, "('a')");
  // Sets the main file back to a fixed second count, while its -wal keeps the time of the insert.
  struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), old, 0);
  // The file itself looks old; its log was written just now.
  EXPECT_GT(*NROCrashSafeCopy::modificationTime(path), int64_t(1'000'000'000) * 1'000'000'000);
  // A plain file with a name like a log beside it is not a database: its time is its own.
  put(sandbox.root() + "/plain", "text", 1'000'000'000);
  // The "-wal" name alone does not make "plain" a database, because it lacks the SQLite header.
  // Only its own older time counts.
  put(sandbox.root() + "/plain-wal", "text", 1'900'000'000);
  EXPECT_EQ(*NROCrashSafeCopy::modificationTime(sandbox.root() + "/plain"), int64_t(1'000'000'000) * 1'000'000'000);
  // A companion counts only when its database exists; for "orphan-wal" neither file exists.
  EXPECT_TRUE(NROCrashSafeCopy::isCompanionOfExistingDatabase(path + "-wal"));
  EXPECT_FALSE(NROCrashSafeCopy::isCompanionOfExistingDatabase(sandbox.root() + "/orphan-wal"));
}

TEST(CrashSafeCopyTest, StaleLogAtTheDestinationIsNeverAppliedToTheNewDatabase) {
  struct Case {
    const char* name;
    bool destinationExists;  // false: only a -wal with no database is left there
  };
  for (const Case& c : {Case{"old database with its log", true}, Case{"orphan log", false}}) {
    SCOPED_TRACE(c.name);
    NROTestSandbox sandbox;
    std::string source = sandbox.root() + "/new.db";
    {
      Db db = openDb(source);
      exec(db.get(), "CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('new');");
    }
    std::string destination = sandbox.root() + "/live.db";
    {
      // An old database with uncheckpointed writes whose connection died.
      Db old = liveWalDatabase(destination, "('old1'),('old2')");
      // The log is saved while the connection is open, because closing the last connection
      // normally checkpoints the log and deletes it. Copying it back leaves a log from a dead
      // connection beside the database.
      std::string copyOfLog = sandbox.root() + "/saved-wal";
      fs::copy_file(destination + "-wal", copyOfLog);
      old.reset();
      fs::copy_file(copyOfLog, destination + "-wal", fs::copy_options::overwrite_existing);
      // In the orphan case only the -wal is left, with no database for it to belong to.
      if (!c.destinationExists) fs::remove(destination);
    }
    ASSERT_FALSE(NROCrashSafeCopy::copyItem(source, destination));
    EXPECT_EQ(values(destination), "new");
    // A -wal may remain only if it is empty, since any frames in it could be replayed onto the new
    // file.
    EXPECT_FALSE(fs::exists(destination + "-wal") && fs::file_size(destination + "-wal") > 0);
  }
}

TEST(CrashSafeCopyTest, CrashAtAnyStepLeavesTheOldOrTheNewNeverHalf) {
  struct Case {
    const char* name;
    const char* step;
    const char* kind;  // "file", "folder" or "database"
  };
  const Case cases[] = {
      {"file staged", "staged", "file"},           {"file settled", "settled", "file"},
      {"file swapped", "swapped", "file"},         {"folder staged", "staged", "folder"},
      {"folder settled", "settled", "folder"},     {"folder swapped", "swapped", "folder"},
      {"database staged", "staged", "database"},   {"database settled", "settled", "database"},
      {"database swapped", "swapped", "database"},
  };
  // Declared before the loop, so the hook is cleared however the test ends.
  HookReset reset;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NROTestSandbox sandbox;
    std::string kind = c.kind;
    std::string source = sandbox.root() + "/src";
    std::string destination = sandbox.root() + "/dst/item";
    std::function<std::string()> state;
    std::string oldState, newState;
    if (kind == "file") {
      put(source, std::string(100000, 'n'));
      put(destination, "old");
      state = [&] { return slurp(destination); };
    } else if (kind == "folder") {
      put(source + "/a", "new a");
      put(source + "/b", "new b");
      put(destination + "/a", "old a");
      // A folder's state is flattened into one string. For example, the old one reads "a=old a;"
      // and the new one "a=new a;b=new b;".
      state = [&] {
        std::string s;
        for (const auto& [k, v] : tree(destination)) s += k + "=" + v + ";";
        return s;
      };
    } else {
      Db src = openDb(source);
      exec(src.get(), "CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('new');");
      src.reset();
      fs::create_directories(fs::path(destination).parent_path());
      Db old = liveWalDatabase(destination, "('old')");
      // The connection is closed before the copy, so the old database reads "old" through a fresh
      // connection.
      old.reset();
      state = [&] { return values(destination); };
    }
    oldState = state();
    crashStep = c.step;
    NROCrashSafeCopy::setStepHookForTesting(stopAtCrashStep);
    // The hook answers false at c.step, so the copy must stop there and report an error.
    EXPECT_TRUE(NROCrashSafeCopy::copyItem(source, destination));
    std::string afterCrash = state();
    NROCrashSafeCopy::setStepHookForTesting(nullptr);
    // The second run must succeed over whatever the stopped run left, including a stale sibling.
    ASSERT_FALSE(NROCrashSafeCopy::copyItem(source, destination));
    newState = state();
    // Old and new must differ, or the next check could not tell which one the stopped run left.
    EXPECT_NE(oldState, newState);
    EXPECT_TRUE(afterCrash == oldState || afterCrash == newState) << afterCrash;
  }
}
