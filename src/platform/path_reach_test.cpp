#include "platform/path_reach.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/path_beneath.h"
#include "platform/testsupport/test_environment.h"

namespace fs = std::filesystem;

// The app reaches its container and bundle under the texts it always used; the rest of the
// disk (here a sibling folder standing for the user's other data) answers as missing.
TEST(PathReachTest, TheAppReachesItsContainerAndBundleOnly) {
  NROTestSandbox sandbox;
  std::string base = *NROPathBeneath::canonical(sandbox.root());
  std::string data = base + "/data";
  std::string bundle = base + "/bundle.app";
  fs::create_directories(data + "/Documents");
  fs::create_directories(base + "/other");
  std::ofstream(data + "/Documents/mine") << "mine";
  std::ofstream(bundle + "/www.txt") << "www";
  std::ofstream(base + "/other/secret") << "secret";
  std::ofstream(base + "/data2") << "beside the container";
  fs::create_symlink(base + "/other/secret", data + "/Documents/abs-out");
  fs::create_symlink(data + "/Documents/mine", bundle + "/abs-in");

  NROPathReach reach = NROPathReach::ofApp();
  struct Case {
    std::string path;
    int error;  // 0: opens
  } cases[] = {
      {data + "/Documents/mine", 0},
      {bundle + "/www.txt", 0},
      {data + "/Documents/../Documents/mine", 0},
      // Each path resolves beneath the one root that holds its text: a link from the
      // bundle into the container leaves that root.
      {bundle + "/abs-in", EXDEV},
      {base + "/other/secret", ENOENT},
      {base + "/data2", ENOENT},
      {data + "/../other/secret", ENOENT},
      {data + "/Documents/abs-out", EXDEV},
      {"/etc/passwd", ENOENT},
      {"relative/path", ENOENT},
      {"/", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    NROUniqueFd fd = reach.open(c.path, O_RDONLY);
    EXPECT_EQ(static_cast<bool>(fd), c.error == 0);
    if (c.error) {
      EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(reach.resolvesBeneath(c.path), c.error == 0);
  }
  EXPECT_EQ(reach.rootFor(data + "/Documents/mine"), data);
  EXPECT_EQ(reach.rootFor(bundle), bundle);
}

TEST(PathReachTest, NestedRootsPickTheInnermostAndMissingRootsKeepTheirText) {
  NROTestSandbox sandbox;
  std::string base = *NROPathBeneath::canonical(sandbox.root());
  fs::create_directories(base + "/outer/inner");
  NROPathReach reach({base + "/outer", base + "/outer/inner", base + "/missing", ""});
  EXPECT_EQ(reach.roots().size(), 3u);
  EXPECT_EQ(reach.rootFor(base + "/outer/inner/f"), base + "/outer/inner");
  EXPECT_EQ(reach.rootFor(base + "/outer/f"), base + "/outer");
  EXPECT_EQ(reach.rootFor(base + "/missing/f"), base + "/missing");
}
