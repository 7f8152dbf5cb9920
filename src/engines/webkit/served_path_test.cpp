/*
 * Table checks of resolve() against "/srv/www/", lexical only, so no files need exist, plus the
 * component and extension helpers on edge cases such as trailing slashes, hidden names and empty
 * paths.
 */
#include "engines/webkit/served_path.h"

#include <gtest/gtest.h>

TEST(ServedPath, ResolvesInsideTheDirectoryOnly) {
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/", "/srv/www"},
      {"", "/srv/www"},
      {"/a/b.txt", "/srv/www/a/b.txt"},
      {"/a/./b.txt", "/srv/www/a/b.txt"},
      {"/a/../b.txt", "/srv/www/b.txt"},
      {"//a//b.txt", "/srv/www/a/b.txt"},
      {"/sub/", "/srv/www/sub/"},
      {"/..", std::nullopt},
      {"/../www/index.html", std::nullopt},
      {"/a/../../etc/passwd", std::nullopt},
      {"../x", std::nullopt},
      {std::string("/index.html\0.png", 16), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NROServedPath::resolve("/srv/www/", c.path), c.expected) << c.path;
  }
  EXPECT_EQ(NROServedPath::resolve("", "/index.html"), std::nullopt);
}

TEST(ServedPath, LastComponentAndExtension) {
  EXPECT_EQ(NROServedPath::lastPathComponent("/a/b/"), "b");
  EXPECT_EQ(NROServedPath::lastPathComponent("snap"), "snap");
  EXPECT_EQ(NROServedPath::lastPathComponent("/"), "/");
  EXPECT_EQ(NROServedPath::lastPathComponent(""), "");
  EXPECT_EQ(NROServedPath::pathExtension("/css/site.css"), "css");
  EXPECT_EQ(NROServedPath::pathExtension("/a.tar.gz"), "gz");
  // A dot in a directory name does not count; only the last component is read.
  EXPECT_EQ(NROServedPath::pathExtension("/v.d/home"), "");
  EXPECT_EQ(NROServedPath::pathExtension("/.hidden"), "");
  EXPECT_EQ(NROServedPath::pathExtension(""), "");
}
