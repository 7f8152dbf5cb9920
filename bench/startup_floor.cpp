// The start-up floor: the least a WebKitGTK program does to show a page, with nothing of
// Nerovo. It opens a window of the given size, loads one page and exits when the page has
// finished loading. On standard error it prints its phases as "startup_floor: <phase> at
// <us> us" (steady clock, the clock of the host's start-up timeline), "ready" last. startup_bench runs it in
// turns with `nerovo run`. Needs a display. Not a test: it never fails on a time.
//
//   startup_floor <page URI> [--size WxH]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

struct Floor {
  GMainLoop* loop = nullptr;
};

// The floor's own timeline, in the host's format, so that the bench sets the two side by side.
void mark(const char* phase) {
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
  std::fprintf(stderr, "startup_floor: %s at %lld us\n", phase, static_cast<long long>(now.count()));
  std::fflush(stderr);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) mark("page load started");
  if (event != WEBKIT_LOAD_FINISHED) return;
  mark("ready");
  g_main_loop_quit(static_cast<Floor*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
  mark("main");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "startup_floor: no display (run it under xvfb-run -a)\n");
    return 1;
  }
  mark("display open");
  std::string uri;
  int width = 800, height = 600;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      std::sscanf(argv[++i], "%dx%d", &width, &height);
    } else {
      uri = arg;
    }
  }
  if (uri.empty()) {
    std::fprintf(stderr, "usage: startup_floor <page URI> [--size WxH]\n");
    return 2;
  }
  Floor floor;
  floor.loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  mark("window made");
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  mark("web view made");
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gulong loadSignal = g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &floor);
  gtk_widget_show_all(window);
  mark("window shown");
  webkit_web_view_load_uri(view, uri.c_str());
  g_main_loop_run(floor.loop);
  g_signal_handler_disconnect(view, loadSignal);
  gtk_widget_destroy(window);
  g_main_loop_unref(floor.loop);
  return 0;
}
