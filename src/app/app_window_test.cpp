/*
 * Tests the window setup resolve works out from hand-built Sources against a sandbox bundle. It
 * checks size, minimum, flags, title and the single log line a bad preference causes; the title
 * fallbacks; the choice of icons, including paths that try to leave the bundle; and the window
 * size store's save and load round trip and its refusal of bad files. Each case runs under its own
 * log capture and checks the exact number of lines logged.
 */
#include "app/app_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/log.h"
#include "platform/plist_file.h"
#include "platform/testsupport/test_environment.h"

namespace {

namespace fs = std::filesystem;

// The eight bytes isPNG checks; each fake icon is this prefix followed by its marker.
const std::string kPNGSignature = "\x89PNG\r\n\x1a\n";
// Enough for the check made before GTK decodes it: the signature and a marker to tell
// files apart.
std::string fakePNG(const std::string& marker) { return kPNGSignature + marker; }

// Every value goes in as text, the way config.xml supplies it, so the parsing of numbers and flags
// is tested too.
NROPreferences preferences(const std::map<std::string, std::string>& values) {
  NROPreferences p;
  for (const auto& [key, value] : values) p.setNerovoSetting(value, key);
  return p;
}

// Every case resolves against a 1600x900 work area in a bundle whose CFBundleDisplayName is
// "Notes".
TEST(AppWindowTest, PreferencesSizeTheWindowWithinTheWorkAreaAndTheCommandLineWins) {
  NROTestSandbox sandbox(nlohmann::json{{"CFBundleDisplayName", "Notes"}});
  struct Case {
    const char* name;
    std::map<std::string, std::string> preferences;
    std::optional<NROGtkWindowSize> kept;
    std::optional<NROGtkWindowSize> commandLine;
    NROGtkWindowSize size;
    NROGtkWindowSize minimum;
    bool resizable;
    bool fullscreen;
    std::string title;
    std::string log;  // a line that must be logged; empty: nothing logged
  };
  const NROGtkWindowSize area{1600, 900};
  // Worked cases: 3000 wide is cut to 1600, and a 2000 minimum height becomes 900, which also
  // raises the default 768 height to 900. A fixed-size window ignores the kept 900x700 and gets
  // 800x768. --size 390x2000 lowers the 700 minimum width to 390 and turns full screen off. The
  // lower-case key "windowheight" is still expected to apply.
  const Case cases[] = {
      {"desktop defaults", {}, std::nullopt, std::nullopt, {1024, 768}, {0, 0}, true, false, "Notes", ""},
      {"sizes and flags",
       {{"WindowWidth", "800"},
        {"windowheight", " 600 "},
        {"WindowMinWidth", "400"},
        {"WindowMinHeight", "300"},
        {"WindowResizable", "no"},
        {"Fullscreen", "TRUE"},
        {"WindowTitle", "My Notes"}},
       std::nullopt,
       std::nullopt,
       {800, 600},
       {400, 300},
       false,
       true,
       "My Notes",
       ""},
      {"never larger than the work area",
       {{"WindowWidth", "3000"}, {"WindowMinHeight", "2000"}},
       std::nullopt,
       std::nullopt,
       {1600, 900},
       {0, 900},
       true,
       false,
       "Notes",
       ""},
      {"at least the minimum",
       {{"WindowHeight", "200"}, {"WindowMinHeight", "500"}},
       std::nullopt,
       std::nullopt,
       {1024, 500},
       {0, 500},
       true,
       false,
       "Notes",
       ""},
      {"the kept size wins over the preferences",
       {{"WindowWidth", "800"}},
       NROGtkWindowSize{900, 700},
       std::nullopt,
       {900, 700},
       {0, 0},
       true,
       false,
       "Notes",
       ""},
      {"a kept size is fitted to today's screen",
       {},
       NROGtkWindowSize{2500, 50},
       std::nullopt,
       {1600, 50},
       {0, 0},
       true,
       false,
       "Notes",
       ""},
      {"a fixed-size window ignores the kept size",
       {{"WindowWidth", "800"}, {"WindowResizable", "false"}},
       NROGtkWindowSize{900, 700},
       std::nullopt,
       {800, 768},
       {0, 0},
       false,
       false,
       "Notes",
       ""},
      {"--size wins over everything",
       {{"WindowWidth", "800"}, {"WindowMinWidth", "700"}, {"Fullscreen", "true"}},
       NROGtkWindowSize{900, 700},
       NROGtkWindowSize{390, 2000},
       {390, 2000},
       {390, 0},
       true,
       false,
       "Notes",
       ""},
      {"a width that is no number",
       {{"WindowWidth", "wide"}},
       std::nullopt,
       std::nullopt,
       {1024, 768},
       {0, 0},
       true,
       false,
       "Notes",
       "nerovo run: config.xml preference WindowWidth=\"wide\" is not a whole number of pixels from 100 to 10000; "
       "using the default"},
      {"a height with a unit",
       {{"WindowHeight", "600px"}},
       std::nullopt,
       std::nullopt,
       {1024, 768},
       {0, 0},
       true,
       false,
       "Notes",
       "WindowHeight=\"600px\" is not a whole number of pixels"},
      {"a width below the smallest",
       {{"WindowWidth", "40"}},
       std::nullopt,
       std::nullopt,
       {1024, 768},
       {0, 0},
       true,
       false,
       "Notes",
       "WindowWidth=\"40\" is not a whole number of pixels from 100"},
      {"a negative minimum",
       {{"WindowMinWidth", "-5"}},
       std::nullopt,
       std::nullopt,
       {1024, 768},
       {0, 0},
       true,
       false,
       "Notes",
       "WindowMinWidth=\"-5\" is not a whole number of pixels from 1"},
      {"a flag that is neither",
       {{"Fullscreen", "maybe"}},
       std::nullopt,
       std::nullopt,
       {1024, 768},
       {0, 0},
       true,
       false,
       "Notes",
       "nerovo run: config.xml preference Fullscreen=\"maybe\" is neither true nor false; using the default, false"},
      {"an empty title",
       {{"WindowTitle", ""}},
       std::nullopt,
       std::nullopt,
       {1024, 768},
       {0, 0},
       true,
       false,
       "Notes",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case, so each case's line count is its own.
    NROLogCapture log(false);
    NROAppWindow::Sources sources;
    sources.preferences = preferences(c.preferences);
    sources.workArea = area;
    sources.keptSize = c.kept;
    sources.commandLineSize = c.commandLine;
    // resolve reads no config.xml here; everything comes from sources and the bundle's Info.plist.
    NROGtkWindowOptions options = NROAppWindow::resolve(*sandbox.bundle(), sources);
    EXPECT_EQ((NROGtkWindowSize{options.width, options.height}), c.size);
    EXPECT_EQ((NROGtkWindowSize{options.minWidth, options.minHeight}), c.minimum);
    EXPECT_EQ(options.resizable, c.resizable);
    EXPECT_EQ(options.fullscreen, c.fullscreen);
    EXPECT_EQ(options.title, c.title);
    if (c.log.empty()) {
      // The streamed line is evaluated only when the check fails, that is, when lines exist, so
      // front() is never taken on an empty list.
      EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    } else {
      // A single bad preference must log exactly one line, not one per lookup.
      EXPECT_EQ(log.lines().size(), 1u);
      EXPECT_TRUE(log.contains(c.log)) << (log.lines().empty() ? "" : log.lines().front());
    }
  }
}

// Empty Sources carry no WindowTitle, so the title comes from Info.plist alone.
TEST(AppWindowTest, TheTitleFallsBackToTheBundleNameThenToNerovo) {
  struct Case {
    nlohmann::json info;
    std::string title;
  };
  const Case cases[] = {
      {{{"CFBundleDisplayName", "Shown"}, {"CFBundleName", "Named"}}, "Shown"},
      {{{"CFBundleName", "Named"}}, "Named"},
      {nlohmann::json::object(), "Nerovo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    NROTestSandbox sandbox(c.info);
    EXPECT_EQ(NROAppWindow::resolve(*sandbox.bundle(), {}).title, c.title);
  }
}

// The cases share one set of files. "every Info.plist key, once each" expects AppIcon.png, named
// by two keys, to be taken once. "Info.plist names stand for their scaled files" expects AppIcon
// to give the 1x and 2x files, with no line for the missing 3x one.
TEST(AppWindowTest, IconsComeFromTheBundleAndNeverFromOutsideIt) {
  struct Case {
    const char* name;
    nlohmann::json info;
    std::vector<std::string> configIcons;
    std::vector<std::string> markers;  // the icon files taken, in order
    std::vector<std::string> logs;
  };
  const Case cases[] = {
      {"config.xml icons, in order", {}, {"res/icon-64.png", "res/icon-16.png"}, {"64", "16"}, {}},
      {"config.xml wins over Info.plist", {{"CFBundleIconFile", "AppIcon"}}, {"res/icon-16.png"}, {"16"}, {}},
      {"Info.plist names stand for their scaled files",
       {{"CFBundleIcons", {{"CFBundlePrimaryIcon", {{"CFBundleIconFiles", {"AppIcon"}}}}}}},
       {},
       {"app", "app2x"},
       {}},
      {"every Info.plist key, once each",
       {{"CFBundleIconFiles", {"AppIcon.png", "res/icon-16.png"}}, {"CFBundleIconFile", "AppIcon.png"}},
       {},
       {"app", "16"},
       {}},
      {"a missing file",
       {},
       {"res/none.png", "res/icon-16.png"},
       {"16"},
       {"nerovo run: the icon res/none.png of config.xml cannot be read from the bundle (No such file or directory); "
        "left out"}},
      {"a missing Info.plist icon",
       {{"CFBundleIconFile", "Gone"}},
       {},
       {},
       {"nerovo run: the icon Gone of Info.plist is not in the bundle"}},
      {"not a PNG", {}, {"res/photo.jpg"}, {}, {"nerovo run: the icon res/photo.jpg is not a PNG image; left out"}},
      {"dot-dots stay in the bundle",
       {},
       {"../../outside.png", "../res/icon-16.png"},
       {"16"},
       {"the icon ../../outside.png of config.xml cannot be read"}},
      {"a link out of the bundle", {}, {"res/link.png"}, {}, {"the icon res/link.png of config.xml cannot be read"}},
      {"a folder", {}, {"res"}, {}, {"the icon res of config.xml cannot be read"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NROTestSandbox sandbox(c.info);
    // Each sandbox gets two PNGs under res, AppIcon at 1x and 2x, a file with JPEG bytes, and a
    // PNG outside the bundle that res/link.png links to.
    sandbox.writeBundleFile("res/icon-16.png", fakePNG("16"));
    sandbox.writeBundleFile("res/icon-64.png", fakePNG("64"));
    sandbox.writeBundleFile("AppIcon.png", fakePNG("app"));
    sandbox.writeBundleFile("AppIcon@2x.png", fakePNG("app2x"));
    sandbox.writeBundleFile("res/photo.jpg", "\xff\xd8\xff\xe0 not a png");
    sandbox.writeFile(sandbox.root() + "/outside.png", fakePNG("outside"));
    fs::create_symlink(sandbox.root() + "/outside.png", sandbox.bundlePath() + "/res/link.png");
    NROLogCapture log(false);
    NROAppWindow::Sources sources;
    sources.configIcons = c.configIcons;
    auto options = NROAppWindow::resolve(*sandbox.bundle(), sources);
    std::vector<std::string> markers;
    // Strips the signature so each icon is identified by its marker.
    for (const auto& png : options.iconPNGs) markers.push_back(png.substr(kPNGSignature.size()));
    EXPECT_EQ(markers, c.markers);
    // The count must match exactly, so any extra log line fails the case.
    EXPECT_EQ(log.lines().size(), c.logs.size());
    for (const auto& line : c.logs) EXPECT_TRUE(log.contains(line)) << line;
  }
}

TEST(WindowSizeStoreTest, KeepsASizeAndReadsBackOnlySensibleOnes) {
  NROTestSandbox sandbox;
  auto store = NROWindowSizeStore::inContainer(*sandbox.container());
  // The size lives in a property list under the container's data Library/Preferences.
  EXPECT_EQ(store.path(), sandbox.dataPath() + "/Library/Preferences/NerovoWindow.plist");
  {
    NROLogCapture log(false);
    // Before any save, a missing file means no size and no log line.
    EXPECT_FALSE(store.load());
    EXPECT_TRUE(log.lines().empty());
  }
  ASSERT_TRUE(store.save({812, 634}));
  EXPECT_EQ(store.load(), (NROGtkWindowSize{812, 634}));

  struct Case {
    const char* name;
    std::string content;
  };
  // Each malformed file must be refused with exactly one "holds no window size" line. The cases
  // are not a plist, a missing height, a width given as a string, a zero width, and a height too
  // large for an int.
  const Case bad[] = {
      {"not a property list", "garbage"},
      {"a height missing", R"(<plist version="1.0"><dict><key>width</key><integer>800</integer></dict></plist>)"},
      {"text", R"(<plist version="1.0"><dict><key>width</key><string>800</string>)"
               R"(<key>height</key><integer>600</integer></dict></plist>)"},
      {"zero", R"(<plist version="1.0"><dict><key>width</key><integer>0</integer>)"
               R"(<key>height</key><integer>600</integer></dict></plist>)"},
      {"huge", R"(<plist version="1.0"><dict><key>width</key><integer>800</integer>)"
               R"(<key>height</key><integer>99999999999</integer></dict></plist>)"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    sandbox.writeFile(store.path(), c.content);
    NROLogCapture log(false);
    EXPECT_FALSE(store.load());
    EXPECT_EQ(log.count("holds no window size"), 1u);
  }

  // A folder where the file should be: the size is not kept, and says so.
  fs::remove(store.path());
  fs::create_directory(store.path());
  NROLogCapture log(false);
  EXPECT_FALSE(store.save({800, 600}));
  EXPECT_EQ(log.count("nerovo run: could not keep the window size in " + store.path()), 1u);
}

}  // namespace
