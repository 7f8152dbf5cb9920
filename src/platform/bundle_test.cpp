/*
 * Exercises bundle loading, info lookups and resource paths inside a test sandbox. It also covers
 * the container's folder creation on first use and the environment variables that choose its
 * default data folder.
 */
#include "platform/bundle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/container.h"
#include "platform/testsupport/test_environment.h"

using nlohmann::json;

TEST(Bundle, ReadsInfoAndFindsResources) {
  NROTestSandbox sandbox(
      json::object({{"CFBundleDisplayName", "Hello"}, {"UISupportedInterfaceOrientations", json::array({"A", "B"})}}));
  sandbox.writeBundleFile("config.xml", "<widget/>");
  sandbox.writeBundleFile("www/img/logo.png", "png");
  auto b = sandbox.reloadBundle();
  EXPECT_EQ(b->infoString("CFBundleDisplayName"), "Hello");
  // The identifier is not in the dictionary passed above, so it comes from what the sandbox adds
  // to the Info.plist.
  EXPECT_EQ(b->bundleIdentifier(), "org.nerovo.test");
  EXPECT_EQ(b->objectForInfoDictionaryKey("UISupportedInterfaceOrientations")->size(), 2u);
  EXPECT_FALSE(b->objectForInfoDictionaryKey("Missing"));
  EXPECT_EQ(b->infoString("Missing"), "");
  EXPECT_EQ(b->pathForResource("config", "xml"), b->bundlePath() + "/config.xml");
  EXPECT_EQ(b->pathForResource("logo.png", "", "www/img"), b->bundlePath() + "/www/img/logo.png");
  // A name with its extension and a name plus a type reach the same file.
  EXPECT_EQ(b->pathForResource("logo", "png", "www/img"), b->bundlePath() + "/www/img/logo.png");
  EXPECT_FALSE(b->pathForResource("logo", "gif", "www/img"));
  // An empty name is refused even though the www folder exists.
  EXPECT_FALSE(b->pathForResource("", "", "www"));
}

TEST(Bundle, OpeningSomethingThatIsNotAFolderFails) {
  NROTestSandbox sandbox;
  EXPECT_FALSE(NROBundle::open(sandbox.root() + "/missing"));
  // A regular file is not a bundle, so opening it fails like opening a missing path.
  EXPECT_FALSE(NROBundle::open(sandbox.writeFile("file", "x")));
  std::filesystem::create_directories(sandbox.root() + "/empty.app");
  auto noInfo = NROBundle::open(sandbox.root() + "/empty.app");
  ASSERT_TRUE(noInfo);
  // A folder without Info.plist still opens, with an empty info dictionary.
  EXPECT_TRUE(noInfo->infoDictionary().empty());
}

TEST(Container, FoldersAreCreatedOnFirstUse) {
  NROTestSandbox sandbox;
  NROContainer c(sandbox.root() + "/c/");
  // The trailing slash given to the constructor is dropped from root().
  EXPECT_EQ(c.root(), sandbox.root() + "/c");
  // Constructing the container creates nothing. Each path accessor below creates its own folder.
  EXPECT_FALSE(std::filesystem::exists(c.root()));
  for (const auto& p : {c.documentsPath(), c.libraryPath(), c.cachesPath(), c.tmpPath(), c.preferencesPath()})
    EXPECT_TRUE(std::filesystem::is_directory(p)) << p;
  EXPECT_EQ(c.cachesPath(), sandbox.root() + "/c/Library/Caches");
}

TEST(Container, DefaultFolderFollowsTheEnvironment) {
  ::setenv("NEROVO_DATA_DIR", "/tmp/explicit", 1);
  EXPECT_EQ(NROContainer::defaultDataDirectory("org.x"), "/tmp/explicit");
  ::unsetenv("NEROVO_DATA_DIR");
  ::setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  // Without NEROVO_DATA_DIR, XDG_DATA_HOME is the base and nerovo/org.x is appended to it.
  EXPECT_EQ(NROContainer::defaultDataDirectory("org.x"), "/tmp/xdg/nerovo/org.x");
  ::unsetenv("XDG_DATA_HOME");
}
