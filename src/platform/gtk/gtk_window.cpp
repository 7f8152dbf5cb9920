#include "platform/gtk/gtk_window.h"

#include "platform/gtk/async_call.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/main_queue.h"

NROGtkWindow::NROGtkWindow(const NROGtkWindowOptions& options) {
  NRO_ASSERT_MAIN_THREAD();
  window_ = GObjectPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(gtkWindow(), options.width, options.height);
  if (!options.title.empty()) gtk_window_set_title(gtkWindow(), options.title.c_str());
  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window_.get()), overlay_);
  connections_.emplace_back(window_.get(), "focus-in-event", G_CALLBACK(onFocusInEvent), this);
  connections_.emplace_back(window_.get(), "focus-out-event", G_CALLBACK(onFocusOutEvent), this);
  connections_.emplace_back(window_.get(), "window-state-event", G_CALLBACK(onWindowStateEvent), this);
  connections_.emplace_back(window_.get(), "delete-event", G_CALLBACK(onDeleteEvent), this);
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
  webView_.reset();
  gtk_widget_destroy(window_.get());
}

void NROGtkWindow::setWebView(std::shared_ptr<NROGtkWebView> webView) {
  NRO_ASSERT_MAIN_THREAD();
  if (webView_) gtk_container_remove(GTK_CONTAINER(overlay_), webView_->widget());
  webView_ = std::move(webView);
  if (webView_) {
    gtk_container_add(GTK_CONTAINER(overlay_), webView_->widget());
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
void finishSnapshot(GObject* source, GAsyncResult* result, const std::string& path,
                    const std::function<void(std::optional<std::string>)>& done) {
  NROGError error;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out());
  if (!surface) {
    done(error.message("snapshot failed"));
    return;
  }
  cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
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
    NROMainQueue::main().post([done] { done(std::string("no web view")); });
    return;
  }
  auto ready = NROAsyncCall([path, done = std::move(done)](GObject* source, GAsyncResult* result) {
    finishSnapshot(source, result, path, done);
  });
  webkit_web_view_get_snapshot(webView_->webKitView(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, ready.callback, ready.data);
}

gboolean NROGtkWindow::onFocusInEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<NROGtkWindow*>(data);
  if (self->onFocusIn) self->onFocusIn();
  return FALSE;
}

gboolean NROGtkWindow::onFocusOutEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<NROGtkWindow*>(data);
  if (self->onFocusOut) self->onFocusOut();
  return FALSE;
}

gboolean NROGtkWindow::onWindowStateEvent(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<NROGtkWindow*>(data);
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

void NROGtkWindow::onLowMemoryWarning(GMemoryMonitor*, GMemoryMonitorWarningLevel level, gpointer data) {
  auto* self = static_cast<NROGtkWindow*>(data);
  if (self->onLowMemory) self->onLowMemory(level);
}
