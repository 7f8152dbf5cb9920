#include "plugins/file/local_filesystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/path_beneath.h"
#include "platform/path_reach.h"
#include "platform/testsupport/test_environment.h"

namespace fs = std::filesystem;

namespace {

NROFilesystemURL url(const std::string& fullPath) {
  return NROFilesystemURL::fileSystemURLWithString("nrofile://localhost/persistent" + fullPath);
}

// A root with "flip", an absolute link that another thread keeps pointing now at a folder
// inside the root, now at one outside, as a local program could. Both hold the same deep
// folder, which widens the window between a check and a use that an operation would leave.
class SwappedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = *NROPathBeneath::canonical(sandbox.root());
    root = base + "/root";
    for (int i = 0; i < 40; ++i) deep += "/d";
    fs::create_directories(root + "/in" + deep);
    fs::create_directories(base + "/out" + deep);
    fs::create_directories(root + "/src-dir/sub");
    std::ofstream(root + "/src.txt") << "source";
    std::ofstream(root + "/src-dir/sub/f") << "deep";
    fs::create_symlink(root + "/in", root + "/flip");
    fileSystem = std::make_shared<NROLocalFilesystem>("persistent", root);
  }

  // Runs the operation with numbers 0, 1, ... until both it and the flipper have run many
  // times over (bounded by counts, never by time).
  void whileFlipping(const std::function<void(int)>& operation) {
    std::atomic<bool> stop{false};
    std::atomic<int> flips{0};
    std::thread flipper([&] {
      for (bool outside = true; !stop.load(); outside = !outside) {
        std::error_code ec;
        fs::create_symlink(outside ? base + "/out" : root + "/in", root + "/flip.new", ec);
        fs::rename(root + "/flip.new", root + "/flip", ec);
        flips.fetch_add(1);
      }
    });
    for (int i = 0; i < 500 || flips.load() < 500; ++i) operation(i);
    stop = true;
    flipper.join();
  }

  NROTestSandbox sandbox;
  std::string base, root, deep;
  std::shared_ptr<NROLocalFilesystem> fileSystem;
};

bool succeeded(const NROPluginResultPtr& result) {
  return result->status() == static_cast<int32_t>(NROResultStatus::OK);
}
int errorCode(const NROPluginResultPtr& result) {
  const auto& message = result->message();
  return message && message->is_number() ? message->get<int>() : -1;
}

}  // namespace

TEST_F(SwappedLinkTest, CreatesCopiesAndMovesNeverLandOutsideTheRoot) {
  std::string into = "/flip" + deep;
  struct Case {
    const char* name;
    std::function<void(int)> operation;
  } const cases[] = {
      {"write", [&](int i) { fileSystem->writeToFileAtURL(url(into + "/w" + std::to_string(i)), "x", false); }},
      {"getFile create",
       [&](int i) {
         fileSystem->getFileForURL(url(into), "g" + std::to_string(i), {{"create", true}});
       }},
      {"getDirectory create",
       [&](int i) {
         fileSystem->getFileForURL(url(into), "d" + std::to_string(i), {{"create", true}, {"getDir", true}});
       }},
      {"copy a file",
       [&](int i) {
         fileSystem->copyFileToURL(url(into), "c" + std::to_string(i), fileSystem, url("/src.txt"), true, [](auto) {});
       }},
      {"copy a folder",
       [&](int i) {
         fileSystem->copyFileToURL(url(into), "t" + std::to_string(i), fileSystem, url("/src-dir"), true, [](auto) {});
       }},
      {"move",
       [&](int i) {
         std::string name = "m" + std::to_string(i);
         std::ofstream(root + "/" + name) << "m";
         fileSystem->copyFileToURL(url(into), name, fileSystem, url("/" + name), false, [](auto) {});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    whileFlipping(c.operation);
    EXPECT_TRUE(fs::is_empty(base + "/out" + deep));
    EXPECT_FALSE(fs::is_empty(root + "/in" + deep));  // the link led inside often enough to act
    fs::remove_all(root + "/in" + deep);
    fs::create_directories(root + "/in" + deep);
  }
}

TEST_F(SwappedLinkTest, RemovalThroughALinkSwappedForTheFolderRemovesNothingOutside) {
  // The folder's path is swapped for a link out between the look-up and the removal: the
  // entry removed is the one found, and what lies outside stays.
  std::ofstream(base + "/out" + deep + "/precious") << "precious";
  fs::create_directories(base + "/out" + deep + "/tree/x");
  whileFlipping([&](int i) {
    fs::create_directories(root + "/in" + deep + "/tree/x");
    std::ofstream(root + "/in" + deep + "/precious") << "inside";
    fileSystem->recursiveRemoveFileAtURL(url("/flip" + deep + "/tree"));
    fileSystem->removeFileAtURL(url("/flip" + deep + "/precious"));
    (void)i;
  });
  EXPECT_TRUE(fs::exists(base + "/out" + deep + "/precious"));
  EXPECT_TRUE(fs::exists(base + "/out" + deep + "/tree/x"));
}

// The "root" file system keeps the absolute path texts but reaches the app's container and
// bundle only; elsewhere every operation answers as for a missing file.
TEST(RootFileSystemTest, ReachesTheAppsFoldersUnderTheirAbsolutePaths) {
  NROTestSandbox sandbox;
  std::string base = *NROPathBeneath::canonical(sandbox.root());
  std::string docs = *NROPathBeneath::canonical(sandbox.container()->documentsPath());
  std::ofstream(docs + "/mine.txt") << "mine";
  std::ofstream(base + "/secret.txt") << "secret";
  NROLocalFilesystem rootFs("root", "/", NROPathReach::ofApp());

  std::optional<std::string> read;
  rootFs.readFileAtURL(url(docs + "/mine.txt"), 0, -1, [&](auto data, auto, int32_t) { read = data; });
  EXPECT_EQ(read, "mine");
  EXPECT_TRUE(succeeded(rootFs.writeToFileAtURL(url(docs + "/new.txt"), "new", false)));
  EXPECT_TRUE(fs::exists(docs + "/new.txt"));

  for (std::string path : {base + "/secret.txt", base + "/missing.txt"}) {
    SCOPED_TRACE(path);
    int32_t error = 0;
    rootFs.readFileAtURL(url(path), 0, -1, [&](auto, auto, int32_t e) { error = e; });
    EXPECT_EQ(error, NOT_FOUND_ERR);
    EXPECT_EQ(errorCode(rootFs.entryForLocalURI(url(path))), NOT_FOUND_ERR);
    EXPECT_EQ(errorCode(rootFs.getFileForURL(url(base), path.substr(base.size() + 1), {{"create", true}})),
              NOT_FOUND_ERR);
    EXPECT_EQ(errorCode(rootFs.removeFileAtURL(url(path))), NOT_FOUND_ERR);
    EXPECT_FALSE(succeeded(rootFs.writeToFileAtURL(url(path), "owned", false)));
  }
  EXPECT_FALSE(fs::exists(base + "/missing.txt"));
  EXPECT_TRUE(fs::exists(base + "/secret.txt"));
  EXPECT_FALSE(succeeded(rootFs.readEntriesAtURL(url(base))));
}
