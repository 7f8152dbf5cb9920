/*
 * Tests NROReadFile in a folder of its own. A regular file must come back byte for byte. A
 * directory, a FIFO, a device, a missing path, a dangling link, an empty path and a path with an
 * embedded NUL must each fail, with the expected wording.
 */
#include "platform/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test runs apart; removing first clears anything
    // an earlier run with the same id left.
    dir_ = fs::temp_directory_path() / ("nro-read-file-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir_;
};

TEST_F(ReadFileTest, ReturnsEveryByteOfARegularFile) {
  // The length 6 is given explicitly; without it the string would stop at the NUL.
  std::string bytes("a\0b\r\n\xff", 6);
  // 200006 bytes against a 64 KiB buffer: three full reads of 65536 bytes, then 3398 bytes, then
  // the read that returns zero.
  bytes += std::string(200000, 'x');  // larger than one read
  auto data = NROReadFile(write("f.bin", bytes));
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, bytes);
  auto empty = NROReadFile(write("empty", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST_F(ReadFileTest, RefusesWhatIsNotARegularFile) {
  std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = (dir_ / "dangling").string();
  // open follows the link to a target that does not exist, so this fails with ENOENT rather than
  // as "not a regular file".
  fs::create_symlink(dir_ / "nowhere", link);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir_.string(), "not a regular file"},
      {fifo, "not a regular file"},  // must return at once, with no writer
      {"/dev/zero", "not a regular file"},
      {(dir_ / "missing").string(), "No such file or directory"},
      {link, "No such file or directory"},
      {"", "No such file or directory"},
      {std::string("f\0x", 3), "No such file or directory"},
  };
  // The FIFO case returns at once only because the open is non-blocking; the path with an embedded
  // NUL is refused before open, which would otherwise read it as "f".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(NROReadFile(c.path, &error));
    EXPECT_EQ(error, c.error);
    // With no error string given, a failure still yields an empty optional.
    EXPECT_FALSE(NROReadFile(c.path));  // the error text is optional
  }
}
