// The start-up floor: the least a WebKitGTK program does to show a page, with nothing of
// Nerovo. It opens a window of the given size, loads one page and exits when the page has
// finished loading, printing "startup_floor: ready at <us>" (steady clock, the same clock
// the host's start-up timeline uses) on standard error first. startup_bench runs it in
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

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
  std::fprintf(stderr, "startup_floor: ready at %lld us\n", static_cast<long long>(now.count()));
  std::fflush(stderr);
  g_main_loop_quit(static_cast<Floor*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "startup_floor: no display (run it under xvfb-run -a)\n");
    return 1;
  }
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
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gulong loadSignal = g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &floor);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, uri.c_str());
  g_main_loop_run(floor.loop);
  g_signal_handler_disconnect(view, loadSignal);
  gtk_widget_destroy(window);
  g_main_loop_unref(floor.loop);
  return 0;
}
