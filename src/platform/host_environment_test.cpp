/*
 * Checks the host environment against the rules its header sets: scopes nest and give back the
 * environment they replaced, and ending them out of order aborts the process. Container and
 * defaults that were not set are derived from the bundle once and then kept. A test sandbox keeps
 * the outer application but brings its own bundle, container and web-view factory.
 */
#include "platform/host_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/alert_presenter.h"
#include "platform/bundle.h"
#include "platform/container.h"
#include "platform/headless/headless_application.h"
#include "platform/main_queue.h"
#include "platform/testsupport/test_environment.h"
#include "platform/user_defaults.h"
#include "platform/web_view.h"

TEST(HostEnvironment, ScopesNestAndGiveThePreviousOneBack) {
  NROMainQueue::main();
  auto before = NROHostEnvironment::current();
  auto outerApp = std::make_shared<NROHeadlessApplication>();
  {
    NROScopedHostEnvironment outer;
    outer->setApplication(outerApp);
    EXPECT_EQ(NROHostEnvironment::current(), outer.get());
    EXPECT_EQ(NROApplication::shared(), outerApp);
    {
      NROScopedHostEnvironment inner;
      EXPECT_EQ(NROHostEnvironment::current(), inner.get());
      // A default scope starts from a new empty environment, so nothing of the outer one shows
      // through and the application reads null.
      EXPECT_EQ(NROApplication::shared(), nullptr);
    }
    EXPECT_EQ(NROApplication::shared(), outerApp);
  }
  EXPECT_EQ(NROHostEnvironment::current(), before);
  // The environment current before the test may hold an application of its own, so only the outer
  // one's absence is checked, not a null.
  EXPECT_NE(NROApplication::shared(), outerApp);
}

TEST(HostEnvironment, ScopesEndingOutOfOrderAreFatal) {
  // The block runs in a child process. Resetting first ends the outer scope while second is still
  // current, the order the header calls fatal, and the message must match the given text.
  EXPECT_DEATH(
      {
        NROMainQueue::main();
        auto first = std::make_unique<NROScopedHostEnvironment>();
        auto second = std::make_unique<NROScopedHostEnvironment>();
        first.reset();
      },
      "scopes ended out of order");
}

namespace {
// Sets a process environment variable and puts the old value back at the end.
class ScopedVariable {
 public:
  // old_ stays empty when the variable was unset, so the destructor unsets it again instead of
  // leaving an empty value behind.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, not copied, so the name passed in must outlive the object; the tests pass
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};
}  // namespace

// What is not set follows from what is: the container from the bundle's identifier, the
// defaults from the container; both made once.
TEST(HostEnvironment, ContainerAndDefaultsFollowTheBundle) {
  NROTestSandbox sandbox(nlohmann::json{{"CFBundleIdentifier", "org.example.env"}});
  // With NEROVO_DATA_DIR empty and XDG_DATA_HOME inside the sandbox, the expected root is
  // <sandbox>/xdg/nerovo/org.example.env.
  ScopedVariable noDataDir("NEROVO_DATA_DIR", "");
  ScopedVariable xdg("XDG_DATA_HOME", sandbox.root() + "/xdg");
  NROScopedHostEnvironment environment;
  environment->setBundle(sandbox.bundle());
  auto container = NROContainer::current();
  EXPECT_EQ(container->root(), sandbox.root() + "/xdg/nerovo/org.example.env");
  // The same object comes back: the container is made on first use and then kept.
  EXPECT_EQ(NROContainer::current(), container);
  auto defaults = NROUserDefaults::standard();
  EXPECT_EQ(defaults->path(), container->root() + "/Library/Preferences/org.example.env.plist");
  EXPECT_EQ(NROUserDefaults::standard(), defaults);
  environment->setUserDefaults(nullptr);  // reopened from the file on next use
  // Setting null dropped the kept defaults, so this call opens a new object.
  EXPECT_NE(NROUserDefaults::standard(), defaults);
}

TEST(HostEnvironment, ATestSandboxKeepsTheApplicationButNotTheFolders) {
  NROMainQueue::main();
  NROScopedHostEnvironment outer;
  auto app = std::make_shared<NROHeadlessApplication>();
  outer->setApplication(app);
  auto outerContainer = std::make_shared<NROContainer>("/nonexistent/outer");
  outer->setContainer(outerContainer);
  {
    NROTestSandbox sandbox;
    EXPECT_EQ(NROApplication::shared(), app);
    EXPECT_EQ(NROContainer::current(), sandbox.container());
    EXPECT_EQ(NROBundle::main(), sandbox.bundle());
    EXPECT_EQ(NROWebViewFactory::current(), sandbox.webViewFactory());
  }
  EXPECT_EQ(NROContainer::current(), outerContainer);
  // The outer scope never set a bundle or a web-view factory, so both read null again once the
  // sandbox ends, while the container is the outer one.
  EXPECT_EQ(NROBundle::main(), nullptr);
  EXPECT_EQ(NROWebViewFactory::current(), nullptr);
}
