/*
 * Builds one GTK toplevel window whose only child is a GtkOverlay. The web view goes into that
 * overlay as its main child, and other widgets are stacked above it with addOverlay. The
 * constructor applies the options and connects the window's focus, window-state, delete and
 * size-allocate signals, plus GLib's low-memory signal, to static handlers. Each handler casts its
 * user data back to this object and calls the matching public callback only when it is set.
 * onSizeAllocate keeps size_ to report only real changes, and normalSize_ for sizes seen outside
 * maximised, full-screen or tiled states. Snapshots use WebKit's asynchronous snapshot and end
 * with a PNG file or an error text.
 */
#include "platform/gtk/gtk_window.h"

#include "platform/gtk/async_call.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/log.h"
#include "platform/main_queue.h"

NROGtkWindow::NROGtkWindow(const NROGtkWindowOptions& options) {
  NRO_ASSERT_MAIN_THREAD();
  window_ = GObjectPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(gtkWindow(), options.width, options.height);
  if (!options.title.empty()) gtk_window_set_title(gtkWindow(), options.title.c_str());
  // An axis given as 0 or less passes -1, which leaves that axis unconstrained; for example
  // minWidth 400 with minHeight 0 requests 400 by -1.
  if (options.minWidth > 0 || options.minHeight > 0) {
    // A size request on a toplevel is its minimum: GTK clamps every resize to it.
    gtk_widget_set_size_request(window_.get(), options.minWidth > 0 ? options.minWidth : -1,
                                options.minHeight > 0 ? options.minHeight : -1);
  }
  gtk_window_set_resizable(gtkWindow(), options.resizable);
  if (options.fullscreen) gtk_window_fullscreen(gtkWindow());
  setIcons(options.iconPNGs);
  // overlay_ is kept as a raw pointer because the window owns it once it is added on the next
  // line, and it goes with the window.
  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window_.get()), overlay_);
  // Every handler receives this as user data, which is why the destructor clears connections_
  // before it touches any widget.
  connections_.emplace_back(window_.get(), "focus-in-event", G_CALLBACK(onFocusInEvent), this);
  connections_.emplace_back(window_.get(), "focus-out-event", G_CALLBACK(onFocusOutEvent), this);
  connections_.emplace_back(window_.get(), "window-state-event", G_CALLBACK(onWindowStateEvent), this);
  connections_.emplace_back(window_.get(), "delete-event", G_CALLBACK(onDeleteEvent), this);
  connections_.emplace_back(window_.get(), "size-allocate", G_CALLBACK(onSizeAllocate), this);
  // g_memory_monitor_dup_default returns a new reference, hence adopt; when it gives null, no
  // low-memory signal is connected and onLowMemory never fires.
  memoryMonitor_ = GObjectPtr<GMemoryMonitor>::adopt(g_memory_monitor_dup_default());
  if (memoryMonitor_) {
    connections_.emplace_back(memoryMonitor_.get(), "low-memory-warning", G_CALLBACK(onLowMemoryWarning), this);
  }
}

NROGtkWindow::~NROGtkWindow() {
  NRO_ASSERT_MAIN_THREAD();
  connections_.clear();
  // The view outlives its place in the window when someone else still holds it.
  if (webView_) gtk_container_remove(GTK_CONTAINER(overlay_), webView_->widget());
  // This drops only the window's share of the view; a view held elsewhere stays alive, now without
  // a parent.
  webView_.reset();
  // Destroying the toplevel also destroys the overlay and any overlay widgets still in it.
  gtk_widget_destroy(window_.get());
}

// Each PNG is decoded with its own loader, and GTK gets the list of the images that decoded; when
// none decodes, the window's icon is left as it was.
void NROGtkWindow::setIcons(const std::vector<std::string>& pngs) {
  GList* icons = nullptr;
  for (const auto& png : pngs) {
    NROGError error;
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", error.out()));
    GdkPixbuf* image = nullptr;
    if (loader) {
      // When the write fails, its error is already set, so the close gets no error slot because a
      // GError may be set only once; the write's message is the one logged.
      bool written =
          gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), error.out());
      // Closed in any case: a loader dropped open complains.
      bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr);
      // The pixbuf belongs to the loader, so the append below takes its own reference before the
      // loader is released at the end of the iteration.
      if (written && closed) image = gdk_pixbuf_loader_get_pixbuf(loader.get());
    }
    if (!image) {
      NROLog("NROGtkWindow: an icon is not a PNG image GTK can read ({})", error.message("no image in it"));
      continue;
    }
    icons = g_list_append(icons, g_object_ref(image));
  }
  // gtk_window_set_icon_list takes its own references, so the list and the references taken above
  // are freed whether or not it was called.
  if (icons) gtk_window_set_icon_list(gtkWindow(), icons);
  g_list_free_full(icons, g_object_unref);
}

std::optional<NROGtkWindowSize> NROGtkWindow::primaryWorkArea() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A display without a primary monitor falls back to monitor 0.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // A zero or negative work area is reported as none rather than as a size.
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return NROGtkWindowSize{area.width, area.height};
}

void NROGtkWindow::setWebView(std::shared_ptr<NROGtkWebView> webView) {
  NRO_ASSERT_MAIN_THREAD();
  // The old view is taken out of the overlay before the pointer is replaced, so a null argument
  // leaves the window empty and the old view parentless.
  if (webView_) gtk_container_remove(GTK_CONTAINER(overlay_), webView_->widget());
  webView_ = std::move(webView);
  if (webView_) {
    gtk_container_add(GTK_CONTAINER(overlay_), webView_->widget());
    // The new widget is shown here because show_all may already have run, and it would not reach a
    // child added later.
    gtk_widget_show(webView_->widget());
  }
}

void NROGtkWindow::addOverlay(GtkWidget* widget) {
  NRO_ASSERT_MAIN_THREAD();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), widget);
  gtk_widget_show(widget);
}

void NROGtkWindow::removeOverlay(GtkWidget* widget) {
  NRO_ASSERT_MAIN_THREAD();
  // Only a widget still inside this overlay is removed, so a second call, or a widget never added,
  // does nothing.
  if (gtk_widget_get_parent(widget) == overlay_) gtk_container_remove(GTK_CONTAINER(overlay_), widget);
}

void NROGtkWindow::show() {
  NRO_ASSERT_MAIN_THREAD();
  gtk_widget_show_all(window_.get());
}

void NROGtkWindow::present() {
  NRO_ASSERT_MAIN_THREAD();
  gtk_window_present(gtkWindow());
}

namespace {
// Turns WebKit's finished snapshot into exactly one call of done: the snapshot error, cairo's
// status text when writing the PNG fails, or nullopt on success.
void finishSnapshot(GObject* source, GAsyncResult* result, const std::string& path,
                    const std::function<void(std::optional<std::string>)>& done) {
  NROGError error;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out());
  if (!surface) {
    done(error.message("snapshot failed"));
    return;
  }
  cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  // The surface is released before the status is checked, so both outcomes free it.
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    done(std::string(cairo_status_to_string(status)));
    return;
  }
  done(std::nullopt);
}
}  // namespace

void NROGtkWindow::snapshotToPNG(const std::string& path, std::function<void(std::optional<std::string>)> done) {
  NRO_ASSERT_MAIN_THREAD();
  if (!webView_) {
    // Even without a view, done is called later through the main queue and never inside this call,
    // as the method's contract requires.
    NROMainQueue::main().post([done] { done(std::string("no web view")); });
    return;
  }
  auto ready = NROAsyncCall([path, done = std::move(done)](GObject* source, GAsyncResult* result) {
    finishSnapshot(source, result, path, done);
  });
  // Only the visible region is captured, with no options and no cancellable.
  webkit_web_view_get_snapshot(webView_->webKitView(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, ready.callback, ready.data);
}

gboolean NROGtkWindow::onFocusInEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<NROGtkWindow*>(data);
  if (self->onFocusIn) self->onFocusIn();
  // FALSE lets GTK's other handlers and default processing see the event as well.
  return FALSE;
}

gboolean NROGtkWindow::onFocusOutEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<NROGtkWindow*>(data);
  if (self->onFocusOut) self->onFocusOut();
  return FALSE;
}

gboolean NROGtkWindow::onWindowStateEvent(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<NROGtkWindow*>(data);
  // The callback runs only when the iconified bit itself changed, so a maximise alone reports
  // nothing.
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && self->onIconifyChanged) {
    self->onIconifyChanged((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  }
  return FALSE;
}

gboolean NROGtkWindow::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<NROGtkWindow*>(data);
  if (self->onCloseRequest) self->onCloseRequest();
  // Kept: destroying the window here would tear the web view out from under its engine.
  return TRUE;
}

void NROGtkWindow::onSizeAllocate(GtkWidget* widget, GdkRectangle*, gpointer data) {
  auto* self = static_cast<NROGtkWindow*>(data);
  NROGtkWindowSize size;
  gtk_window_get_size(GTK_WINDOW(widget), &size.width, &size.height);
  // size_ starts empty, so the first allocation is always reported.
  if (size != self->size_) {
    self->size_ = size;
    if (self->onResize) self->onResize(size);
  }
  // A maximised or full-screen size belongs to the screen, not to the user's choice. The
  // first allocation comes before the window is on screen: its default size, normal.
  GdkWindow* surface = gtk_widget_get_window(widget);
  constexpr int kNotNormal = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  // Before the window is realized there is no GdkWindow, so the first allocation counts as normal.
  if (surface && (gdk_window_get_state(surface) & kNotNormal)) return;
  self->normalSize_ = size;
}

void NROGtkWindow::onLowMemoryWarning(GMemoryMonitor*, GMemoryMonitorWarningLevel level, gpointer data) {
  auto* self = static_cast<NROGtkWindow*>(data);
  if (self->onLowMemory) self->onLowMemory(level);
}
