// The splash screen service: covers the host view with the launch image and a spinner from
// the moment the plug-in starts until the first page has loaded (or the page asks), then
// fades it out; blocks input on the host view and locks autorotation meanwhile.
//
// Timing: after a hide request the splash waits whole seconds, then fades; the delayed
// steps run on the main timers (platform/main_timers.h). Every show or hide starts a new
// generation: a delayed step of an older one does nothing, so a stale fade never removes a
// newer splash, and a show during a pending fade cancels it and restores full alpha. A
// negative fade duration counts as 0. The launch image is a PNG in the bundle, found by
// name (at screen scale 2, "<name>@2x.png" first); the desktop reports its real
// orientation, so the image is never rotated. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "bridge/plugin.h"
#include "platform/main_timers.h"
#include "platform/view.h"
#include "platform/weak_factory.h"

class NROSplashScreen : public NROPlugin {
 public:
  struct Device {
    bool phone = false, pad = false, screen480 = false, screen568 = false, screen667 = false, screen736 = false,
         retina = false, screen812 = false;
  };

  ~NROSplashScreen() override;
  void pluginInitialize() override;

  void show(const NROInvokedUrlCommand& command);
  void hide(const NROInvokedUrlCommand& command);
  NRO_PLUGIN_ACTIONS(NROSplashScreen, {"show", &NROSplashScreen::show}, {"hide", &NROSplashScreen::hide})

  void setVisible(bool visible, bool force = false);
  static Device getCurrentDevice();
  static int getCurrentOrientation();
  // The launch image's name for the orientation, supported-orientation mask and device.
  static std::string getImageName(int orientation, uint32_t supportedOrientations, const Device& device);

  const std::shared_ptr<NROImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<NROActivityIndicatorView>& activityView() const { return activityView_; }
  const std::optional<std::string>& currentImageName() const { return curImageName_; }

 private:
  void pageDidLoad();
  void createViews();
  void hideViews();
  void destroyViews();
  void updateImage();
  void updateBounds();

  std::shared_ptr<NROActivityIndicatorView> activityView_;
  std::shared_ptr<NROImageView> imageView_;
  std::optional<std::string> curImageName_;
  bool visible_ = false;
  bool destroyed_ = true;
  uint64_t generation_ = 0;
  std::vector<NROObserverToken> observers_;
  std::vector<NROObserverToken> hostViewObservers_;
  NROTimerHandle pending_;
  // Last, so that callbacks are cut off before the other members go.
  NROWeakFactory<NROSplashScreen> weakFactory_{this};
};
