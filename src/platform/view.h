// The minimal view tree the host's screen is made of: the root view, the web view's place,
// the splash screen's image and spinner, the status bar strip. Each view has a frame (in
// its superview's coordinates), bounds, subviews, an autoresizing mask, alpha, hidden, a
// background colour and a user-interaction flag; observers hear frame and bounds changes.
// The headless backend is the tree itself (tests read it); the GTK backend mirrors it into
// widgets (see gtk/gtk_view_tree.h), told of every change through the tree's listener.
//
// Animation: alpha changes made inside animate() are the model's new values at once; a
// renderer shows them over the duration, and the completion runs when it has passed (on
// the main timers, so tests drive it). Main thread only. Views are shared; a superview
// holds its subviews strongly and each subview its superview weakly.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"
#include "platform/notification_center.h"

struct NROColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  bool operator==(const NROColor&) const = default;
};

// Autoresizing mask bits.
enum : unsigned {
  kNROAutoresizingNone = 0,
  kNROAutoresizingFlexibleLeftMargin = 1 << 0,
  kNROAutoresizingFlexibleWidth = 1 << 1,
  kNROAutoresizingFlexibleRightMargin = 1 << 2,
  kNROAutoresizingFlexibleTopMargin = 1 << 3,
  kNROAutoresizingFlexibleHeight = 1 << 4,
  kNROAutoresizingFlexibleBottomMargin = 1 << 5,
};

// Names a frame or bounds observer listens to.
inline constexpr std::string_view kNROViewFrameKey = "frame";
inline constexpr std::string_view kNROViewBoundsKey = "bounds";

class NROView;

// Told of every change anywhere in the tree it is attached to (at the root).
class NROViewTreeListener {
 public:
  virtual ~NROViewTreeListener() = default;
  // Something in the view (or its place in the tree) changed. animationDuration > 0 when
  // an alpha change of the view is to be shown over that many seconds.
  virtual void viewDidChange(NROView& view, double animationDuration) = 0;
};

class NROView : public std::enable_shared_from_this<NROView> {
 public:
  enum class Kind { Plain, Image, ActivityIndicator, Scroll, WebView };

  explicit NROView(const NRORect& frame = {});
  virtual ~NROView();
  NROView(const NROView&) = delete;
  NROView& operator=(const NROView&) = delete;

  virtual Kind kind() const { return Kind::Plain; }

  NRORect frame() const { return frame_; }
  // Moves and sizes the view; its bounds keep their origin and take the size. When the size
  // changes and autoresizesSubviews is on, subviews follow their masks.
  void setFrame(const NRORect& frame);
  NRORect bounds() const { return bounds_; }
  void setBounds(const NRORect& bounds);
  // The frame in the root view's coordinates.
  NRORect frameInRoot() const;

  const std::vector<std::shared_ptr<NROView>>& subviews() const { return subviews_; }
  std::shared_ptr<NROView> superview() const { return superview_.lock(); }
  // Adds on top (taking it from a previous superview).
  void addSubview(const std::shared_ptr<NROView>& view);
  // Inserts at the index (0: behind all others), clamped to the count.
  void insertSubview(const std::shared_ptr<NROView>& view, size_t index);
  void removeFromSuperview();

  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  bool hidden() const { return hidden_; }
  void setHidden(bool hidden);
  const std::optional<NROColor>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<NROColor> color);
  bool userInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled) {
    userInteractionEnabled_ = enabled;
    changed();
  }
  // Shown on the view and not under a hidden or transparent ancestor, up to the root.
  bool isVisibleInTree() const;
  // Run when the user clicks the view (where the backend has a pointer); may be empty.
  std::function<void()> onClick;
  // The user tapped the status bar: every scroll view in this view's tree that scrolls to
  // top and whose delegate agrees scrolls to its top.
  void statusBarTapped();

  // Observes "frame" or "bounds"; the handler runs after each change until the token goes.
  [[nodiscard]] NROObserverToken observe(std::string_view key, std::function<void()> handler);

  // The root's listener (attach on the root view; the tree reaches it from any view).
  void setTreeListener(std::weak_ptr<NROViewTreeListener> listener) { listener_ = std::move(listener); }

  // Runs the changes (alpha changes are animated over the duration in seconds), then the
  // completion once the duration has passed (finished true). Zero or less: at once.
  static void animate(double duration, const std::function<void()>& changes, std::function<void(bool)> completion);

 protected:
  // Tells the root's listener that this view changed.
  void changed(double animationDuration = 0);

 private:
  void resizeSubviews(const NRORect& oldBounds);
  NRORect frame_;
  NRORect bounds_;
  std::vector<std::shared_ptr<NROView>> subviews_;
  std::weak_ptr<NROView> superview_;
  unsigned autoresizingMask_ = kNROAutoresizingNone;
  bool autoresizesSubviews_ = true;
  double alpha_ = 1;
  bool hidden_ = false;
  std::optional<NROColor> backgroundColor_;
  bool userInteractionEnabled_ = true;
  std::weak_ptr<NROViewTreeListener> listener_;
  NRONotificationCenter observers_;
};

// An image from a file, scaled to the view's frame.
class NROImageView : public NROView {
 public:
  using NROView::NROView;
  Kind kind() const override { return Kind::Image; }
  enum class ContentMode { ScaleToFill, AspectFill };

  // The image file and its size in points; empty path: no image.
  const std::string& imagePath() const { return imagePath_; }
  NROSize imageSize() const { return imageSize_; }
  void setImage(std::string path, NROSize size);
  bool hasImage() const { return !imagePath_.empty(); }
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode mode);
  // Rotation of the image about the frame's centre, in radians.
  double rotation() const { return rotation_; }
  void setRotation(double radians);

 private:
  std::string imagePath_;
  NROSize imageSize_;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  double rotation_ = 0;
};

// A spinning activity indicator. Styles: 0 large white, 1 white, 2 gray.
class NROActivityIndicatorView : public NROView {
 public:
  explicit NROActivityIndicatorView(int style);
  Kind kind() const override { return Kind::ActivityIndicator; }
  int style() const { return style_; }
  bool isAnimating() const { return animating_; }
  void startAnimating();
  void stopAnimating();
  // Moves the frame so that its centre is at the point.
  void setCenter(double x, double y);

 private:
  int style_;
  bool animating_ = false;
};

// A scrolling surface: content size, offset and inset.
class NROScrollingView : public NROView {
 public:
  using NROView::NROView;
  Kind kind() const override { return Kind::Scroll; }
  NROSize contentSize;
  double contentOffsetX = 0;
  double contentOffsetY = 0;
  double contentInsetTop = 0, contentInsetLeft = 0, contentInsetBottom = 0, contentInsetRight = 0;
  bool scrollsToTop = true;
  // Asked when the user taps the status bar; true lets the view scroll to its top.
  std::function<bool()> shouldScrollToTop;
};

// The web view's place in the tree; the host moves the real view to follow its frame.
class NROWebViewPlace : public NROView {
 public:
  using NROView::NROView;
  Kind kind() const override { return Kind::WebView; }
};
