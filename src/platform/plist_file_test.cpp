/*
 * Checks that an atomic property-list write also deletes leftover temporary files named after its
 * target (the target's name, ".tmp", then digits only), while it keeps every other name and any
 * such file that another descriptor holds under an exclusive flock. It also checks that the
 * written value reads back.
 */
#include "platform/plist_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "platform/testsupport/test_environment.h"

namespace fs = std::filesystem;

TEST(PlistFile, AWriteRemovesTheTemporaryFilesKilledWritersOfItsTargetLeft) {
  NROTestSandbox sandbox;
  std::string dir = sandbox.root() + "/prefs";
  fs::create_directories(dir);
  std::string target = dir + "/app.plist";
  // Both names are the target's name plus ".tmp" and digits, so the test expects the write to
  // delete them.
  for (const char* name : {"app.plist.tmp1234567890", "app.plist.tmp7"}) sandbox.writeFile(dir + "/" + name, "half");
  // Not left by a writer of this target, or not in a writer's form: kept.
  const char* kept[] = {"other.plist.tmp55", "app.plist.tmp", "app.plist.tmpx1", "app.plist.tmp1.bak",
                        "xapp.plist.tmp3"};
  for (const char* name : kept) sandbox.writeFile(dir + "/" + name, "keep");
  // A writer still at work holds its file locked.
  std::string running = dir + "/app.plist.tmp42";
  sandbox.writeFile(running, "writing");
  int fd = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The lock stays held until after the write, so the write must find this file locked and leave
  // it in place.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  ASSERT_TRUE(NROWritePlistFileAtomically(target, {{"k", 1}}));
  ::close(fd);

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  // The directory iterator's order is unspecified, so both lists are sorted before they are
  // compared.
  std::sort(left.begin(), left.end());
  // Expected: every kept name, the new target and the locked file; "tmp1234567890" and "tmp7" must
  // be gone.
  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  expected.push_back("app.plist");
  expected.push_back("app.plist.tmp42");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(NROReadPlistFile(target), nlohmann::json({{"k", 1}}));
}
