/*
 * Drives a headless application through launch, lifecycle events, a memory warning, URL requests,
 * a resize and a hide. Every callback and observed notification is recorded in one shared journal,
 * and the test then checks that it holds exactly the expected sequence. The recording delegate
 * builds and shows the window in didFinishLaunching, so the view load and appearance come first.
 */
#include "platform/application.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless/headless_application.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"

namespace {
// One function-local vector is shared by the controller, the delegate and the observers, so their
// entries interleave in call order. The test clears it before starting.
std::vector<std::string>& journal() {
  static std::vector<std::string> j;
  return j;
}

class RecordingController : public NROViewControllerEvents {
 public:
  // Records only the size, for example "load 640x480" for the headless screen.
  void loadView(const NRORect& b) override { journal().push_back(fmt(b)); }
  void viewDidLoad() override { journal().push_back("didLoad"); }
  void viewWillAppear(bool) override { journal().push_back("willAppear"); }
  void viewDidAppear(bool) override { journal().push_back("didAppear"); }
  void viewWillDisappear(bool) override { journal().push_back("willDisappear"); }
  void viewDidDisappear(bool) override { journal().push_back("didDisappear"); }
  void viewWillLayoutSubviews() override { journal().push_back("willLayout"); }
  void viewDidLayoutSubviews() override { journal().push_back("didLayout"); }
  void viewWillTransitionToSize(const NROSize& s) override {
    journal().push_back("size " + std::to_string(int(s.width)) + "x" + std::to_string(int(s.height)));
  }
  void didReceiveMemoryWarning() override { journal().push_back("memory"); }
  void viewDidUnload() override { journal().push_back("unload"); }

 private:
  static std::string fmt(const NRORect& b) {
    return "load " + std::to_string(int(b.width)) + "x" + std::to_string(int(b.height));
  }
};

class RecordingDelegate : public NROApplicationDelegate {
 public:
  // The screen bounds become the window frame, so the first journal entry depends on the 640x480
  // given to NROHeadlessApplication.
  bool didFinishLaunching(NROApplication& app) override {
    window_ = std::make_shared<NROWindow>(app.screenBounds());
    window_->setRootViewController(std::make_shared<RecordingController>());
    window_->makeKeyAndVisible();
    return true;
  }
  bool openURL(const std::optional<std::string>& url) override {
    journal().push_back("open " + url.value_or("-"));
    // An absent URL is recorded as "-" and refused, which the test expects as false.
    return url.has_value();
  }
  void applicationDidReceiveMemoryWarning() override { journal().push_back("delegate memory"); }
  std::shared_ptr<NROWindow> window() const override { return window_; }

 private:
  std::shared_ptr<NROWindow> window_;
};
}  // namespace

TEST(ApplicationTest, EventsReachTheWindowTheDelegateAndTheNotificationCentre) {
  NROMainQueue::main();
  journal().clear();
  NROHeadlessApplication app({0, 0, 640, 480});
  app.setDelegate(std::make_shared<RecordingDelegate>());
  // The tokens are held until the test ends; each observer records only the notification's name.
  std::vector<NROObserverToken> tokens;
  for (auto name : {kNROApplicationWillResignActiveNotification, kNROApplicationDidEnterBackgroundNotification,
                    kNROApplicationWillEnterForegroundNotification, kNROApplicationDidBecomeActiveNotification,
                    kNROApplicationWillTerminateNotification, kNROApplicationDidReceiveMemoryWarningNotification}) {
    tokens.push_back(NRONotificationCenter::defaultCenter().addObserver(
        name, [](const NRONotification& n) { journal().push_back(n.name); }));
  }
  // finishLaunching returns the delegate's true and posts no notification, so the journal starts
  // with the window's events.
  EXPECT_TRUE(app.finishLaunching());
  app.willResignActive();
  app.didEnterBackground();
  app.willEnterForeground();
  app.didBecomeActive();
  app.didReceiveMemoryWarning();
  EXPECT_TRUE(app.handleOpenURLRequest("myapp://x"));
  EXPECT_FALSE(app.handleOpenURLRequest(std::nullopt));
  // The view has loaded, so resize gives the size entry and then the layout pair. hide follows
  // while the window is still visible.
  app.delegate()->window()->resize({800, 600});
  app.delegate()->window()->hide();
  app.willTerminate();
  // The memory warning shows the order delegate, notification, root controller. "open -" is the
  // request with no URL.
  std::vector<std::string> expected{"load 640x480",
                                    "didLoad",
                                    "willAppear",
                                    "willLayout",
                                    "didLayout",
                                    "didAppear",
                                    "NROApplicationWillResignActiveNotification",
                                    "NROApplicationDidEnterBackgroundNotification",
                                    "NROApplicationWillEnterForegroundNotification",
                                    "NROApplicationDidBecomeActiveNotification",
                                    "delegate memory",
                                    "NROApplicationDidReceiveMemoryWarningNotification",
                                    "memory",
                                    "open myapp://x",
                                    "open -",
                                    "size 800x600",
                                    "willLayout",
                                    "didLayout",
                                    "willDisappear",
                                    "didDisappear",
                                    "NROApplicationWillTerminateNotification"};
  EXPECT_EQ(journal(), expected);
}
