/*
 * Checks NROURL against concrete strings. It covers the parts read from parsed URLs, file URLs and
 * resolution, the escaping routines, browser-style escaping and percent-decoding, including
 * malformed escapes.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

TEST(URLTest, PartsOfParsedURLs) {
  struct Case {
    const char* text;
    const char* scheme;
    std::optional<std::string> host;
    std::optional<uint16_t> port;
    const char* path;
  };
  // The scheme is lower-cased but the host keeps its case ("Example.com"), the path comes back
  // decoded, and a relative reference has an empty scheme.
  const Case cases[] = {
      {"https://Example.com:8443/a%20b?q=1#f", "https", "Example.com", 8443, "/a b"},
      {"HTTP://example.com", "http", "example.com", std::nullopt, ""},
      {"file:///var/www/index.html", "file", std::nullopt, std::nullopt, "/var/www/index.html"},
      {"tel:+123", "tel", std::nullopt, std::nullopt, "+123"},
      {"http://[::1]:80/", "http", "::1", 80, "/"},
      {"index.html?x=1", "", std::nullopt, std::nullopt, "index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = NROURL::URLWithString(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
  }
  // A space in a host or a relative path makes the text unparsable.
  EXPECT_FALSE(NROURL::URLWithString("http://a b/"));
  EXPECT_FALSE(NROURL::URLWithString("my page.html"));
}

TEST(URLTest, FileURLsResolveAndEscape) {
  auto file = NROURL::fileURLWithPath("/tmp/my app/www/index.html");
  EXPECT_EQ(file.absoluteString(), "file:///tmp/my%20app/www/index.html");
  EXPECT_EQ(file.path(), "/tmp/my app/www/index.html");
  EXPECT_EQ(file.resolve("?a=1#top")->absoluteString(), "file:///tmp/my%20app/www/index.html?a=1#top");
  auto error = NROURL::URLWithString("file:///w/error.html?old=1");
  // The reference's query replaces the base's "old=1" rather than being appended to it.
  EXPECT_EQ(error->resolve("?error=x")->absoluteString(), "file:///w/error.html?error=x");
  // Space, "&", "#", "?" and "%" are escaped, while "'", "/" and ":" stay.
  EXPECT_EQ(NROURL::percentEscape("ERROR: a 'b/c' & d#e?f%"), "ERROR:%20a%20'b/c'%20%26%20d%23e%3Ff%25");
}

TEST(URLTest, TextAsBrowsersSendIt) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"velyx://app/a[1].css?x=[1]&y=1|2#f^", "velyx://app/a%5B1%5D.css?x=%5B1%5D&y=1%7C2#f%5E"},
      // The authority keeps its brackets.
      {"http://[::1]:8080/a[b]", "http://[::1]:8080/a%5Bb%5D"},
      {"velyx://app", "velyx://app"},
      {"/zz%zz%41%4", "/zz%25zz%41%254"},
      {"/caf\xc3\xa9 x", "/caf%C3%A9 x"},
      {"/a{b}\\c`", "/a%7Bb%7D%5Cc%60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NROURL::escapeAsBrowsersMean(c.text), c.escaped);
  }
  auto url = NROURL::URLWithBrowserString("velyx-asset://any/tmp/out[2].txt?v=1|2");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path(), "/tmp/out[2].txt");
  // The space is left alone, so the text still fails to parse.
  EXPECT_FALSE(NROURL::URLWithBrowserString("velyx://app/a b"));

  // "%41%" decodes to "A%": the lone "%" is first escaped as "%25" and then decoded back.
  const std::pair<std::string, std::string> decoded[] = {
      {"a%20b", "a b"}, {"%zz", "%zz"}, {"%4", "%4"}, {"%41%", "A%"}, {"a%2Fb", "a/b"}, {"%00", std::string(1, '\0')},
  };
  for (const auto& [text, plain] : decoded) EXPECT_EQ(NROURL::percentDecode(text), plain) << text;
  EXPECT_EQ(NROURL::percentEscapeSegment("a b/c<d>.txt"), "a%20b%2Fc%3Cd%3E.txt");
}
