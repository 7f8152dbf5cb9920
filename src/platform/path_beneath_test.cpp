#include "platform/path_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testsupport/test_environment.h"

namespace fs = std::filesystem;

TEST(PathBeneathTest, NormalizeNeverClimbsAboveTheStart) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  } cases[] = {
      {"/a/b/../c", "/a/c"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"a/../../b", "b"},
      {"/./a/./", "/a"},
      {"//a///b/", "/a/b"},
      {"/", "/"},
      {"", ""},
      {"/a/..", "/"},
      {"..", ""},
      {"/a/...", "/a/..."},
      {std::string_view("/a\0b", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(NROPathBeneath::normalize(c.in), c.out);
  }
}

TEST(PathBeneathTest, ContainmentIsOnWholeComponents) {
  EXPECT_TRUE(NROPathBeneath::contains("/d/Documents", "/d/Documents"));
  EXPECT_TRUE(NROPathBeneath::contains("/d/Documents", "/d/Documents/f"));
  EXPECT_FALSE(NROPathBeneath::contains("/d/Documents", "/d/Documents2/f"));
  EXPECT_FALSE(NROPathBeneath::contains("/d/Documents", "/d"));
  EXPECT_TRUE(NROPathBeneath::contains("/", "/anything"));
}

TEST(PathBeneathTest, LinksOutOfTheRootAreNotFollowed) {
  NROTestSandbox sandbox;
  std::string base = *NROPathBeneath::canonical(sandbox.root());
  std::string root = base + "/root";
  fs::create_directories(root + "/sub");
  std::ofstream(base + "/secret") << "secret";
  std::ofstream(root + "/sub/inside") << "inside";
  fs::create_symlink("../../secret", root + "/sub/rel-out");
  fs::create_symlink(base + "/secret", root + "/abs-out");
  fs::create_symlink(root + "/sub/inside", root + "/abs-in");
  fs::create_symlink("sub", root + "/dir-in");
  fs::create_symlink(base, root + "/dir-out");

  struct Case {
    std::string path;
    bool opens;
  } cases[] = {
      {root + "/sub/inside", true},   {root + "/abs-in", true},     {root + "/dir-in/inside", true},
      {root + "/sub/rel-out", false}, {root + "/abs-out", false},   {root + "/dir-out/secret", false},
      {base + "/secret", false},      {root + "/../secret", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    NROUniqueFd fd = NROPathBeneath::open(root, c.path, O_RDONLY);
    EXPECT_EQ(static_cast<bool>(fd), c.opens);
    if (!c.opens) {
      EXPECT_EQ(errno, EXDEV);
    }
    EXPECT_EQ(NROPathBeneath::resolvesBeneath(root, c.path), c.opens);
  }
  // Creating through a link out of the root creates nothing outside.
  fs::create_symlink(base + "/made", root + "/make-out");
  EXPECT_FALSE(NROPathBeneath::open(root, root + "/make-out", O_WRONLY | O_CREAT, 0644));
  EXPECT_FALSE(fs::exists(base + "/made"));
  // Without following the last link, removing the link itself stays inside.
  EXPECT_TRUE(NROPathBeneath::resolvesBeneath(root, root + "/abs-out", false));
  EXPECT_TRUE(NROPathBeneath::resolvesBeneath(root, root + "/not/yet/there"));
}
