/*
 * Holds the view tree model that backends mirror. Setters of what is shown store the value and
 * call changed(), which climbs weak superview links to the root and tells its listener which view
 * changed. setFrame and setBounds keep each other's size in step, lay out subviews by their masks
 * before notifying, then post frame and bounds notifications. animate() sets a file-wide duration
 * that only setAlpha passes on. The subclasses add image, spinner and centring state, reported the
 * same way.
 */
#include "platform/view.h"

#include <algorithm>

#include "platform/main_queue.h"
#include "platform/main_timers.h"

namespace {
// Seconds of the animate() block being run, if any.
double gAnimationDuration = 0;

// Shares the change of the superview's length among the flexible parts of one axis.
void resizeAxis(double delta, bool flexibleBefore, bool flexibleSize, bool flexibleAfter, double& origin,
                double& length) {
  // The delta is split evenly among the flexible parts: width growing by 30 with flexible left
  // margin and width moves the origin 15 and widens by 15. A flexible right margin takes a share
  // but stores nothing, leaving that space to the right.
  int parts = int(flexibleBefore) + int(flexibleSize) + int(flexibleAfter);
  if (parts == 0 || delta == 0) return;
  double share = delta / parts;
  if (flexibleBefore) origin += share;
  // Clamped so a shrinking superview never yields a negative length.
  if (flexibleSize) length = std::max(0.0, length + share);
}
}  // namespace

// Bounds start at origin zero with the frame's size.
NROView::NROView(const NRORect& frame) : frame_(frame), bounds_{0, 0, frame.width, frame.height} {}

NROView::~NROView() = default;

void NROView::changed(double animationDuration) {
  // The root holds the listener; walk up to it.
  const NROView* view = this;
  while (auto parent = view->superview_.lock()) view = parent.get();
  // The listener hears of this view, not the root; with no live listener at the root the change
  // goes unreported.
  if (auto listener = view->listener_.lock()) listener->viewDidChange(*this, animationDuration);
}

void NROView::setFrame(const NRORect& frame) {
  NRO_ASSERT_MAIN_THREAD();
  if (frame == frame_) return;
  NRORect oldBounds = bounds_;
  frame_ = frame;
  bool resized = bounds_.width != frame.width || bounds_.height != frame.height;
  bounds_.width = frame.width;
  bounds_.height = frame.height;
  // Subviews are laid out before changed() and the posts, so observers already see them moved.
  if (resized && autoresizesSubviews_) resizeSubviews(oldBounds);
  changed();
  observers_.post(kNROViewFrameKey);
  if (resized) observers_.post(kNROViewBoundsKey);
}

void NROView::setBounds(const NRORect& bounds) {
  NRO_ASSERT_MAIN_THREAD();
  if (bounds == bounds_) return;
  NRORect oldBounds = bounds_;
  bounds_ = bounds;
  bool resized = oldBounds.width != bounds.width || oldBounds.height != bounds.height;
  if (resized) {
    // The frame keeps its centre.
    frame_.x += (frame_.width - bounds.width) / 2;
    frame_.y += (frame_.height - bounds.height) / 2;
    frame_.width = bounds.width;
    frame_.height = bounds.height;
    if (autoresizesSubviews_) resizeSubviews(oldBounds);
  }
  changed();
  observers_.post(kNROViewBoundsKey);
  if (resized) observers_.post(kNROViewFrameKey);
}

void NROView::resizeSubviews(const NRORect& oldBounds) {
  double dw = bounds_.width - oldBounds.width;
  double dh = bounds_.height - oldBounds.height;
  // Iterates over a copy, since each subview's setFrame runs observers that may change this list.
  for (const auto& sub : std::vector<std::shared_ptr<NROView>>(subviews_)) {
    unsigned m = sub->autoresizingMask_;
    NRORect f = sub->frame_;
    resizeAxis(dw, m & kNROAutoresizingFlexibleLeftMargin, m & kNROAutoresizingFlexibleWidth,
               m & kNROAutoresizingFlexibleRightMargin, f.x, f.width);
    resizeAxis(dh, m & kNROAutoresizingFlexibleTopMargin, m & kNROAutoresizingFlexibleHeight,
               m & kNROAutoresizingFlexibleBottomMargin, f.y, f.height);
    // setFrame recurses, so a subview that itself autoresizes lays out its own subviews.
    sub->setFrame(f);
  }
}

NRORect NROView::frameInRoot() const {
  NRORect r = frame_;
  for (auto parent = superview_.lock(); parent; parent = parent->superview_.lock()) {
    // A view at x 5 in a parent whose frame x is 20 and bounds x 8, under the root, gets x 17; a
    // direct child of the root, or the root, keeps its own frame.
    if (!parent->superview_.lock()) break;  // the root's own origin is the window's
    r.x += parent->frame_.x - parent->bounds_.x;
    r.y += parent->frame_.y - parent->bounds_.y;
  }
  return r;
}

void NROView::addSubview(const std::shared_ptr<NROView>& view) { insertSubview(view, subviews_.size()); }

void NROView::insertSubview(const std::shared_ptr<NROView>& view, size_t index) {
  NRO_ASSERT_MAIN_THREAD();
  if (!view || view.get() == this) return;
  // Holds its own reference so the view stays alive while it is erased from its old superview's
  // list.
  auto keep = view;
  if (auto old = view->superview()) {
    auto& list = old->subviews_;
    list.erase(std::remove(list.begin(), list.end(), view), list.end());
    // When moving within this view, the index applies to the list without the view, and only the
    // changed() below reports it.
    if (old.get() != this) old->changed();
  }
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
  // Weak, so a parent and child never keep each other alive.
  view->superview_ = weak_from_this();
  changed();
}

void NROView::removeFromSuperview() {
  NRO_ASSERT_MAIN_THREAD();
  auto parent = superview();
  if (!parent) return;
  // The parent's list may hold the last strong reference; without keep, erasing it could destroy
  // this view mid-call.
  auto keep = shared_from_this();
  auto& list = parent->subviews_;
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  superview_.reset();
  // Reported on the parent, since this view can no longer reach the root's listener.
  parent->changed();
}

void NROView::setAlpha(double alpha) {
  NRO_ASSERT_MAIN_THREAD();
  // Clamped before comparing, so 1.5 on an opaque view is no change; only inside animate() does
  // gAnimationDuration carry a duration.
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha == alpha_) return;
  alpha_ = alpha;
  changed(gAnimationDuration);
}

void NROView::setHidden(bool hidden) {
  NRO_ASSERT_MAIN_THREAD();
  if (hidden == hidden_) return;
  hidden_ = hidden;
  changed();
}

void NROView::setBackgroundColor(std::optional<NROColor> color) {
  NRO_ASSERT_MAIN_THREAD();
  if (color == backgroundColor_) return;
  backgroundColor_ = color;
  changed();
}

bool NROView::isVisibleInTree() const {
  for (const NROView* v = this; v; v = v->superview_.lock().get()) {
    // An alpha of zero anywhere up the chain counts as invisible, like hidden.
    if (v->hidden_ || v->alpha_ <= 0) return false;
  }
  return true;
}

void NROView::statusBarTapped() {
  NRO_ASSERT_MAIN_THREAD();
  auto root = shared_from_this();
  while (auto parent = root->superview()) root = parent;
  std::vector<std::shared_ptr<NROView>> walk{root};
  while (!walk.empty()) {
    auto view = walk.back();
    walk.pop_back();
    // Subviews are pushed before the kind check, so scroll views inside scroll views are reached
    // too.
    for (const auto& sub : view->subviews_) walk.push_back(sub);
    if (view->kind() != Kind::Scroll) continue;
    // Only NROScrollingView reports Kind::Scroll, which makes the downcast hold.
    auto& scroll = static_cast<NROScrollingView&>(*view);
    if (!scroll.scrollsToTop) continue;
    if (scroll.shouldScrollToTop && !scroll.shouldScrollToTop()) continue;
    // The top sits above the inset: an inset of 20 gives an offset of -20.
    scroll.contentOffsetY = -scroll.contentInsetTop;
    view->changed();
  }
}

NROObserverToken NROView::observe(std::string_view key, std::function<void()> handler) {
  return observers_.addObserver(key, [handler = std::move(handler)](const NRONotification&) { handler(); });
}

void NROView::animate(double duration, const std::function<void()>& changes, std::function<void(bool)> completion) {
  NRO_ASSERT_MAIN_THREAD();
  // The outer value is restored afterwards, so a nested animate() leaves its caller's duration in
  // force; a negative duration counts as zero.
  double outer = gAnimationDuration;
  gAnimationDuration = std::max(0.0, duration);
  changes();
  gAnimationDuration = outer;
  if (!completion) return;
  if (duration <= 0) {
    completion(true);
    return;
  }
  // Truncated to milliseconds, e.g. 0.25 s waits 250 ms; the completion always gets true.
  NROMainTimers::after(std::chrono::milliseconds(static_cast<int64_t>(duration * 1000)),
                       [completion = std::move(completion)] { completion(true); });
}

void NROImageView::setImage(std::string path, NROSize size) {
  imagePath_ = std::move(path);
  // An empty path also resets the size to zero.
  imageSize_ = imagePath_.empty() ? NROSize{} : size;
  changed();
}

void NROImageView::setContentMode(ContentMode mode) {
  contentMode_ = mode;
  changed();
}

void NROImageView::setRotation(double radians) {
  rotation_ = radians;
  changed();
}

NROActivityIndicatorView::NROActivityIndicatorView(int style)
    : NROView(NRORect{0, 0, style == 0 ? 37.0 : 20.0, style == 0 ? 37.0 : 20.0}), style_(style) {}

void NROActivityIndicatorView::startAnimating() {
  animating_ = true;
  changed();
}

void NROActivityIndicatorView::stopAnimating() {
  animating_ = false;
  changed();
}

void NROActivityIndicatorView::setCenter(double x, double y) {
  NRORect f = frame();
  // Keeps the size: a 20-point-wide view centred at x 100 gets x 90.
  setFrame({x - f.width / 2, y - f.height / 2, f.width, f.height});
}
