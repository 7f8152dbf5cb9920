// End to end for the screen around the page: real pages in the real web view and window,
// using the clipboard, status bar and splash screen services through the whole bridge.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/host_environment_builder.h"
#include "e2e_support.h"
#include "host/view_controller.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_view_tree.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/gtk_window.h"
#include "platform/headless/headless_application.h"
#include "platform/main_queue.h"
#include "platform/pasteboard.h"
#include "platform/plist_file.h"
#include "platform/testsupport/test_environment.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class ChromeE2ETest : public NROE2EFixture {
 protected:
  // Writes a bundle whose start page loads the runtime and the plug-in modules, with the
  // extra config.xml lines and Info.plist keys, then launches it in a shown window.
  void launch(const std::string& configLines, json info = json::object(),
              const std::function<void(const fs::path&)>& addFiles = {}) {
    fs::path bundle = fs::path(sandbox.root()) / "chrome.app";
    fs::create_directories(bundle / "www/plugins");
    if (addFiles) addFiles(bundle);
    info["CFBundleIdentifier"] = "org.nerovo.chrome";
    info["CFBundleVersion"] = "1";
    NROWritePlistFileAtomically((bundle / "Info.plist").string(), info);
    int port = NROTestFreePort();
    sandbox.writeFile((bundle / "config.xml").string(),
                      "<?xml version='1.0' encoding='utf-8'?>\n<widget id='org.nerovo.chrome' version='1.0.0'>\n"
                      "<content src='index.html' />\n"
                      "<feature name='IntentAndNavigationFilter'><param name='ios-package' "
                      "value='NROIntentAndNavigationFilter' /><param name='onload' value='true' /></feature>\n"
                      "<preference name='NerovoWebViewEngine' value='NROWKWebViewEngine' />\n"
                      "<preference name='WKPort' value='" +
                          std::to_string(port) + "' />\n" + configLines +
                          "<allow-navigation href='http://localhost:" + std::to_string(port) + "/*' />\n</widget>\n");
    std::string scripts = NROE2ECopyPageRuntime(bundle / "www", true);
    sandbox.writeFile((bundle / "www/index.html").string(),
                      "<!DOCTYPE html><html><head><meta charset='utf-8'></head>"
                      "<body style='margin:0;background:#ffffff'>" +
                          scripts + "</body></html>");
    NROE2ELaunch options;
    options.bundlePath = bundle.string();
    options.dataDirectory = sandbox.dataPath();
    options.screen = NRORect{0, 0, 400, 600};
    options.window = NROGtkWindowOptions{400, 600, "chrome"};
    options.attachViewTree = true;
    launchApp(options);
  }
  bool waitForReady() { return waitForRuntime(); }

  NROTestSandbox sandbox;

  // The window as drawn now, written to a PNG under the sandbox and read back.
  // The page paints in its own process: captures repeat until the bottom-left pixel shows
  // it (the colour given), or the time is up.
  GObjectPtr<GdkPixbuf> capture(const std::string& name, uint32_t pageColour = 0xFFFFFF, int attempts = 40) {
    std::string path =
        (getenv("NRO_SCREENSHOT_DIR") ? std::string(getenv("NRO_SCREENSHOT_DIR")) : sandbox.root()) + "/" + name;
    GObjectPtr<GdkPixbuf> image;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      NROTestSpin(std::chrono::milliseconds(100));
      if (!NROGtkWriteWindowPNG(GTK_WIDGET(window->gtkWindow()), path)) continue;
      image = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(path.c_str(), nullptr));
      if (image && pixel(image, 5, gdk_pixbuf_get_height(image.get()) - 1) == pageColour) break;
    }
    std::printf("screenshot: %s\n", path.c_str());
    return image;
  }
  // The window's pixel as drawn now, or nothing when the window cannot be drawn.
  std::optional<uint32_t> pixelNow(int x, int y) {
    std::string path = sandbox.root() + "/now.png";
    if (!NROGtkWriteWindowPNG(GTK_WIDGET(window->gtkWindow()), path)) return std::nullopt;
    auto image = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(path.c_str(), nullptr));
    if (!image) return std::nullopt;
    return pixel(image, x, y);
  }
  // The pixel as 0xRRGGBB.
  static uint32_t pixel(const GObjectPtr<GdkPixbuf>& image, int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(image.get()) + y * gdk_pixbuf_get_rowstride(image.get()) +
                      x * gdk_pixbuf_get_n_channels(image.get());
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  }
  // Rows from the top whose left pixel has the colour.
  static int rowsOf(const GObjectPtr<GdkPixbuf>& image, uint32_t colour) {
    int rows = 0;
    while (rows < gdk_pixbuf_get_height(image.get()) && pixel(image, 5, rows) == colour) ++rows;
    return rows;
  }
};

const char* kStatusBarFeature =
    "<feature name='StatusBar'><param name='ios-package' value='NROStatusBar' />"
    "<param name='onload' value='true' /></feature>\n";

const char* kSplashFeature =
    "<feature name='SplashScreen'><param name='ios-package' value='NROSplashScreen' />"
    "<param name='onload' value='true' /></feature>\n";

const char* kClipboardFeature =
    "<feature name='Clipboard'><param name='ios-package' value='NROClipboard' /></feature>\n";

}  // namespace

TEST_F(ChromeE2ETest, ClipboardRoundTripThroughTheDesktopClipboard) {
  launch(kClipboardFeature);
  ASSERT_TRUE(waitForReady()) << view->URL() << " " << evaluate("document.documentElement.outerHTML");
  // Sent back to back: the paste reads the text the copy just wrote.
  EXPECT_EQ(awaitPage("const c = nerovo.require('nerovo/plugins/clipboard');"
                      "const sent = [c.copy('r\u00f6und trip'), c.paste(), c.clear(), c.paste(), c.copy('last')];"
                      "return await Promise.all(sent);"),
            json({"r\u00f6und trip", "r\u00f6und trip", true, nullptr, "last"}));
  // It is the desktop's CLIPBOARD selection that holds it.
  std::optional<std::string> held;
  bool answered = false;
  NROPasteboard::general()->readText([&](std::optional<std::string> text) {
    held = std::move(text);
    answered = true;
  });
  ASSERT_TRUE(NROTestRunUntil([&] { return answered; }));
  EXPECT_EQ(held, "last");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  char* text = gtk_clipboard_wait_for_text(clipboard);
  EXPECT_STREQ(text, "last");
  g_free(text);
}

TEST_F(ChromeE2ETest, StatusBarStripOnTheWindow) {
  launch(kStatusBarFeature);
  ASSERT_TRUE(waitForReady());
  // Overlaying at start: the page runs to the top.
  EXPECT_EQ(rowsOf(capture("statusbar-overlay.png"), 0xFFFFFF), 600);

  EXPECT_EQ(awaitPage("const s = nerovo.require('nerovo/plugins/statusbar');"
                      "const visible = await new Promise(r => s.on('visibility', r));"
                      "await s.overlaysWebView(false); await s.backgroundColorByHexString('#FF0000');"
                      "return visible;"),
            true);
  auto strip = capture("statusbar-strip.png");
  EXPECT_EQ(rowsOf(strip, 0xFF0000), 20);
  EXPECT_EQ(pixel(strip, 395, 10), 0xFF0000u);
  EXPECT_EQ(pixel(strip, 5, 20), 0xFFFFFFu);
  EXPECT_EQ(pixel(strip, 5, 599), 0xFFFFFFu);

  // A click on the strip is the tap.
  evaluate("window.taps = 0; nerovo.require('nerovo/plugins/statusbar').on('tap', () => window.taps++); 1");
  controller->rootView()->statusBarTapped();
  EXPECT_TRUE(NROTestRunUntil([&] { return evaluate("window.taps") == 1; }));

  EXPECT_EQ(awaitPage("await nerovo.require('nerovo/plugins/statusbar').hide(); return 1;"), 1);
  EXPECT_EQ(rowsOf(capture("statusbar-hidden.png"), 0xFFFFFF), 600);
}

TEST_F(ChromeE2ETest, SplashCoversTheWindowUntilThePageHasLoaded) {
  const uint32_t blue = 0x2040C0;
  launch(kSplashFeature, json::object(), [&](const fs::path& bundle) {
    auto image = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 200, 300));
    gdk_pixbuf_fill(image.get(), (blue << 8) | 0xFF);
    ASSERT_TRUE(gdk_pixbuf_save(image.get(), (bundle / "Default.png").c_str(), "png", nullptr, nullptr));
  });
  // Right after start: the launch image, scaled to cover the window, over the page.
  auto before = capture("splash-before-load.png", blue, 1);

  ASSERT_TRUE(before);
  EXPECT_EQ(pixel(before, 5, 5), blue);
  EXPECT_EQ(pixel(before, 395, 595), blue);
  EXPECT_FALSE(gtk_widget_get_sensitive(view->widget()));  // no input reaches the page meanwhile

  // After the load (2 s) and the fade (0.5 s) the page is there and usable.
  ASSERT_TRUE(waitForReady());
  ASSERT_TRUE(
      NROTestRunUntil([&] { return controller->rootView()->userInteractionEnabled(); }, std::chrono::seconds(10)));
  auto after = capture("splash-after-load.png");
  ASSERT_TRUE(after);
  EXPECT_EQ(pixel(after, 5, 5), 0xFFFFFFu);
  EXPECT_EQ(pixel(after, 200, 300), 0xFFFFFFu);
  EXPECT_TRUE(gtk_widget_get_sensitive(view->widget()));
}

TEST_F(ChromeE2ETest, SplashFadesOverItsDurationAndAShowStopsTheFade) {
  const uint32_t blue = 0x2040C0;
  const uint32_t white = 0xFFFFFF;
  // A 2 s fade that starts 3 s after the page has loaded.
  launch(std::string(kSplashFeature) + "<preference name='FadeSplashScreenDuration' value='2' />\n" +
             "<preference name='SplashScreenDelay' value='5000' />\n",
         json::object(), [&](const fs::path& bundle) {
           auto image = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 200, 300));
           gdk_pixbuf_fill(image.get(), (blue << 8) | 0xFF);
           ASSERT_TRUE(gdk_pixbuf_save(image.get(), (bundle / "Default.png").c_str(), "png", nullptr, nullptr));
         });
  ASSERT_TRUE(waitForReady());

  // Frames while the splash goes: the first that is no longer the whole splash must be a
  // blend of splash and page (each channel between the two), not the bare page.
  std::vector<uint32_t> frames;
  ASSERT_TRUE(NROTestRunUntil(
      [&] {
        auto now = pixelNow(5, 5);
        if (now && (frames.empty() || frames.back() != *now)) frames.push_back(*now);
        return now && *now != blue;
      },
      std::chrono::seconds(20)));
  uint32_t between = frames.back();
  EXPECT_NE(between, white) << "the splash went without a frame of its fade";
  for (int shift : {16, 8, 0}) {
    uint32_t channel = (between >> shift) & 0xFF;
    EXPECT_GE(channel, (blue >> shift) & 0xFF) << std::hex << between;
    EXPECT_LE(channel, 0xFFu) << std::hex << between;
  }

  // Shown again mid-fade (in the same turn of the loop, so the fade cannot have ended): the
  // splash is whole at once and stays past the fade's end.
  ASSERT_FALSE(controller->rootView()->userInteractionEnabled()) << "the fade is still under way";
  controller->commandQueue()->execute(NROInvokedUrlCommand(json::array(), "INVALID", "SplashScreen", "show"));
  EXPECT_TRUE(NROTestRunUntil([&] { return pixelNow(5, 5) == blue; }));
  EXPECT_FALSE(
      NROTestRunUntil([&] { return controller->rootView()->userInteractionEnabled(); }, std::chrono::seconds(3)))
      << "the fade went on after the show";
  EXPECT_EQ(pixelNow(5, 5), blue);
  EXPECT_FALSE(gtk_widget_get_sensitive(view->widget()));
}
