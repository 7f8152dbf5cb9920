/*
 * Exercises NROUserDefaults against files in a test sandbox. It checks that every value type
 * survives a reopen while registered defaults do not, that an unreadable file starts empty and is
 * replaced on the next write, and how standard() picks its file from the bundle identifier.
 */
#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/log.h"
#include "platform/testsupport/test_environment.h"

using nlohmann::json;
namespace fs = std::filesystem;

TEST(UserDefaults, PersistentValuesSurviveAndRegisteredOnesDoNot) {
  NROTestSandbox sandbox;
  std::string path = sandbox.root() + "/prefs/app.plist";
  {
    NROUserDefaults d(path);
    d.setObject("s", "text");
    d.setObject("i", -42);
    d.setObject("r", 2.5);
    d.setObject("b", true);
    d.setObject("a", json::array({1, "x"}));
    d.setObject("d", json::object({{"k", "v"}}));
    d.setObject("data", json::binary({1, 2, 3}));
    // Registering "s" here must not hide the value already set for it.
    d.registerDefaults({{"UserAgent", "UA"}, {"s", "shadowed"}});
    EXPECT_EQ(d.stringForKey("UserAgent"), "UA");
    EXPECT_EQ(d.stringForKey("s"), "text");
    d.setObject("gone", 1);
    d.removeObject("gone");
  }
  NROUserDefaults again(path);
  EXPECT_EQ(again.objectForKey("s"), json("text"));
  EXPECT_EQ(again.objectForKey("i"), json(-42));
  EXPECT_EQ(again.objectForKey("r"), json(2.5));
  EXPECT_EQ(again.objectForKey("b"), json(true));
  EXPECT_EQ(again.objectForKey("a"), json::array({1, "x"}));
  EXPECT_EQ(again.objectForKey("d"), json::object({{"k", "v"}}));
  EXPECT_EQ(again.objectForKey("data"), json::binary({1, 2, 3}));
  // Neither a registered default nor a removed key appears after reopening.
  EXPECT_FALSE(again.objectForKey("UserAgent"));
  EXPECT_FALSE(again.objectForKey("gone"));
  // Atomic writes leave no temporary files behind.
  size_t files = 0;
  // Only regular files are counted, and the plist should be the only one left.
  for (const auto& e : fs::directory_iterator(sandbox.root() + "/prefs")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(UserDefaults, AnUnreadableFileStartsEmptyAndIsReplacedOnWrite) {
  NROTestSandbox sandbox;
  std::string path = sandbox.writeFile("bad.plist", "this is not a property list");
  NROLogCapture log(false);
  NROUserDefaults d(path);
  EXPECT_TRUE(log.contains("unreadable"));
  EXPECT_FALSE(d.objectForKey("x"));
  d.setObject("x", 1);
  // A fresh instance reads the value, which shows that the write replaced the unreadable file.
  EXPECT_EQ(NROUserDefaults(path).objectForKey("x"), json(1));
}

TEST(UserDefaults, StandardLivesInTheContainersPreferencesFolder) {
  // An identifier that is not one plain name never picks the file.
  struct Case {
    const char* identifier;
    const char* file;
  } cases[] = {
      {"org.example.hello", "org.example.hello.plist"},
      {"../../../../outside/x", "nerovo.plist"},
      {"..", "nerovo.plist"},
      {"", "nerovo.plist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    NROTestSandbox sandbox(json::object({{"CFBundleIdentifier", c.identifier}}));
    EXPECT_EQ(NROUserDefaults::standard()->path(), sandbox.dataPath() + "/Library/Preferences/" + c.file);
    // Writing creates the Preferences folder and the file, which the next check confirms.
    EXPECT_TRUE(NROUserDefaults::standard()->synchronize());
    EXPECT_TRUE(fs::exists(NROUserDefaults::standard()->path()));
    // No "outside" directory may appear next to the sandbox root.
    EXPECT_FALSE(fs::exists(fs::path(sandbox.root()).parent_path() / "outside"));
  }
}
