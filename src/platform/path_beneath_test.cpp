/*
 * Tests for NROPathBeneath. Each filesystem test makes a sandbox whose canonical folder is the
 * "base"; the root lies at base/root, and files beside it in base stand for data outside. Relative
 * and absolute links are then planted inside the root, some leading in and some leading out. The
 * tests check the textual helpers (normalize, contains), then open and resolvesBeneath, the
 * no-link openers, and openParent with heldPath. One test races a thread that keeps swapping a
 * link against opens that create files through it.
 */
#include "platform/path_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/testsupport/test_environment.h"

namespace fs = std::filesystem;

// "a/../../b" gives "b" because a relative path has nothing above its start, so the second ".." is
// dropped. "/a/..." is kept because "..." is an ordinary name.
TEST(PathBeneathTest, NormalizeNeverClimbsAboveTheStart) {
  struct Case {
    std::string_view in;
    // nullopt marks text that normalize must refuse.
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
  // The NUL case is built with an explicit length of 4 so the NUL stays inside the text; a plain
  // literal would end at the NUL.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(NROPathBeneath::normalize(c.in), c.out);
  }
}

// "/d/Documents2/f" shares the text prefix "/d/Documents" but not the whole component, so it is
// not contained.
TEST(PathBeneathTest, ContainmentIsOnWholeComponents) {
  EXPECT_TRUE(NROPathBeneath::contains("/d/Documents", "/d/Documents"));
  EXPECT_TRUE(NROPathBeneath::contains("/d/Documents", "/d/Documents/f"));
  EXPECT_FALSE(NROPathBeneath::contains("/d/Documents", "/d/Documents2/f"));
  EXPECT_FALSE(NROPathBeneath::contains("/d/Documents", "/d"));
  // A root of "/" holds every absolute path.
  EXPECT_TRUE(NROPathBeneath::contains("/", "/anything"));
}

TEST(PathBeneathTest, LinksOutOfTheRootAreNotFollowed) {
  NROTestSandbox sandbox;
  // Roots must be canonical, so every path is built on the canonical form of the sandbox folder.
  std::string base = *NROPathBeneath::canonical(sandbox.root());
  std::string root = base + "/root";
  fs::create_directories(root + "/sub");
  std::ofstream(base + "/secret") << "secret";
  std::ofstream(root + "/sub/inside") << "inside";
  // From root/sub, "../../secret" climbs to root and then to base, landing on base/secret outside
  // the root.
  fs::create_symlink("../../secret", root + "/sub/rel-out");
  fs::create_symlink(base + "/secret", root + "/abs-out");
  // The absolute link lands inside the root, so open must still succeed through the fallback.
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
  // Every refused case, including base/secret and root/../secret that are outside by text alone,
  // must fail with EXDEV. resolvesBeneath must agree with open case by case.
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
  // make-out points at a file that does not exist yet, so O_CREAT would make it outside the root
  // if the link were followed.
  EXPECT_FALSE(NROPathBeneath::open(root, root + "/make-out", O_WRONLY | O_CREAT, 0644));
  EXPECT_FALSE(fs::exists(base + "/made"));
  // Without following the last link, removing the link itself stays inside.
  EXPECT_TRUE(NROPathBeneath::resolvesBeneath(root, root + "/abs-out", false));
  // Missing components are taken as written, so a path that does not exist yet still counts as
  // beneath.
  EXPECT_TRUE(NROPathBeneath::resolvesBeneath(root, root + "/not/yet/there"));
}

// A local program swaps an absolute link inside the root between a folder inside and one
// outside while files are created through it: nothing may ever be made outside. A deep
// path behind the link widens the window between a look-up and an open that a
// check-then-use opener would leave.
TEST(PathBeneathTest, CreatingThroughALinkThatIsSwappedNeverLeavesTheRoot) {
  NROTestSandbox sandbox;
  std::string base = *NROPathBeneath::canonical(sandbox.root());
  std::string root = base + "/root";
  std::string deep;
  // Forty "/d" components lie behind the link, inside and outside alike.
  for (int i = 0; i < 40; ++i) deep += "/d";
  fs::create_directories(root + "/in" + deep);
  fs::create_directories(base + "/out" + deep);
  fs::create_symlink(root + "/in", root + "/flip");

  std::atomic<bool> stop{false};
  std::atomic<int> flips{0};
  std::thread flipper([&] {
    for (bool outside = true; !stop.load(); outside = !outside) {
      std::error_code ec;
      // The new link is made beside flip and renamed over it, so flip always exists and changes in
      // one step. Errors go into ec so the loop keeps running.
      fs::create_symlink(outside ? base + "/out" : root + "/in", root + "/flip.new", ec);
      fs::rename(root + "/flip.new", root + "/flip", ec);
      flips.fetch_add(1);
    }
  });
  // Bounded by counts, not time: both sides must have run many times over.
  int made = 0;
  // The loop makes at least 1000 opens and keeps going until the flipper has swapped 1000 times.
  for (int i = 0; i < 1000 || flips.load() < 1000; ++i) {
    std::string name = root + "/flip" + deep + "/f" + std::to_string(i);
    if (NROPathBeneath::open(root, name, O_WRONLY | O_CREAT | O_TRUNC, 0644)) ++made;
  }
  stop = true;
  flipper.join();
  // Nothing may ever be created in the outside twin of the deep folder.
  EXPECT_TRUE(fs::is_empty(base + "/out" + deep));
  EXPECT_GT(made, 0);  // the link was inside often enough for the opens to run
}

TEST(PathBeneathTest, OpenersWithoutLinksRefuseEveryLink) {
  NROTestSandbox sandbox;
  std::string base = *NROPathBeneath::canonical(sandbox.root());
  std::string root = base + "/root";
  fs::create_directories(root + "/a/b");
  fs::create_directories(base + "/out");
  std::ofstream(root + "/a/file") << "x";
  fs::create_symlink("a", root + "/rel-in");
  fs::create_symlink(root + "/a", root + "/abs-in");
  fs::create_symlink(base + "/out", root + "/abs-out");

  struct Case {
    std::string path;
    int error;  // 0: opens
  } opens[] = {
      {root + "/a/file", 0},      {root + "/rel-in/file", ELOOP}, {root + "/abs-in/file", ELOOP},
      {root + "/a/../a/file", 0}, {base + "/out", EXDEV},
  };
  // A relative link that stays inside still fails with ELOOP. "a/../a/file" opens because its ".."
  // is text, not a link. base/out is outside by text, so it fails with EXDEV.
  for (const auto& c : opens) {
    SCOPED_TRACE(c.path);
    errno = 0;
    NROUniqueFd fd = NROPathBeneath::openNoLinks(root, c.path, O_RDONLY);
    EXPECT_EQ(static_cast<bool>(fd), c.error == 0);
    if (c.error) {
      EXPECT_EQ(errno, c.error);
    }
  }

  // abs-out fails with ELOOP rather than EXDEV because the link is refused before its target is
  // looked at. a/file/made fails with ENOTDIR because a regular file cannot hold a folder.
  Case folders[] = {
      {root + "/a/b/new/deeper", 0},
      {root + "/abs-out/made", ELOOP},
      {root + "/rel-in/made", ELOOP},
      {root + "/a/file/made", ENOTDIR},
  };
  for (const auto& c : folders) {
    SCOPED_TRACE(c.path);
    errno = 0;
    NROUniqueFd fd = NROPathBeneath::makeDirectoriesNoLinks(root, c.path);
    EXPECT_EQ(static_cast<bool>(fd), c.error == 0);
    if (c.error) {
      EXPECT_EQ(errno, c.error);
    }
  }
  EXPECT_TRUE(fs::is_directory(root + "/a/b/new/deeper"));
  EXPECT_TRUE(fs::is_empty(base + "/out"));
}

TEST(PathBeneathTest, AParentHeldOpenKeepsItsPlaceWhenThePathIsRelinked) {
  NROTestSandbox sandbox;
  std::string base = *NROPathBeneath::canonical(sandbox.root());
  std::string root = base + "/root";
  fs::create_directories(root + "/dir");
  fs::create_directories(base + "/out");

  // The parent root/dir exists; "name" does not exist yet, and does not need to.
  auto entry = NROPathBeneath::openParent(root, root + "/dir/name");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "name");
  // The folder's path now leads out; the held folder is still the one inside.
  fs::rename(root + "/dir", root + "/moved");
  fs::create_symlink(base + "/out", root + "/dir");
  // Writing through heldPath goes through the held descriptor, so the file lands in
  // root/moved/name.
  std::ofstream(NROPathBeneath::heldPath(*entry)) << "x";
  EXPECT_TRUE(fs::exists(root + "/moved/name"));
  EXPECT_TRUE(fs::is_empty(base + "/out"));

  // The root itself has no parent beneath the root, and a path outside the root has none either.
  EXPECT_FALSE(NROPathBeneath::openParent(root, root));
  EXPECT_FALSE(NROPathBeneath::openParent(root, base + "/out/x"));
  EXPECT_FALSE(NROPathBeneath::openParent(root, root + "/dir/x"));  // leads out now
}
