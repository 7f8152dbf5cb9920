// What the host shows around the web view and the answers it gives the platform about it:
// the root view and the web view's place in it (where the status bar strip, the splash
// image and the keyboard's resizing go), the status bar answers the status bar service
// sets, and the autorotation answer the splash screen locks while it is shown.
//
// The host implements the views and the platform-facing answers, and the interface keeps the
// answers the services set. The host hands it out through NROBridgeHost::screenChrome(); a host
// without a screen hands out nothing. Plug-ins keep what they get only in strong locals
// (the host owns it). Main thread only; nothing here fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

class NROView;

class NROScreenChrome {
 public:
  virtual ~NROScreenChrome() = default;

  // The host's root view and the web view's place in it, whose frame the web view follows;
  // null while the host has no views.
  virtual std::shared_ptr<NROView> rootView() = 0;
  virtual std::shared_ptr<NROView> webViewPlace() = 0;

  // The status bar answers the status bar service gives the host; absent until set.
  std::optional<bool> sb_hideStatusBar() const { return sb_hideStatusBar_; }
  void setSb_hideStatusBar(bool hidden) { sb_hideStatusBar_ = hidden; }
  std::optional<int> sb_statusBarStyle() const { return sb_statusBarStyle_; }
  void setSb_statusBarStyle(int style) { sb_statusBarStyle_ = style; }
  // The answers the host gives the platform from them.
  bool prefersStatusBarHidden() const { return sb_hideStatusBar_.value_or(false); }
  int preferredStatusBarStyle() const { return sb_statusBarStyle_.value_or(0); }
  // Whether the host applies its answers on request, and the request, which gives the
  // application's status bar the answers.
  virtual bool respondsToSetNeedsStatusBarAppearanceUpdate() const = 0;
  virtual void setNeedsStatusBarAppearanceUpdate() = 0;

  // The host's autorotation answer while the splash screen may lock it (true until set),
  // the answer the host gives of its own, and the orientations it supports (bit 1 << n).
  bool enabledAutorotation() const { return enabledAutorotation_; }
  void setEnabledAutorotation(bool enabled) { enabledAutorotation_ = enabled; }
  virtual bool shouldAutorotateDefaultValue() const = 0;
  virtual uint32_t supportedInterfaceOrientations() const = 0;

 private:
  // Kept here, written only through the setters, so that every host answers alike.
  std::optional<bool> sb_hideStatusBar_;
  std::optional<int> sb_statusBarStyle_;
  bool enabledAutorotation_ = true;
};
