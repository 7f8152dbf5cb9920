/*
 * Tests NRODescriptorTree with sandbox folders opened as O_PATH descriptors. Each test plants
 * links pointing at an "out" folder and checks that copy and remove handle them as links while
 * "out" stays untouched. The copy test also checks that modes are kept, that an existing or linked
 * target name is refused, and that a FIFO is rejected.
 */
#include "platform/descriptor_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/path_beneath.h"
#include "platform/testsupport/test_environment.h"
#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace {
std::string contentOf(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An O_PATH descriptor only names the folder, and the *at calls accept it as their base.
NROUniqueFd folder(const std::string& path) { return NROUniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY)); }
}  // namespace

TEST(DescriptorTreeTest, CopiesFoldersWithLinksAsLinksAndRefusesSpecialFiles) {
  NROTestSandbox sandbox;
  std::string base = *NROPathBeneath::canonical(sandbox.root());
  fs::create_directories(base + "/src/tree/sub");
  fs::create_directories(base + "/dst");
  fs::create_directories(base + "/out");
  std::ofstream(base + "/src/tree/a") << "alpha";
  std::ofstream(base + "/src/tree/sub/b") << "beta";
  fs::create_symlink(base + "/out", base + "/src/tree/link-out");
  ::chmod((base + "/src/tree/sub/b").c_str(), 0600);

  auto from = folder(base + "/src");
  auto to = folder(base + "/dst");
  ASSERT_FALSE(NRODescriptorTree::copy(from.get(), "tree", to.get(), "copy"));
  EXPECT_EQ(contentOf(base + "/dst/copy/a"), "alpha");
  EXPECT_EQ(contentOf(base + "/dst/copy/sub/b"), "beta");
  // The source file's 0600 mode is carried over.
  EXPECT_EQ(fs::status(base + "/dst/copy/sub/b").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_symlink(base + "/dst/copy/link-out"));
  // The link is copied with the same target text, and nothing is written through it into "out".
  EXPECT_EQ(fs::read_symlink(base + "/dst/copy/link-out"), base + "/out");
  EXPECT_TRUE(fs::is_empty(base + "/out"));

  // Copying onto an existing name, or through a link in the target's place, writes nothing.
  EXPECT_TRUE(NRODescriptorTree::copy(from.get(), "tree", to.get(), "copy"));
  fs::create_symlink(base + "/out/planted", base + "/dst/planted");
  // The dangling planted link occupies the name; O_EXCL refuses it, so the link's target is never
  // created.
  EXPECT_TRUE(NRODescriptorTree::copy(from.get(), "tree/a", to.get(), "planted"));
  EXPECT_FALSE(fs::exists(base + "/out/planted"));

  // A FIFO is refused without being opened (which would wait for a writer).
  ASSERT_EQ(::mkfifo((base + "/src/fifo").c_str(), 0600), 0);
  // EINVAL compares equal to std::errc::invalid_argument.
  EXPECT_EQ(NRODescriptorTree::copy(from.get(), "fifo", to.get(), "fifo"), std::errc::invalid_argument);
  EXPECT_FALSE(fs::exists(base + "/dst/fifo"));
}

TEST(DescriptorTreeTest, RemovesTreesWithoutFollowingLinks) {
  NROTestSandbox sandbox;
  std::string base = *NROPathBeneath::canonical(sandbox.root());
  fs::create_directories(base + "/dir/tree/sub/deeper");
  fs::create_directories(base + "/out/keep");
  std::ofstream(base + "/dir/tree/sub/deeper/f") << "x";
  std::ofstream(base + "/out/keep/precious") << "precious";
  fs::create_symlink(base + "/out/keep", base + "/dir/tree/sub/link-out");
  fs::create_symlink(base + "/out", base + "/dir/top-link");

  auto dir = folder(base + "/dir");
  EXPECT_FALSE(NRODescriptorTree::remove(dir.get(), "tree"));
  // Removes the link itself; "out" keeps its contents.
  EXPECT_FALSE(NRODescriptorTree::remove(dir.get(), "top-link"));
  EXPECT_EQ(NRODescriptorTree::remove(dir.get(), "gone"), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(fs::is_empty(base + "/dir"));
  EXPECT_EQ(contentOf(base + "/out/keep/precious"), "precious");
}
