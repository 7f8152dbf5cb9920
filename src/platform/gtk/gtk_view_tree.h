// Shows a view tree (platform/view.h) in a window's GtkOverlay: the web view's place sets
// the web view's margins inside the overlay; plain views, image views and spinners become
// overlay children positioned and sized from their frames, stacked in tree order, with
// their alpha as opacity (animated on the frame clock over the duration of an animated
// change) and hidden when not visible in the tree; a view fading out to alpha 0 stays shown
// until its fade has run, and an alpha set without animation ends a fade under way. A click
// on a view runs its onClick.
// Overlay children take the pointer over their area, so a shown splash blocks input.
// Main thread only; the tree must outlive nothing: views are held weakly.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/signal_connection.h"
#include "platform/view.h"

class NROGtkViewTree : public NROViewTreeListener, public std::enable_shared_from_this<NROGtkViewTree> {
 public:
  // Attaches itself as the root's listener and shows the tree now.
  static std::shared_ptr<NROGtkViewTree> attach(GtkOverlay* overlay, GtkWidget* webView,
                                                const std::shared_ptr<NROView>& root);
  NROGtkViewTree(GtkOverlay* overlay, GtkWidget* webView, std::shared_ptr<NROView> root);
  ~NROGtkViewTree() override;
  NROGtkViewTree(const NROGtkViewTree&) = delete;
  NROGtkViewTree& operator=(const NROGtkViewTree&) = delete;

  void viewDidChange(NROView& view, double animationDuration) override;
  // Brings the widgets in line with the tree now (changes are otherwise applied on the
  // next turn of the loop).
  void sync();

 private:
  struct Entry;
  static gboolean childPosition(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer self);
  static gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer entry);
  static gboolean pressed(GtkWidget* widget, GdkEventButton* event, gpointer entry);
  static gboolean tick(GtkWidget* widget, GdkFrameClock* clock, gpointer entry);
  Entry& entryFor(const std::shared_ptr<NROView>& view);
  void removeEntry(NROView* key);

  GtkOverlay* overlay_;
  GtkWidget* webView_;
  std::weak_ptr<NROView> root_;
  std::map<NROView*, std::unique_ptr<Entry>> entries_;
  std::map<NROView*, double> pendingAnimations_;
  bool syncPosted_ = false;
  NROGSignalConnection positionConnection_;
};

// Writes what the window shows (web view and overlays) to a PNG file; false on failure.
bool NROGtkWriteWindowPNG(GtkWidget* window, const std::string& path);
