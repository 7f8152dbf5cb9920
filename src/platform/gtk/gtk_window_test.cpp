/*
 * Tests the GTK window and the code around it by pumping the main queue until a condition holds or
 * ten seconds pass. They cover alert dialogs answered with gtk_dialog_response, a PNG snapshot of
 * a red page, close requests that leave the window shown, a resize that reaches the application's
 * screen bounds and root controller, and an overlay widget's opacity following a view's fade.
 * Dialogs and overlay widgets are found through GTK's own lists rather than through the code under
 * test.
 */
#include "platform/gtk/gtk_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/gtk/gtk_alert_presenter.h"
#include "platform/gtk/gtk_application.h"
#include "platform/gtk/gtk_view_tree.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/main_queue.h"

namespace {

// Returns false on timeout, so ASSERT_TRUE fails the test instead of letting it hang.
bool pump(const std::function<bool()>& condition, int ms = 10000) {
  return NROMainQueue::main().runUntil(condition, std::chrono::milliseconds(ms));
}

// Gives the last visible dialog among the toplevels, or null, which is how the tests check that an
// answered dialog closed.
GtkDialog* openDialog() {
  GtkDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) found = GTK_DIALOG(item->data);
  }
  // Only the list is freed; the toplevels in it are not owned by the caller.
  g_list_free(toplevels);
  return found;
}

TEST(GtkAlertPresenterTest, DialogsAnswerWithTheChosenButtonAndText) {
  // The host window is shown so that the dialog has a window to be transient for, which is checked
  // below.
  NROGtkWindow window({200, 200, "Host"});
  window.show();
  NROGtkAlertPresenter presenter;
  struct Case {
    NROAlertRequest request;
    int response;  // what the user does
    std::optional<size_t> button;
    std::string text;
  };
  // Response 1 picks button 1 with empty text; response 0 with preset text "abc" picks button 0
  // and returns "abc"; a delete event, as from closing the dialog, gives no button.
  const Case cases[] = {
      {{"App", "Sure?", {"OK", "Cancel"}, std::nullopt}, 1, 1, ""},
      {{"App", "Name?", {"OK", "Cancel"}, "abc"}, 0, 0, "abc"},
      {{"App", "Hello", {"OK"}, std::nullopt}, GTK_RESPONSE_DELETE_EVENT, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.message);
    // Counting the calls makes the test require exactly one answer per dialog.
    int calls = 0;
    NROAlertResult result;
    presenter.present(c.request, [&](const NROAlertResult& r) {
      ++calls;
      result = r;
    });
    GtkDialog* dialog = nullptr;
    // The assignment inside the condition keeps the dialog that was found.
    ASSERT_TRUE(pump([&] { return (dialog = openDialog()) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "App");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window.gtkWindow());
    gtk_dialog_response(dialog, c.response);
    ASSERT_TRUE(pump([&] { return calls == 1; }));
    EXPECT_EQ(result.button, c.button);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(openDialog(), nullptr);
  }
}

TEST(GtkWindowTest, SnapshotWritesThePageAsPNG) {
  NROGtkWindow window({120, 80, "Snapshot"});
  auto view = std::make_shared<NROGtkWebView>(NRORect{0, 0, 120, 80});
  window.setWebView(view);
  window.show();
  bool finished = false;
  // Allows every navigation and raises the flag when the page has loaded, so the snapshot is taken
  // of a finished red page.
  struct Finish : NROWebViewNavigationDelegate {
    bool* flag;
    void decidePolicy(NROWebView&, const NRONavigationAction&, std::function<void(bool)> d) override { d(true); }
    void didFinishNavigation(NROWebView&) override { *flag = true; }
  };
  auto nav = std::make_shared<Finish>();
  nav->flag = &finished;
  view->setNavigationDelegate(nav);
  view->loadHTMLString("<body style='margin:0;background:#ff0000'></body>", std::nullopt);
  ASSERT_TRUE(pump([&] { return finished; }));

  // The process id in the name keeps parallel runs from sharing a file.
  std::string path = testing::TempDir() + "nro_snapshot_" + std::to_string(getpid()) + ".png";
  // The outer optional stays empty until done runs; the inner one is empty on success and holds
  // the error text otherwise.
  std::optional<std::optional<std::string>> outcome;
  window.snapshotToPNG(path, [&](std::optional<std::string> error) { outcome = error; });
  ASSERT_TRUE(pump([&] { return outcome.has_value(); }));
  ASSERT_FALSE(outcome->has_value()) << **outcome;
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  EXPECT_GT(cairo_image_surface_get_width(image), 0);
  cairo_surface_flush(image);
  // In ARGB32 each pixel is 4 bytes, so byte 40 of row 10 is pixel 10 of that row, well inside the
  // 120 by 80 page.
  const unsigned char* pixel = cairo_image_surface_get_data(image) + 10 * cairo_image_surface_get_stride(image) + 40;
  EXPECT_EQ(pixel[2], 0xff);  // ARGB32 in little-endian memory: B, G, R, A
  EXPECT_EQ(pixel[1], 0x00);
  cairo_surface_destroy(image);
  unlink(path.c_str());

  // The view outlives the window that showed it.
  window.setWebView(nullptr);
  // The test still holds view, so it survives; removing it from the window leaves it without a
  // parent.
  EXPECT_EQ(gtk_widget_get_parent(view->widget()), nullptr);
}

TEST(GtkWindowTest, CloseRequestIsReportedAndTheWindowStays) {
  NROGtkWindow window({100, 100, "Close"});
  window.show();
  int closes = 0;
  window.onCloseRequest = [&] { ++closes; };
  // gtk_window_close sends the same delete-event as a close button; the handler answers TRUE, so
  // the window must still be visible.
  gtk_window_close(window.gtkWindow());
  ASSERT_TRUE(pump([&] { return closes == 1; }));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.gtkWindow())));
}

// The root controller's side of a window resize.
class SizeRecorder : public NROViewControllerEvents {
 public:
  // Only viewWillTransitionToSize records anything; the other events are accepted and ignored.
  void loadView(const NRORect&) override {}
  void viewDidLoad() override {}
  void viewWillAppear(bool) override {}
  void viewDidAppear(bool) override {}
  void viewWillDisappear(bool) override {}
  void viewDidDisappear(bool) override {}
  void viewWillLayoutSubviews() override {}
  void viewDidLayoutSubviews() override {}
  void viewWillTransitionToSize(const NROSize& size) override { sizes.push_back(size); }
  void didReceiveMemoryWarning() override {}
  void viewDidUnload() override {}
  std::vector<NROSize> sizes;
};

class WindowDelegate : public NROApplicationDelegate {
 public:
  bool didFinishLaunching(NROApplication& app) override {
    window_ = std::make_shared<NROWindow>(app.screenBounds());
    window_->setRootViewController(recorder);
    window_->makeKeyAndVisible();
    return true;
  }
  bool openURL(const std::optional<std::string>&) override { return false; }
  std::shared_ptr<NROWindow> window() const override { return window_; }
  std::shared_ptr<SizeRecorder> recorder = std::make_shared<SizeRecorder>();

 private:
  std::shared_ptr<NROWindow> window_;
};

TEST(GtkApplicationTest, AResizedWindowIsTheScreenAndLaysTheHostOutAgain) {
  NROGtkWindow window({300, 200, "Resize"});
  NROGtkApplication app;
  // The screen bounds match the window's 300 by 200, so the first allocation should bring no
  // transition.
  app.setScreenBounds({0, 0, 300, 200});
  app.attachWindow(window);
  auto delegate = std::make_shared<WindowDelegate>();
  app.setDelegate(delegate);
  ASSERT_TRUE(app.finishLaunching());
  window.show();
  // The wait ends when the mapped window has reported its default size as normal, and at that
  // point no size transition is expected yet.
  ASSERT_TRUE(pump([&] { return window.normalSize() == NROGtkWindowSize{300, 200}; }));
  EXPECT_TRUE(delegate->recorder->sizes.empty());

  // After the resize to 420 by 260, the root controller, the application's screen bounds and the
  // window frame are all expected to follow.
  gtk_window_resize(window.gtkWindow(), 420, 260);
  ASSERT_TRUE(pump([&] { return !delegate->recorder->sizes.empty(); }));
  EXPECT_EQ(delegate->recorder->sizes.back(), (NROSize{420, 260}));
  EXPECT_EQ(app.screenBounds(), (NRORect{0, 0, 420, 260}));
  EXPECT_EQ(delegate->window()->frame(), (NRORect{0, 0, 420, 260}));
  app.setDelegate(nullptr);
}

}  // namespace

namespace {
// The widgets the view tree laid over the window's web view.
std::vector<GtkWidget*> overlayChildren(NROGtkWindow& window) {
  // The overlay's main child is the web view; every other child is a widget the view tree laid
  // over it.
  std::vector<GtkWidget*> found;
  GtkWidget* main = gtk_bin_get_child(GTK_BIN(window.overlay()));
  GList* children = gtk_container_get_children(GTK_CONTAINER(window.overlay()));
  for (GList* l = children; l; l = l->next) {
    if (l->data != main) found.push_back(GTK_WIDGET(l->data));
  }
  g_list_free(children);
  return found;
}
}  // namespace

TEST(GtkViewTreeTest, AFadeToTransparentIsShownOverItsDurationAndASetAlphaEndsIt) {
  NROGtkWindow window({120, 80, "Fade"});
  auto view = std::make_shared<NROGtkWebView>(NRORect{0, 0, 120, 80});
  window.setWebView(view);
  auto root = std::make_shared<NROView>(NRORect{0, 0, 120, 80});
  auto cover = std::make_shared<NROView>(NRORect{0, 0, 120, 80});
  cover->setBackgroundColor(NROColor{0, 0, 1, 1});
  root->addSubview(cover);
  // The root has one blue full-size cover view, so exactly one overlay widget is expected.
  auto tree = NROGtkViewTree::attach(window.overlay(), view->widget(), root);
  window.show();
  ASSERT_EQ(overlayChildren(window).size(), 1u);
  GtkWidget* widget = overlayChildren(window)[0];
  // Waiting for the mapping makes the opacity changes below land on a drawn widget.
  ASSERT_TRUE(pump([&] { return gtk_widget_get_mapped(widget) == TRUE; }));

  struct Case {
    const char* name;
    bool showAgain;  // alpha back to 1, without animation, in the middle of the fade
  } cases[] = {{"fade to the end", false}, {"shown again mid-fade", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an opaque, synced cover, whatever the previous case left.
    cover->setAlpha(1);
    tree->sync();
    bool finished = false;
    NROView::animate(
        1.0, [&] { cover->setAlpha(0); }, [&](bool) { finished = true; });
    // The model holds the end value at once; the widget goes there over the second.
    EXPECT_FALSE(cover->isVisibleInTree());
    double seen = -1;
    ASSERT_TRUE(pump([&] {
      double opacity = gtk_widget_get_opacity(widget);
      // A visible opacity strictly between 0.05 and 0.95 shows that at least one frame of the fade
      // was drawn.
      if (gtk_widget_get_visible(widget) && opacity > 0.05 && opacity < 0.95) seen = opacity;
      return seen >= 0 || finished;
    })) << "nothing happened";
    EXPECT_GE(seen, 0) << "the view went without a frame of its fade";
    if (c.showAgain) {
      // Setting alpha back to 1 without animation mid-fade must set opacity 1 at once and keep it
      // there after the animation's completion runs.
      cover->setAlpha(1);
      tree->sync();
      EXPECT_EQ(gtk_widget_get_opacity(widget), 1.0);
      ASSERT_TRUE(pump([&] { return finished; }));
      EXPECT_EQ(gtk_widget_get_opacity(widget), 1.0);
      EXPECT_TRUE(gtk_widget_get_visible(widget));
    } else {
      // At the end of a full fade the widget is expected to be hidden, not just transparent.
      ASSERT_TRUE(pump([&] { return finished && !gtk_widget_get_visible(widget); }));
    }
  }
  window.setWebView(nullptr);
}
