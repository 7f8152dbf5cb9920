// The window of `nerovo run` on a real display: config.xml and Info.plist decide the
// GtkWindow, the size a user gave it comes back in the next run of the same data folder,
// and --size wins over both.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/app_window.h"
#include "app/window_size_store.h"
#include "platform/gtk/gtk_environment.h"
#include "platform/testsupport/test_environment.h"

namespace {

namespace fs = std::filesystem;

// A PNG of the given size, as a file's bytes.
std::string pngOfSize(int size) {
  // This is an opaque RGBA image of size×size filled with one colour, encoded as PNG bytes. The
  // pixbuf and buffer are released before returning.
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(image, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(image, &buffer, &length, "png", nullptr, nullptr);
  std::string bytes(buffer, length);
  g_free(buffer);
  g_object_unref(image);
  return bytes;
}

// config.xml with a fixed widget id around the given preferences, icons and features.
std::string configWith(const std::string& inner) {
  return "<?xml version='1.0' encoding='utf-8'?>\n<widget id='org.nerovo.window'>" + inner + "</widget>\n";
}

// Shows the window and waits until the display has mapped it and it has its first size.
bool showAndWait(NROGtkWindow& window) {
  // normalSize has no value until the display has configured the window, so the wait needs both
  // mapped and a size.
  window.show();
  return NROTestRunUntil(
      [&] { return gtk_widget_get_mapped(GTK_WIDGET(window.gtkWindow())) && window.normalSize().has_value(); });
}

// This compares the optional size, so it stays false while the window has no size yet.
bool waitForSize(NROGtkWindow& window, NROGtkWindowSize size) {
  return NROTestRunUntil([&] { return window.normalSize() == size; });
}

// Widths are listed in the window's icon order, which lets the cases check the order of icons as
// well as which ones were loaded. Only the list is freed here.
std::vector<int> iconWidths(NROGtkWindow& window) {
  std::vector<int> widths;
  GList* icons = gtk_window_get_icon_list(window.gtkWindow());
  for (GList* l = icons; l; l = l->next) widths.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(l->data)));
  g_list_free(icons);
  return widths;
}

TEST(AppWindowE2ETest, ConfigAndInfoPlistMakeTheRealWindow) {
  // The default size is clipped to the primary work area. For example, a 1280x720 area gives
  // 1024x720.
  auto area = NROGtkWindow::primaryWorkArea();
  ASSERT_TRUE(area);
  struct Case {
    const char* name;
    nlohmann::json info;
    std::string config;
    NROGtkWindowSize size;
    NROGtkWindowSize minimum;  // what the window keeps when asked to be 120x120
    bool resizable;
    std::string title;
    std::vector<int> icons;  // widths
  };
  // The fixed case expects its minimum to equal its size because it is not resizable. In the
  // bad-values case, the unparsable width and resizable values fall back to the defaults, and one
  // icon still loads.
  const Case cases[] = {
      {"defaults: a desktop window named after the app",
       {{"CFBundleDisplayName", "Notes"}},
       "",
       {std::min(1024, area->width), std::min(768, area->height)},
       {120, 120},
       true,
       "Notes",
       {}},
      {"sizes, minimum and title from config.xml, icons from it in order",
       {{"CFBundleDisplayName", "Notes"}},
       "<preference name='WindowWidth' value='640'/><preference name='WindowHeight' value='480'/>"
       "<preference name='WindowMinWidth' value='500'/><preference name='WindowMinHeight' value='400'/>"
       "<preference name='WindowTitle' value='Notes Desk'/>"
       "<icon src='res/icon-48.png'/><icon src='res/icon-16.png'/>",
       {640, 480},
       {500, 400},
       true,
       "Notes Desk",
       {48, 16}},
      {"a fixed size, icons named by Info.plist",
       {{"CFBundleName", "Fixed"}, {"CFBundleIconFiles", {"res/icon-16.png", "res/icon-48.png"}}},
       "<preference name='WindowWidth' value='300'/><preference name='WindowHeight' value='200'/>"
       "<preference name='WindowResizable' value='false'/>",
       {300, 200},
       {300, 200},
       false,
       "Fixed",
       {16, 48}},
      {"bad values fall back to the defaults",
       {{"CFBundleDisplayName", "Notes"}},
       "<preference name='WindowWidth' value='wide'/><preference name='WindowResizable' value='perhaps'/>"
       "<icon src='../res/icon-16.png'/>",
       {std::min(1024, area->width), std::min(768, area->height)},
       {120, 120},
       true,
       "Notes",
       {16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new sandbox, so one case's Info.plist, config.xml and kept size cannot
    // reach the next.
    NROTestSandbox sandbox(c.info);
    sandbox.writeBundleFile("config.xml", configWith(c.config));
    sandbox.writeBundleFile("res/icon-16.png", pngOfSize(16));
    sandbox.writeBundleFile("res/icon-48.png", pngOfSize(48));
    // No command-line size is given, so only config.xml, Info.plist and any kept size decide the
    // window.
    NROAppWindow appWindow(*sandbox.bundle(), *sandbox.container(), std::nullopt);
    NROGtkWindow& window = appWindow.window();
    ASSERT_TRUE(showAndWait(window));
    // This message may dereference normalSize, because showAndWait has already ensured it has a
    // value.
    EXPECT_TRUE(waitForSize(window, c.size)) << window.normalSize()->width << "x" << window.normalSize()->height;
    EXPECT_EQ(gtk_window_get_resizable(window.gtkWindow()), c.resizable);
    EXPECT_STREQ(gtk_window_get_title(window.gtkWindow()), c.title.c_str());
    EXPECT_EQ(iconWidths(window), c.icons);
    // The minimum holds against a resize asked for below it.
    gtk_window_resize(window.gtkWindow(), 120, 120);
    // The requested 120x120 is raised to the minimum. Case two settles at 500x400, the fixed
    // window stays at 300x200, and the others reach 120x120.
    EXPECT_TRUE(waitForSize(window, c.minimum)) << window.normalSize()->width << "x" << window.normalSize()->height;
  }
}

TEST(AppWindowE2ETest, FullscreenOpensFullScreenUnlessTheCommandLineGivesASize) {
  NROTestSandbox sandbox(nlohmann::json{{"CFBundleDisplayName", "Full"}});
  sandbox.writeBundleFile("config.xml", configWith("<preference name='Fullscreen' value='true'/>"));
  struct Case {
    std::optional<NROGtkWindowSize> commandLine;
    bool fullscreen;
  };
  // A command-line size overrides the Fullscreen preference. Without one, the window must enter
  // the fullscreen state.
  for (const Case& c : {Case{std::nullopt, true}, Case{NROGtkWindowSize{400, 300}, false}}) {
    SCOPED_TRACE(c.fullscreen);
    NROAppWindow appWindow(*sandbox.bundle(), *sandbox.container(), c.commandLine);
    GtkWidget* widget = GTK_WIDGET(appWindow.window().gtkWindow());
    appWindow.window().show();
    ASSERT_TRUE(NROTestRunUntil([&] { return gtk_widget_get_mapped(widget); }));
    // The state is read again on each poll, because the window manager applies fullscreen after
    // mapping.
    auto state = [&] { return gdk_window_get_state(gtk_widget_get_window(widget)); };
    if (c.fullscreen) {
      EXPECT_TRUE(NROTestRunUntil([&] { return (state() & GDK_WINDOW_STATE_FULLSCREEN) != 0; }));
    } else {
      // With a size given, the window takes exactly that size and must not carry the fullscreen
      // flag.
      EXPECT_TRUE(waitForSize(appWindow.window(), *c.commandLine));
      EXPECT_EQ(state() & GDK_WINDOW_STATE_FULLSCREEN, 0);
    }
  }
}

// Each window lives in its own block, so it is destroyed before the next one reads the stored
// size.
TEST(AppWindowE2ETest, TheSizeAUserGaveComesBackAndCommandLineSizesAreNotKept) {
  NROTestSandbox sandbox(nlohmann::json{{"CFBundleDisplayName", "Kept"}});
  sandbox.writeBundleFile("config.xml", configWith("<preference name='WindowWidth' value='500'/>"
                                                   "<preference name='WindowHeight' value='400'/>"));
  {
    NROAppWindow first(*sandbox.bundle(), *sandbox.container(), std::nullopt);
    ASSERT_TRUE(showAndWait(first.window()));
    ASSERT_TRUE(waitForSize(first.window(), {500, 400}));
    gtk_window_resize(first.window().gtkWindow(), 620, 470);
    ASSERT_TRUE(waitForSize(first.window(), {620, 470}));
    // This returns true here because the size was given by the user, not by the command line.
    EXPECT_TRUE(first.rememberSize());
  }
  {
    NROAppWindow second(*sandbox.bundle(), *sandbox.container(), std::nullopt);
    // The kept 620 has already replaced config.xml's 500 in the options before the window is
    // shown.
    EXPECT_EQ(second.options().width, 620);
    ASSERT_TRUE(showAndWait(second.window()));
    EXPECT_TRUE(waitForSize(second.window(), {620, 470}));
  }
  {
    // This window starts from a command-line size. Its later resize and rememberSize must leave
    // the store untouched, which the final check confirms with 620x470.
    NROAppWindow withSize(*sandbox.bundle(), *sandbox.container(), NROGtkWindowSize{333, 222});
    ASSERT_TRUE(showAndWait(withSize.window()));
    EXPECT_TRUE(waitForSize(withSize.window(), {333, 222}));
    gtk_window_resize(withSize.window().gtkWindow(), 350, 250);
    ASSERT_TRUE(waitForSize(withSize.window(), {350, 250}));
    withSize.rememberSize();
  }
  EXPECT_EQ(NROWindowSizeStore::inContainer(*sandbox.container()).load(), (NROGtkWindowSize{620, 470}));
}

// The command itself: its screenshot is the whole window, so its size is the window's.
TEST(AppWindowRunTest, NerovoRunOpensAtTheKeptSizeAndSizeWins) {
  NROTestSandbox sandbox(nlohmann::json{{"CFBundleDisplayName", "Run"}});
  sandbox.writeBundleFile(
      "config.xml",
      configWith("<content src='index.html'/>"
                 "<preference name='NerovoWebViewEngine' value='NROWKWebViewEngine'/>"
                 "<preference name='UseScheme' value='true'/>"
                 "<feature name='WebViewEngine'><param name='ios-package' value='NROWKWebViewEngine'/></feature>"
                 "<allow-navigation href='velyx://*/*'/>"));
  sandbox.writeBundleFile("www/index.html", "<!DOCTYPE html><body><script src='nerovo.js'></script></body>");
  std::string bundle = sandbox.bundlePath();
  // A kept 530x410 is saved before any run. config.xml here sets no window size, so the kept size
  // is what the first run should open at.
  NROWindowSizeStore store = NROWindowSizeStore::inContainer(*sandbox.container());
  ASSERT_TRUE(store.save({530, 410}));
  std::string screenshot = sandbox.root() + "/window.png";
  // Each run writes a screenshot of the whole window and ends after load. On failure, the child's
  // stderr is echoed so the test log shows why.
  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args{
        NRO_NEROVO_BINARY,   "run", bundle, "--data-dir", sandbox.dataPath(), "--screenshot", screenshot,
        "--exit-after-load", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    NROTestProgramRun run = NROTestRunProgram(args);
    if (run.status != 0) std::fprintf(stderr, "%s", run.err.c_str());
    return run.status == 0;
  };
  auto shotSize = [&] {
    int width = 0, height = 0;
    // This reads only the PNG header's dimensions. If the file is missing, width and height stay 0
    // and the result is 0x0.
    gdk_pixbuf_get_file_info(screenshot.c_str(), &width, &height);
    return NROGtkWindowSize{width, height};
  };
  ASSERT_TRUE(run({}));
  EXPECT_EQ(shotSize(), (NROGtkWindowSize{530, 410}));
  // Opening at the kept size writes nothing new to the store.
  EXPECT_EQ(store.load(), (NROGtkWindowSize{530, 410}));

  ASSERT_TRUE(run({"--size", "420x300"}));
  EXPECT_EQ(shotSize(), (NROGtkWindowSize{420, 300}));
  // The --size run was shot at 420x300, but the store still holds 530x410.
  EXPECT_EQ(store.load(), (NROGtkWindowSize{530, 410}));
}

}  // namespace
