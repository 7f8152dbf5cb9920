/*
 * Checks how file system URLs are parsed. For each accepted form it checks the name and the full
 * path. It checks that text NROURL refuses leaves every field empty, and that absoluteURL joins
 * the name and path without escaping.
 */
#include "plugins/file/filesystem_url.h"

#include <gtest/gtest.h>

TEST(FilesystemURLTest, NameAndFullPathOfEachForm) {
  struct Case {
    const char* text;
    std::optional<std::string> name, fullPath;
  } cases[] = {
      {"nrofile://localhost/persistent/dir/a.txt", "persistent", "/dir/a.txt"},
      {"nrofile://localhost/persistent/dir/", "persistent", "/dir"},
      {"nrofile://localhost/persistent", "persistent", ""},
      {"nrofile://localhost/persistent/", "persistent", ""},
      {"nrofile://localhost/temporary/a%20b.txt?v=2", "temporary", "/a b.txt?v=2"},
      {"nrofile://localhost/temporary/a.txt?q=%20", "temporary", "/a.txt?q=%20"},
      {"nrofile://localhost/", std::nullopt, ""},
      {"nrofile://localhost", std::nullopt, ""},
      {"nrofile://server/persistent/a", std::nullopt, std::nullopt},
      {"NROFILE://localhost/persistent/a", std::nullopt, std::nullopt},
      {"assets-library://asset/asset.JPG?id=1&ext=JPG", "assets-library", "/asset/asset.JPG?id=1&ext=JPG"},
      {"file:///var/a.txt", std::nullopt, std::nullopt},
  };
  // Every case here parses as a URL, so a missing name or path comes from the name and path rules,
  // not from a parse failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = NROFilesystemURL::fileSystemURLWithString(c.text);
    ASSERT_TRUE(url.url());
    EXPECT_EQ(url.fileSystemName(), c.name);
    EXPECT_EQ(url.fullPath(), c.fullPath);
  }
}

TEST(FilesystemURLTest, TextThatIsNoURLLeavesEveryFieldEmpty) {
  // The unescaped space makes URLWithString refuse the text, unlike the "%20" forms in the table.
  auto url = NROFilesystemURL::fileSystemURLWithString("nrofile://localhost/persistent/a b");
  EXPECT_FALSE(url.url());
  EXPECT_FALSE(url.fileSystemName());
  EXPECT_FALSE(url.fullPath());
}

TEST(FilesystemURLTest, AbsoluteURLIsNameAndPathUnescaped) {
  // The trailing slash is gone because the root's full path is empty.
  EXPECT_EQ(NROFilesystemURL::fileSystemURLWithString("nrofile://localhost/persistent/").absoluteURL(),
            "nrofile://localhost/persistent");
  EXPECT_EQ(NROFilesystemURL::fileSystemURLWithString("nrofile://localhost/persistent/a%20b").absoluteURL(),
            "nrofile://localhost/persistent/a b");
}
