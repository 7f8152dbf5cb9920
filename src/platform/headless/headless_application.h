// The application without a toolkit: tests and `nerovo bridge` fire its events by calling
// the event methods of NROApplication; the services only record what was asked of them.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/application.h"

class NROHeadlessApplication : public NROApplication {
 public:
  explicit NROHeadlessApplication(NRORect screenBounds = {0, 0, 1280, 800}) : screen_(screenBounds) {}

  void openURL(const std::string& url) override { openedURLs_.push_back(url); }
  void setURLCache(const NROURLCacheSettings& settings) override { cache_ = settings; }
  void setCookiesAlwaysAccepted() override { cookiesAlwaysAccepted_ = true; }
  void removeAllCachedResponses() override { ++cacheClears_; }
  std::optional<bool> multitaskingSupported() const override { return multitasking_; }
  NRORect screenBounds() const override { return screen_; }
  double screenScale() const override { return scale_; }
  NROUserInterfaceIdiom userInterfaceIdiom() const override { return idiom_; }
  int deviceOrientation() const override { return deviceOrientation_; }
  // Turns the main queue until quit().
  int run() override;
  void quit(int status) override;

  // What was asked of it.
  const std::vector<std::string>& openedURLs() const { return openedURLs_; }
  const NROURLCacheSettings& urlCache() const { return cache_; }
  bool cookiesAlwaysAccepted() const { return cookiesAlwaysAccepted_; }
  int cacheClearCount() const { return cacheClears_; }
  void setMultitaskingSupported(std::optional<bool> supported) { multitasking_ = supported; }
  // Screen facts a test chooses.
  void setScreenBounds(const NRORect& bounds) { screen_ = bounds; }
  void setScreenScale(double scale) { scale_ = scale; }
  void setUserInterfaceIdiom(NROUserInterfaceIdiom idiom) { idiom_ = idiom; }
  void setDeviceOrientation(int orientation) { deviceOrientation_ = orientation; }

 private:
  NRORect screen_;
  std::vector<std::string> openedURLs_;
  NROURLCacheSettings cache_;
  bool cookiesAlwaysAccepted_ = false;
  int cacheClears_ = 0;
  std::optional<bool> multitasking_ = true;
  int status_ = 0;
  double scale_ = 1;
  NROUserInterfaceIdiom idiom_ = NROUserInterfaceIdiom::Phone;
  int deviceOrientation_ = 0;
};
