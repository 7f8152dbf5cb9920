/*
 * Checks NRODirectoryWatcher on real folders inside a test sandbox, turning the main queue by hand
 * so that file events and the delayed callback can arrive. Each test builds a watcher whose
 * callback bumps `calls` and changes files through write(). It then either waits for a count or
 * runs the loop for a fixed time and checks that no call came.
 */
#include "platform/directory_watcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testsupport/test_environment.h"

namespace fs = std::filesystem;

namespace {

class DirectoryWatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every test starts with two folders, www and www/css, plus www/index.html, which is why a
    // fresh watcher reports 2 watched folders.
    root = fs::path(sandbox.root()) / "www";
    fs::create_directories(root / "css");
    write("index.html", "<p>1</p>");
  }
  void write(const fs::path& relative, const std::string& text) {
    // Parent folders are made first, so a path like js/deep/app.js also creates new folders that
    // the watcher must pick up.
    fs::create_directories((root / relative).parent_path());
    // The temporary stream truncates, writes and closes within this statement, so the change is on
    // disk before the next step.
    std::ofstream(root / relative) << text;
  }
  // Turns the loop for a while, whatever happens meanwhile.
  void runFor(std::chrono::milliseconds period) {
    bool over = false;
    // The delayed call ends the loop after the period; the 20-fold limit on runUntil only bounds
    // the wait if that call never fires.
    auto call = NROMainQueue::main().postAfter(period, [&] { over = true; });
    NROMainQueue::main().runUntil([&] { return over; }, period * 20);
  }
  bool waitForCalls(int wanted) {
    // The 20-second limit turns a missing call into a false result rather than a hung test.
    return NROMainQueue::main().runUntil([&] { return calls >= wanted; }, std::chrono::seconds(20));
  }

  NROTestSandbox sandbox;
  fs::path root;
  int calls = 0;
};

// Saves spread over less than the quiet period make one call, wherever beneath the root
// they land; a folder made meanwhile is watched from then on.
TEST_F(DirectoryWatcherTest, ABurstOfSavesIsOneCall) {
  NRODirectoryWatcher watcher(root.string(), std::chrono::milliseconds(1000), [&] { ++calls; });
  EXPECT_EQ(watcher.watchedFolders(), 2u);
  write("index.html", "<p>2</p>");
  runFor(std::chrono::milliseconds(20));
  write("css/app.css", "p {}");
  runFor(std::chrono::milliseconds(20));
  // The writes are 20 ms apart, well inside the 1000 ms quiet period, so all four land in one
  // burst.
  write("js/deep/app.js", "1");
  runFor(std::chrono::milliseconds(20));
  write("index.html", "<p>3</p>");
  ASSERT_TRUE(waitForCalls(1));
  // Two quiet periods pass after the first call, showing that no second call follows from the same
  // burst.
  runFor(std::chrono::milliseconds(2000));
  EXPECT_EQ(calls, 1);
  // 4 is www and css plus js and js/deep, both made after the watcher started.
  EXPECT_EQ(watcher.watchedFolders(), 4u);
  // A second call comes only if the newly made deep folder is really watched.
  write("js/deep/app.js", "2");
  ASSERT_TRUE(waitForCalls(2));
}

// Each kind of change is seen; an editor's own files are not the app's change.
TEST_F(DirectoryWatcherTest, WhatCountsAsAChange) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool counts;
  } cases[] = {
      {"hidden file", [&] { write(".index.html.swp", "x"); }, false},
      {"backup file", [&] { write("index.html~", "x"); }, false},
      {"autosave", [&] { write("#index.html#", "x"); }, false},
      {"hidden folder", [&] { write(".git/objects/x", "x"); }, false},
      {"saved through a hidden file renamed over the real one",
       [&] {
         write(".index.html.tmp", "<p>renamed</p>");
         fs::rename(root / ".index.html.tmp", root / "index.html");
       },
       true},
      {"removed", [&] { fs::remove(root / "css/app.css"); }, true},
      {"new file", [&] { write("css/app.css", "p {}"); }, true},
  };
  // css/app.css must exist before the watcher starts, so the "removed" case has a file to remove;
  // the "new file" case after it writes the file again.
  write("css/app.css", "p {}");
  NRODirectoryWatcher watcher(root.string(), std::chrono::milliseconds(100), [&] { ++calls; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls = 0;
    c.change();
    if (c.counts) {
      // A counting case waits for its call, so no pending call spills into the next case.
      EXPECT_TRUE(waitForCalls(1));
    } else {
      // 500 ms is five quiet periods, long enough for any call to have fired before zero is
      // checked.
      runFor(std::chrono::milliseconds(500));
      EXPECT_EQ(calls, 0);
    }
  }
}

TEST_F(DirectoryWatcherTest, NothingIsCalledOnceTheWatcherIsGone) {
  {
    NRODirectoryWatcher watcher(root.string(), std::chrono::milliseconds(100), [&] { ++calls; });
    write("index.html", "<p>gone</p>");
    // Only 20 ms pass, less than the 100 ms quiet period, so the call is still pending when the
    // block ends and the watcher is destroyed.
    runFor(std::chrono::milliseconds(20));
  }
  // 400 ms is four quiet periods; a call that outlived the destructor would have fired by now.
  runFor(std::chrono::milliseconds(400));
  EXPECT_EQ(calls, 0);
}

}  // namespace
