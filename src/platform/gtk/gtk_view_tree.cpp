/*
 * Mirrors an NROView tree onto a GtkOverlay. viewDidChange() collects any animation durations and
 * folds a burst of changes into one posted sync(). sync() walks the tree in painter's order: the
 * web view's frame becomes margins on the existing web view widget, and every other shown view
 * gets an Entry with its own overlay child, whose place the overlay's get-child-position signal
 * reads from the view's frame. Opacity changes either apply at once or run on the widget's
 * frame-clock tick. Entries for views no longer met in the walk are torn down.
 * NROGtkWriteWindowPNG paints the window, then paints the overlay children again on top.
 */
#include "platform/gtk/gtk_view_tree.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/main_queue.h"

// Signal handlers and the tick callback receive a pointer to the Entry, which stays valid because
// the map holds each Entry through a unique_ptr; the view is held weakly, so the tree never keeps
// a view alive.
struct NROGtkViewTree::Entry {
  std::weak_ptr<NROView> view;
  GObjectPtr<GtkWidget> widget;
  std::vector<NROGSignalConnection> connections;
  GObjectPtr<GdkPixbuf> image;
  std::string imagePath;
  // The opacity animation under way: from, to, start (frame-clock microseconds), seconds.
  double from = 1, to = 1, seconds = 0;
  // A start of -1 tells tick() to take the first frame's time as the start; a tickId of 0 means no
  // fade is running.
  gint64 start = -1;
  guint tickId = 0;
};

// The tree is built with make_shared because viewDidChange() needs weak_from_this(); the first
// sync runs before returning.
std::shared_ptr<NROGtkViewTree> NROGtkViewTree::attach(GtkOverlay* overlay, GtkWidget* webView,
                                                       const std::shared_ptr<NROView>& root) {
  auto tree = std::make_shared<NROGtkViewTree>(overlay, webView, root);
  root->setTreeListener(tree);
  tree->sync();
  return tree;
}

NROGtkViewTree::NROGtkViewTree(GtkOverlay* overlay, GtkWidget* webView, std::shared_ptr<NROView> root)
    : overlay_(overlay), webView_(webView), root_(std::move(root)) {
  NRO_ASSERT_MAIN_THREAD();
  // The raw this pointer given to the signal handler is why the destructor disconnects first.
  positionConnection_ = NROGSignalConnection(overlay_, "get-child-position", G_CALLBACK(childPosition), this);
}

NROGtkViewTree::~NROGtkViewTree() {
  positionConnection_.disconnect();
  std::vector<NROView*> keys;
  // The keys are copied first because removeEntry() erases from entries_ while the loop would
  // still be walking it.
  for (const auto& [key, entry] : entries_) keys.push_back(key);
  for (auto* key : keys) removeEntry(key);
}

void NROGtkViewTree::viewDidChange(NROView& view, double animationDuration) {
  // The last duration recorded for a view before the sync is the one applied; changes made without
  // animation add nothing here.
  if (animationDuration > 0) pendingAnimations_[&view] = animationDuration;
  if (syncPosted_) return;
  syncPosted_ = true;
  std::weak_ptr<NROGtkViewTree> weak = weak_from_this();
  // Captures a weak pointer so that a tree destroyed before the task runs is simply skipped.
  NROMainQueue::main().post([weak] {
    if (auto tree = weak.lock()) tree->sync();
  });
}

NROGtkViewTree::Entry& NROGtkViewTree::entryFor(const std::shared_ptr<NROView>& view) {
  auto& slot = entries_[view.get()];
  // Entries are keyed by raw address, so a new view that reuses a freed view's address finds a
  // stale entry; the weak pointer check catches this case, and the stale entry is rebuilt.
  if (slot && slot->view.lock() == view) return *slot;
  // removeEntry() erases this key, which leaves slot dangling; the key is therefore looked up
  // again before the new entry is stored.
  if (slot) removeEntry(view.get());
  auto entry = std::make_unique<Entry>();
  entry->view = view;
  // A spinner is drawn by GTK itself, so only drawing areas get the draw and press handlers.
  GtkWidget* widget = view->kind() == NROView::Kind::ActivityIndicator ? gtk_spinner_new() : gtk_drawing_area_new();
  entry->widget = GObjectPtr<GtkWidget>::retain(widget);
  if (view->kind() != NROView::Kind::ActivityIndicator) {
    // A drawing area receives no button presses unless this mask is added.
    gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK);
    entry->connections.emplace_back(widget, "draw", G_CALLBACK(draw), entry.get());
    entry->connections.emplace_back(widget, "button-press-event", G_CALLBACK(pressed), entry.get());
  }
  // In the map first: adding the widget asks for its position at once.
  auto& placed = entries_[view.get()];
  placed = std::move(entry);
  gtk_overlay_add_overlay(overlay_, widget);
  return *placed;
}

void NROGtkViewTree::removeEntry(NROView* key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  Entry& entry = *it->second;
  // The tick callback and signals are removed first, so nothing can call back with this Entry
  // after it is erased.
  if (entry.tickId) gtk_widget_remove_tick_callback(entry.widget.get(), entry.tickId);
  entry.connections.clear();
  if (gtk_widget_get_parent(entry.widget.get()) == GTK_WIDGET(overlay_)) {
    gtk_container_remove(GTK_CONTAINER(overlay_), entry.widget.get());
  }
  entries_.erase(it);
}

void NROGtkViewTree::sync() {
  NRO_ASSERT_MAIN_THREAD();
  syncPosted_ = false;
  auto root = root_.lock();
  if (!root) return;
  // A host view that takes no input (a splash screen is up) leaves the page none either.
  gtk_widget_set_sensitive(webView_, root->userInteractionEnabled());
  // The map is moved out and then cleared, so it is empty again whatever the move left behind.
  auto animations = std::move(pendingAnimations_);
  pendingAnimations_.clear();
  std::vector<std::shared_ptr<NROView>> order;  // painter's order, root excluded
  // An iterative pre-order walk: children are pushed in reverse so the first child pops first.
  // With root [A, B] and A [A1], the order is A, A1, B.
  std::vector<std::shared_ptr<NROView>> walk(root->subviews().rbegin(), root->subviews().rend());
  while (!walk.empty()) {
    auto view = walk.back();
    walk.pop_back();
    order.push_back(view);
    walk.insert(walk.end(), view->subviews().rbegin(), view->subviews().rend());
  }
  std::map<NROView*, bool> live;
  int index = 0;
  for (const auto& view : order) {
    // Skipped before entryFor(), so a scroll view gets no widget and takes no index, and any old
    // entry it had is removed at the end.
    if (view->kind() == NROView::Kind::Scroll) continue;  // scroll views only hear taps
    NRORect f = view->frameInRoot();
    bool visible = view->isVisibleInTree();
    if (view->kind() == NROView::Kind::WebView) {
      NRORect b = root->bounds();
      // The margins are measured against the root's bounds and clamped at 0. With bounds of
      // 320x480 and a frame at y 20 with height 440, the top and bottom margins are both 20.
      gtk_widget_set_margin_top(webView_, std::max(0, static_cast<int>(std::lround(f.y))));
      gtk_widget_set_margin_start(webView_, std::max(0, static_cast<int>(std::lround(f.x))));
      gtk_widget_set_margin_bottom(webView_, std::max(0, static_cast<int>(std::lround(b.height - f.y - f.height))));
      gtk_widget_set_margin_end(webView_, std::max(0, static_cast<int>(std::lround(b.width - f.x - f.width))));
      gtk_widget_set_opacity(webView_, view->alpha());
      continue;
    }
    Entry& entry = entryFor(view);
    live[view.get()] = true;
    GtkWidget* widget = entry.widget.get();
    // index counts only views that have entries, so the overlay children follow the painter's
    // order.
    gtk_overlay_reorder_overlay(overlay_, widget, index++);
    if (view->kind() == NROView::Kind::Image) {
      auto& image = static_cast<NROImageView&>(*view);
      // The image is reloaded only when its path changes; a load that fails leaves image null, and
      // draw() then paints just the background.
      if (image.imagePath() != entry.imagePath) {
        entry.imagePath = image.imagePath();
        entry.image = GObjectPtr<GdkPixbuf>::adopt(
            entry.imagePath.empty() ? nullptr : gdk_pixbuf_new_from_file(entry.imagePath.c_str(), nullptr));
      }
    }
    if (view->kind() == NROView::Kind::ActivityIndicator) {
      if (static_cast<NROActivityIndicatorView&>(*view).isAnimating()) {
        gtk_spinner_start(GTK_SPINNER(widget));
      } else {
        gtk_spinner_stop(GTK_SPINNER(widget));
      }
    }
    // A fade to alpha 0 ends invisible, but the fade itself has to be seen: the widget stays
    // up while it runs. Hidden, or under a hidden ancestor, it goes at once.
    auto superview = view->superview();
    bool placed = !view->hidden() && (!superview || superview->isVisibleInTree());
    bool showing = gtk_widget_get_visible(widget) && gtk_widget_get_opacity(widget) > 0;
    auto animation = animations.find(view.get());
    // A new fade starts from the opacity on screen now, so a fade that interrupts another carries
    // on from where it is. A view that is invisible and stays invisible gets no fade.
    if (animation != animations.end() && placed && (visible || showing)) {
      entry.from = gtk_widget_get_opacity(widget);
      entry.to = view->alpha();
      entry.seconds = animation->second;
      entry.start = -1;
      if (!entry.tickId) entry.tickId = gtk_widget_add_tick_callback(widget, tick, &entry, nullptr);
    } else if (entry.tickId && (!placed || entry.to != view->alpha())) {
      // An alpha set without animation (a splash shown again mid-fade) ends the fade there.
      gtk_widget_remove_tick_callback(widget, entry.tickId);
      entry.tickId = 0;
      gtk_widget_set_opacity(widget, view->alpha());
    } else if (!entry.tickId) {
      gtk_widget_set_opacity(widget, view->alpha());
    }
    gtk_widget_set_visible(widget, visible || entry.tickId);
    // The resize makes the overlay ask childPosition() again, which picks up the new frame.
    gtk_widget_queue_resize(widget);
    gtk_widget_queue_draw(widget);
  }
  std::vector<NROView*> gone;
  for (const auto& [key, entry] : entries_) {
    // This catches views removed from the tree, scroll views and entries for the web view kind.
    if (!live.count(key)) gone.push_back(key);
  }
  for (auto* key : gone) removeEntry(key);
}

gboolean NROGtkViewTree::childPosition(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto* self = static_cast<NROGtkViewTree*>(data);
  // A linear search over all entries; returning FALSE leaves the widget to the overlay's default
  // placement.
  for (const auto& [key, entry] : self->entries_) {
    if (!entry || entry->widget.get() != widget) continue;
    auto view = entry->view.lock();
    if (!view) return FALSE;
    NRORect f = view->frameInRoot();
    allocation->x = static_cast<int>(std::lround(f.x));
    allocation->y = static_cast<int>(std::lround(f.y));
    allocation->width = std::max(0, static_cast<int>(std::lround(f.width)));
    allocation->height = std::max(0, static_cast<int>(std::lround(f.height)));
    return TRUE;
  }
  return FALSE;
}

gboolean NROGtkViewTree::draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  auto view = entry->view.lock();
  if (!view) return FALSE;
  double w = gtk_widget_get_allocated_width(widget);
  double h = gtk_widget_get_allocated_height(widget);
  if (const auto& c = view->backgroundColor()) {
    cairo_set_source_rgba(cr, c->red, c->green, c->blue, c->alpha);
    cairo_paint(cr);
  }
  if (entry->image && view->kind() == NROView::Kind::Image) {
    auto& image = static_cast<NROImageView&>(*view);
    double iw = gdk_pixbuf_get_width(entry->image.get());
    double ih = gdk_pixbuf_get_height(entry->image.get());
    cairo_save(cr);
    cairo_translate(cr, w / 2, h / 2);
    cairo_rotate(cr, image.rotation());
    // A quarter turn swaps the sides the image is fitted to.
    bool quarter = std::fmod(std::fabs(image.rotation()), M_PI) > M_PI / 4;
    double fw = quarter ? h : w;
    double fh = quarter ? w : h;
    // By default each axis is scaled on its own, which stretches the image. AspectFill uses the
    // larger scale for both: a 100x50 widget with a 200x200 image gets sx 0.5 and sy 0.25, so both
    // become 0.5, and the 100x100 result overflows vertically.
    double sx = fw / iw;
    double sy = fh / ih;
    if (image.contentMode() == NROImageView::ContentMode::AspectFill) sx = sy = std::max(sx, sy);
    cairo_scale(cr, sx, sy);
    // The offset of half the image's size puts the image's centre at the widget's centre, which is
    // where the translate moved the origin.
    gdk_cairo_set_source_pixbuf(cr, entry->image.get(), -iw / 2, -ih / 2);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  return FALSE;
}

gboolean NROGtkViewTree::pressed(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  auto view = entry->view.lock();
  // Only single presses count, so GTK's extra double-press events do not click twice. onClick is
  // copied before the call so the handler can replace it safely.
  if (view && event->type == GDK_BUTTON_PRESS && view->onClick) {
    auto click = view->onClick;
    click();
  }
  return TRUE;  // taken: what lies under a shown view does not get it
}

gboolean NROGtkViewTree::tick(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  gint64 now = gdk_frame_clock_get_frame_time(clock);
  if (entry->start < 0) entry->start = now;
  // Linear in frame time: going from 1 to 0 over 0.5 s, a frame 250000 µs after the start gives
  // progress 0.5 and opacity 0.5. A duration of 0 jumps straight to the end.
  double progress = entry->seconds > 0 ? (now - entry->start) / (entry->seconds * 1e6) : 1;
  progress = std::clamp(progress, 0.0, 1.0);
  gtk_widget_set_opacity(widget, entry->from + (entry->to - entry->from) * progress);
  if (progress < 1) return G_SOURCE_CONTINUE;
  entry->tickId = 0;
  auto view = entry->view.lock();
  // At the end, visibility follows the tree again, so a fade to alpha 0 now hides the widget.
  gtk_widget_set_visible(widget, view && view->isVisibleInTree());
  return G_SOURCE_REMOVE;
}

bool NROGtkWriteWindowPNG(GtkWidget* window, const std::string& path) {
  NRO_ASSERT_MAIN_THREAD();
  // A resize queued since the last frame (the view tree queues one on every change) is laid
  // out first, as the next frame would: GTK draws nothing for a widget still waiting for it.
  if (GTK_IS_CONTAINER(window)) gtk_container_check_resize(GTK_CONTAINER(window));
  int w = gtk_widget_get_allocated_width(window);
  int h = gtk_widget_get_allocated_height(window);
  // A window not yet allocated gives no image.
  if (w <= 0 || h <= 0) return false;
  // Drawn as GTK draws the window, so the page and the widgets over it are both there.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(window, cr);
  // Children with windows of their own are drawn in no particular order above: the
  // overlay's widgets are painted again over the page, as the screen stacks them.
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
  if (content && GTK_IS_OVERLAY(content)) {
    GtkWidget* main = gtk_bin_get_child(GTK_BIN(content));
    GList* children = gtk_container_get_children(GTK_CONTAINER(content));
    for (GList* l = children; l; l = l->next) {
      GtkWidget* child = GTK_WIDGET(l->data);
      // The main child is the web view, which the first draw already painted.
      if (child == main || !gtk_widget_is_drawable(child)) continue;
      int x = 0;
      int y = 0;
      gtk_widget_translate_coordinates(child, window, 0, 0, &x, &y);
      cairo_save(cr);
      cairo_translate(cr, x, y);
      // Painting through a group applies the child's opacity to the child as a whole.
      cairo_push_group(cr);
      gtk_widget_draw(child, cr);
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, gtk_widget_get_opacity(child));
      cairo_restore(cr);
    }
    g_list_free(children);
  }
  cairo_destroy(cr);
  // The surface is destroyed whether the write succeeds or not.
  bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}
