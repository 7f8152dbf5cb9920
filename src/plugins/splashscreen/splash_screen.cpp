/*
 * Shows a launch image with a spinner over the host's root view, then takes it away after a delay
 * and a fade. The show and hide actions, page loads and pluginInitialize all go through
 * setVisible. setVisible reads the preferences, bumps generation_ and either builds the views or
 * schedules the fade on the main timers. createViews picks the image name from the device, the
 * orientation and the Info keys, and loads the PNG from the bundle. destroyViews lifts the input
 * block and rotation lock. Deferred callbacks hold weak references and act only while their
 * generation is current.
 */
#include "plugins/splashscreen/splash_screen.h"

#include <cmath>
#include <fstream>

#include "bridge/bridge_host.h"
#include "bridge/command_delegate.h"
#include "bridge/preferences.h"
#include "bridge/screen_chrome.h"
#include "platform/application.h"
#include "platform/ascii.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/main_queue.h"

namespace {
// The pixel size from a PNG file's header; nothing for anything else.
std::optional<NROSize> pngSize(const std::string& path) {
  // Reads the fixed 24-byte header. A shorter file fails the read and gives nothing.
  std::ifstream in(path, std::ios::binary);
  unsigned char head[24] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The first chunk must be IHDR, so width and height sit at fixed offsets.
  if (!std::equal(std::begin(kSignature), std::end(kSignature), head) || std::string(head + 12, head + 16) != "IHDR") {
    return std::nullopt;
  }
  // Big-endian 32-bit read: bytes 16–19 are the width and 20–23 the height, in pixels.
  auto be = [&](int at) {
    return (uint32_t(head[at]) << 24) | (uint32_t(head[at + 1]) << 16) | (uint32_t(head[at + 2]) << 8) | head[at + 3];
  };
  return NROSize{static_cast<double>(be(16)), static_cast<double>(be(20))};
}

bool isUsingNROLaunchScreen() {
  auto bundle = NROBundle::main();
  return bundle && bundle->infoString("UILaunchStoryboardName") == "NROLaunchScreen";
}
}  // namespace

NROSplashScreen::~NROSplashScreen() {
  pending_.cancel();
  if (imageView_) imageView_->removeFromSuperview();
  if (activityView_) activityView_->removeFromSuperview();
}

void NROSplashScreen::pluginInitialize() {
  // Bound through weakFactory_, so no notification reaches a destroyed plug-in. The splash then
  // shows before any page loads.
  observers_.push_back(NRONotificationCenter::defaultCenter().addObserver(
      kNROPageDidLoadNotification, weakFactory_.bind(&NROSplashScreen::pageDidLoad)));
  setVisible(true);
}

void NROSplashScreen::show(const NROInvokedUrlCommand&) { setVisible(true); }
// Forced, so hide reschedules even when already hidden, and waits only for the fade.
void NROSplashScreen::hide(const NROInvokedUrlCommand&) { setVisible(false, true); }

void NROSplashScreen::pageDidLoad() {
  auto autoHide = settingForKey("AutoHideSplashScreen");
  // Auto-hide is on unless the preference is present and false.
  if (!autoHide || NROPreferences::boolValue(*autoHide)) setVisible(false);
}

void NROSplashScreen::setVisible(bool visible, bool force) {
  // An unforced call that changes nothing returns here, so a second page load does not restart the
  // timing.
  if (visible == visible_ && !force) return;
  visible_ = visible;
  auto number = [&](std::string_view key, float fallback) {
    auto value = settingForKey(key);
    return value ? NROPreferences::floatValue(*value) : fallback;
  };
  auto flag = [&](std::string_view key) {
    auto value = settingForKey(key);
    return !value || NROPreferences::boolValue(*value);
  };
  // Values are in milliseconds, and a fade below 30 is read as seconds: 2 becomes 2000, while 30
  // stays 30. A negative fade clamps to 0 and stays 0 after the multiply.
  float fade = std::max(0.0f, number("FadeSplashScreenDuration", 500));
  float splash = number("SplashScreenDelay", 3000);
  bool autoHide = flag("AutoHideSplashScreen");
  if (!autoHide) splash = 0;
  if (!flag("FadeSplashScreen")) {
    fade = 0;
  } else if (fade < 30) {
    fade = fade * 1000;
  }
  // The generation is bumped before the old timer is cancelled. Any callback already queued
  // compares its captured generation and does nothing.
  uint64_t generation = ++generation_;
  pending_.cancel();
  if (visible) {
    if (!imageView_) {
      createViews();
    } else {
      // Shown again during a fade: the fade is off and the splash opaque.
      imageView_->setAlpha(1);
      if (activityView_) activityView_->setAlpha(1);
    }
    return;
  }
  // With no delay and no fade the views go at once, without a timer.
  if (splash == 0 && fade == 0) {
    destroyViews();
    return;
  }
  // The fade ends the delay, so the wait is delay minus fade. With defaults, 3000 − 500 = 2500 ms
  // truncates to 2 whole seconds, then a 500 ms fade follows. A forced hide waits the fade's
  // length: 500 truncates to 0.
  float wait = (force || !autoHide) ? fade : splash - fade;
  auto seconds = std::max<int64_t>(0, static_cast<int64_t>(wait / 1000));
  pending_ = NROMainTimers::after(std::chrono::seconds(seconds), [weak = weakFactory_.weak(), generation, fade] {
    auto* self = weak.get();
    // Runs only while the plug-in lives, its views exist and no show or hide came since.
    if (!self || self->destroyed_ || self->generation_ != generation) return;
    NROView::animate(
        fade / 1000,
        [weak] {
          if (auto* me = weak.get()) me->hideViews();
        },
        [weak, generation](bool) {
          auto* me = weak.get();
          // Only the same generation removes the views, so a show during the fade keeps them.
          if (me && !me->destroyed_ && me->generation_ == generation) me->destroyViews();
        });
  });
}

NROSplashScreen::Device NROSplashScreen::getCurrentDevice() {
  Device d;
  auto application = NROApplication::shared();
  if (!application) return d;
  auto idiom = application->userInterfaceIdiom();
  d.pad = idiom == NROUserInterfaceIdiom::Pad;
  // An unspecified idiom counts as a phone.
  d.phone = idiom == NROUserInterfaceIdiom::Phone || idiom == NROUserInterfaceIdiom::Unspecified;
  NRORect screen = application->screenBounds();
  // Screens are matched by their longer side, so either orientation matches. retina holds only at
  // scale exactly 2.
  auto longer = static_cast<int>(std::max(screen.width, screen.height));
  d.screen480 = d.phone && longer == 480;
  d.screen568 = d.phone && longer == 568;
  d.screen667 = d.phone && longer == 667;
  d.screen736 = d.phone && longer == 736;
  d.screen812 = d.phone && longer == 812;
  d.retina = application->screenScale() == 2.0;
  return d;
}

int NROSplashScreen::getCurrentOrientation() {
  auto application = NROApplication::shared();
  if (!application) return 1;
  int device = application->deviceOrientation();
  // Any device orientation outside 1–4 falls back to the status bar's.
  return device >= 1 && device <= 4 ? device : application->statusBarOrientation();
}

std::string NROSplashScreen::getImageName(int o, uint32_t mask, const Device& d) {
  if (isUsingNROLaunchScreen()) return "LaunchStoryboard";
  // Mask bits 1 and 2 are the portrait orientations and bits 3 and 4 the landscape ones, matching
  // orientation values 1 to 4.
  bool portraitOK = (mask & (1u << 1)) || (mask & (1u << 2));
  bool landscapeOK = (mask & (1u << 3)) || (mask & (1u << 4));
  auto bundle = NROBundle::main();
  std::string file = bundle ? bundle->infoString("UILaunchImageFile") : "";
  std::string name = "Default";
  // The extension is cut at the last dot: "LaunchImage.png" gives "LaunchImage". A missing key
  // leaves "Default".
  if (!file.empty()) name = file.substr(0, file.rfind('.') == std::string::npos ? file.size() : file.rfind('.'));
  bool portrait = o == 1 || o == 2;
  bool landscape = o == 3 || o == 4;
  // For example, a 414 x 736 phone in portrait gives "LaunchImage-800-Portrait". The size suffix
  // below then adds "-736h".
  if (name == "LaunchImage") {
    if (d.screen480 || d.screen568 || d.pad) {
      name += "-700";
    } else if (d.screen667) {
      name += "-800";
    } else if (d.screen736) {
      name += portrait ? "-800-Portrait" : "-800";
    } else if (d.screen812) {
      name += portrait ? "-1100-Portrait" : "-1100";
    }
  }
  if (d.screen568) {
    name += "-568h";
  } else if (d.screen667) {
    name += "-667h";
  } else if (d.screen736 || d.screen812) {
    // Landscape is used when it is current and both are allowed, or when it alone is allowed. So
    // 812 with mask 24 gives "Default-Landscape-2436h" even in orientation 1.
    if ((portraitOK && landscapeOK && landscape) || (!portraitOK && landscapeOK)) name += "-Landscape";
    name += d.screen812 ? "-2436h" : "-736h";
  } else if (d.pad) {
    if (portraitOK && landscapeOK) {
      name += landscape ? "-Landscape" : "-Portrait";
    } else {
      // Without both allowed, the one allowed wins, and Portrait when neither is.
      name += landscapeOK ? "-Landscape" : "-Portrait";
    }
  }
  return name;
}

void NROSplashScreen::createViews() {
  auto chrome = screenChrome();
  auto hostView = chrome ? chrome->rootView() : nullptr;
  // Without a root view, no views are made and destroyed_ keeps its value.
  if (!hostView) return;
  Device device = getCurrentDevice();
  // Rotation keeps its default only on pads and the two largest phones, and is locked elsewhere.
  chrome->setEnabledAutorotation(
      (device.pad || device.screen736 || device.screen812) ? chrome->shouldAutorotateDefaultValue() : false);
  std::string indicator = settingForKey("TopActivityIndicator").value_or("gray");
  // Any value but whiteLarge or white, or none, gives style 2.
  int style = indicator == "whiteLarge" ? 0 : indicator == "white" ? 1 : 2;
  hostView->setUserInteractionEnabled(false);
  activityView_ = std::make_shared<NROActivityIndicatorView>(style);
  NRORect b = hostView->bounds();
  activityView_->setCenter(b.width / 2, b.height / 2);
  activityView_->setAutoresizingMask(kNROAutoresizingFlexibleLeftMargin | kNROAutoresizingFlexibleRightMargin |
                                     kNROAutoresizingFlexibleTopMargin | kNROAutoresizingFlexibleBottomMargin);
  activityView_->startAnimating();
  imageView_ = std::make_shared<NROImageView>();
  hostView->addSubview(imageView_);
  auto spinner = settingForKey("ShowSplashScreenSpinner");
  if (!spinner || NROPreferences::boolValue(*spinner)) hostView->addSubview(activityView_);
  // Cleared first, so repeated creation leaves one frame and one bounds observer.
  hostViewObservers_.clear();
  for (auto key : {kNROViewFrameKey, kNROViewBoundsKey}) {
    hostViewObservers_.push_back(hostView->observe(key, weakFactory_.bind(&NROSplashScreen::updateImage)));
  }
  updateImage();
  // Set last, so delayed steps of this generation see live views.
  destroyed_ = false;
}

void NROSplashScreen::hideViews() {
  if (imageView_) imageView_->setAlpha(0);
  if (activityView_) activityView_->setAlpha(0);
}

void NROSplashScreen::destroyViews() {
  destroyed_ = true;
  auto chrome = screenChrome();
  if (chrome) chrome->setEnabledAutorotation(chrome->shouldAutorotateDefaultValue());
  if (imageView_) imageView_->removeFromSuperview();
  if (activityView_) activityView_->removeFromSuperview();
  imageView_.reset();
  activityView_.reset();
  // Forgetting the name makes the next createViews load the image again.
  curImageName_.reset();
  if (auto hostView = chrome ? chrome->rootView() : nullptr) hostView->setUserInteractionEnabled(true);
  hostViewObservers_.clear();
}

void NROSplashScreen::updateImage() {
  if (!imageView_) return;
  auto chrome = screenChrome();
  std::string name =
      getImageName(getCurrentOrientation(), chrome ? chrome->supportedInterfaceOrientations() : 2, getCurrentDevice());
  if (name != curImageName_) {
    auto bundle = NROBundle::main();
    auto application = NROApplication::shared();
    double scale = application ? application->screenScale() : 1;
    std::string path;
    NROSize size;
    // Scale 2 prefers the double-resolution file, whose pixels are half as many points.
    for (double variant : {scale == 2 ? 2.0 : 0.0, 1.0}) {
      // A variant of 0 means the scale is not 2, so only the 1x file is tried. At scale 2, a 640 x
      // 960 @2x file gives 320 x 480 points.
      if (variant == 0 || !bundle) continue;
      std::string candidate = bundle->bundlePath() + "/" + name + (variant == 2 ? "@2x" : "") + ".png";
      if (auto pixels = pngSize(candidate)) {
        path = candidate;
        size = {pixels->width / variant, pixels->height / variant};
        break;
      }
    }
    imageView_->setImage(path, size);
    curImageName_ = name;
  }
  if (imageView_->hasImage()) {
    updateBounds();
  } else {
    // Repeats on every frame or bounds change while no image is loaded.
    NROLog("WARNING: The splashscreen image named {} was not found", name);
  }
}

void NROSplashScreen::updateBounds() {
  auto chrome = screenChrome();
  auto hostView = chrome ? chrome->rootView() : nullptr;
  auto application = NROApplication::shared();
  if (!hostView || !application) return;
  if (isUsingNROLaunchScreen()) {
    auto delegate = application->delegate();
    auto window = delegate ? delegate->window() : nullptr;
    // The window's frame is used, or the screen's bounds when there is no window.
    NRORect w = window ? window->frame() : application->screenBounds();
    imageView_->setFrame({0, 0, w.width, w.height});
    imageView_->setContentMode(NROImageView::ContentMode::AspectFill);
    return;
  }
  NROSize image = imageView_->imageSize();
  NRORect screen = application->screenBounds();
  // An image of the screen's exact size stays as it is. Any other is scaled by the larger ratio to
  // cover the host view: 160 x 240 in 480 x 480 has 1 > 0.67, so the ratio is 480/160 = 3, giving
  // 480 x 720.
  if ((image.width != screen.width || image.height != screen.height) && image.width > 0) {
    NRORect v = hostView->bounds();
    double ratio = v.width / v.height > image.width / image.height ? v.width / image.width : v.height / image.height;
    image.width *= ratio;
    image.height *= ratio;
  }
  imageView_->setRotation(0);
  imageView_->setFrame({0, 0, image.width, image.height});
}
