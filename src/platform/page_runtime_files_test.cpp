// The installed runtime's lookup: where an executable finds its share folder, and which
// page paths the runtime answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/install_location.h"
#include "platform/page_runtime_files.h"
#include "platform/testsupport/test_environment.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(InstallLocationTest, FindsTheShareFolderBesideTheExecutableOrThroughTheBuildMarker) {
  NROTestSandbox sandbox;
  fs::path root = sandbox.root();
  // An installed prefix, reached through a path that is not its canonical one.
  write(root / "prefix/share/nerovo/js/nerovo.js", "x");
  fs::create_directories(root / "prefix/bin");
  // A build folder whose marker names a checkout.
  write(root / "checkout/js/nerovo.js", "x");
  write(root / "build/src/app/nerovo-share-dir", (root / "checkout").string() + "\n");
  // A marker naming a folder without the runtime is no answer.
  write(root / "stale/nerovo-share-dir", (root / "nowhere").string());

  struct Case {
    fs::path executable;
    std::optional<fs::path> expected;
  } cases[] = {
      {root / "prefix/bin/nerovo", root / "prefix/share/nerovo"},
      {root / "build/src/app/nerovo", root / "checkout"},
      {root / "stale/nerovo", std::nullopt},
      {root / "elsewhere/nerovo", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = NROInstallLocation::shareDirectoryForExecutable(c.executable.string());
    if (!c.expected) {
      EXPECT_FALSE(found) << c.executable << " -> " << *found;
    } else {
      ASSERT_TRUE(found) << c.executable;
      EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(*c.expected)) << c.executable;
    }
  }
}

// The module found here runs in every page's process: only the executable's own folder may
// name it, never a folder above it (a shared /tmp above a build would let anyone plant one).
TEST(InstallLocationTest, FindsTheWebExtensionsBesideTheExecutableOrThroughItsOwnMarkerOnly) {
  NROTestSandbox sandbox;
  fs::path root = sandbox.root();
  fs::create_directories(root / "prefix/lib/nerovo/web-extensions");
  fs::create_directories(root / "prefix/bin");
  fs::create_directories(root / "build/web-extensions");
  write(root / "build/src/app/nerovo-web-extensions-dir", (root / "build/web-extensions").string() + "\n");
  write(root / "stale/nerovo-web-extensions-dir", (root / "nowhere").string());
  // A marker in a folder above the executable's is not looked at.
  write(root / "shared/nerovo-web-extensions-dir", (root / "build/web-extensions").string());
  fs::create_directories(root / "shared/build/bin");

  struct Case {
    fs::path executable;
    std::optional<fs::path> expected;
  } cases[] = {
      {root / "prefix/bin/nerovo", root / "prefix/lib/nerovo/web-extensions"},
      {root / "build/src/app/nerovo", root / "build/web-extensions"},
      {root / "stale/nerovo", std::nullopt},
      {root / "shared/build/bin/nerovo", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = NROInstallLocation::webExtensionsDirectoryForExecutable(c.executable.string());
    if (!c.expected) {
      EXPECT_FALSE(found) << c.executable << " -> " << *found;
    } else {
      ASSERT_TRUE(found) << c.executable;
      EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(*c.expected)) << c.executable;
    }
  }
}

TEST(PageRuntimeFilesTest, AnswersOnlyTheRuntimeAndItsPluginModules) {
  NROTestSandbox sandbox;
  fs::path js = fs::path(sandbox.root()) / "js";
  write(js / "nerovo.js", "runtime");
  write(js / "wk-plugin.js", "polyfill");
  write(js / "plugins/file.js", "file module");
  write(js / "plugins/notes.txt", "not a module");
  write(js / "other.js", "not part of the runtime");
  write(js / "test/nerovo.test.js", "a test");
  auto files = NROPageRuntimeFiles::load(js.string());

  struct Case {
    std::string path;
    const char* expected;
  } cases[] = {
      {"/nerovo.js", "runtime"},          {"nerovo.js", "runtime"},
      {"/wk-plugin.js", "polyfill"},      {"/plugins/file.js", "file module"},
      {"/plugins/notes.txt", nullptr},    {"/other.js", nullptr},
      {"/test/nerovo.test.js", nullptr},  {"/sub/nerovo.js", nullptr},
      {"/plugins/../nerovo.js", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    const std::string* text = files->find(c.path);
    if (!c.expected) {
      EXPECT_EQ(text, nullptr) << c.path;
    } else {
      ASSERT_NE(text, nullptr) << c.path;
      EXPECT_EQ(*text, c.expected) << c.path;
    }
  }
  EXPECT_TRUE(NROPageRuntimeFiles::load((fs::path(sandbox.root()) / "missing").string())->empty());
}

}  // namespace
