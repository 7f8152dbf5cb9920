/*
 * Checks the whitelist through its public methods: the expressions made from patterns, a table of
 * entry lists with URLs and their expected verdicts, the permitted-scheme set with rejection
 * logging, and matching on a very long path.
 */
#include "host/whitelist.h"

#include <gtest/gtest.h>

#include "platform/log.h"

TEST(WhitelistTest, RegexFromPattern) {
  EXPECT_EQ(NROWhitelistPattern::regexFromPattern("a.b", false), "a\\.b$");
  EXPECT_EQ(NROWhitelistPattern::regexFromPattern("/app/*", true), "\\/app(\\/.*)?$");
  EXPECT_EQ(NROWhitelistPattern::regexFromPattern("/a*b", true), "\\/a.*b$");
  EXPECT_EQ(NROWhitelistPattern::regexFromPattern("/a*b", false), "\\/a\\*b$");
}

TEST(WhitelistTest, DecidesURLsByEntries) {
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::pair<std::string, bool>> urls;
  };
  // Each case builds a fresh whitelist. The domain cases show the dot boundary and full-match
  // anchoring, and "/apps" fails because the optional group needs a "/". A bare host allows only
  // http and https, and a "*" in the middle makes the list unlimited. An empty list refuses even
  // https, since it has no patterns.
  const Case cases[] = {
      {{"*://*.example.com/*"},
       {{"http://example.com/", true},
        {"https://a.b.EXAMPLE.com/x", true},
        {"ftp://files.example.com/f", true},
        {"https://badexample.com/", false},
        {"https://example.com.evil.org/", false}}},
      {{"https://host.test/app/*"},
       {{"https://host.test/app", true},
        {"https://host.test/app/x", true},
        {"https://host.test/apps", false},
        {"http://host.test/app", false}}},
      {{"host.test"},
       {{"http://host.test/any/path", true},
        {"https://host.test", true},
        {"ftp://host.test/", false},
        {"https://other.test/", false}}},
      {{"tel:*"}, {{"tel:+4912345", true}, {"sms:+4912345", false}}},
      {{"file:///*"}, {{"file:///anything/at/all.html", true}}},
      {{"http://host.test:8080/*"},
       {{"http://host.test/", false}, {"http://host.test:8081/", false}, {"http://host.test:8080/x", true}}},
      {{"https://host.test/a", "*", "https://never.test/"}, {{"gopher://x.y/z", true}, {"mailto:a@b.c", true}}},
      {{"https://host.test/a/*"}, {{"https://host.test/A/b", false}, {"https://host.test/a/b", true}}},
      {{}, {{"https://host.test/", false}}},
  };
  for (const auto& c : cases) {
    NROWhitelist whitelist(c.entries);
    for (const auto& [text, allowed] : c.urls) {
      SCOPED_TRACE(text);
      auto url = NROURL::URLWithString(text);
      ASSERT_TRUE(url);
      EXPECT_EQ(whitelist.URLIsAllowed(*url, false), allowed);
    }
  }
}

TEST(WhitelistTest, PermittedSchemesAndRejectionLogging) {
  NROLogCapture log(false);
  NROWhitelist tel({"tel:*"});
  ASSERT_TRUE(tel.permittedSchemes());
  EXPECT_EQ(*tel.permittedSchemes(), std::set<std::string>{"tel"});
  EXPECT_TRUE(tel.schemeIsAllowed("ftps"));
  EXPECT_FALSE(tel.schemeIsAllowed("sms"));
  // logFailure defaults to true, so this refusal writes the line checked next; the call with false
  // after clear writes none.
  EXPECT_FALSE(tel.URLIsAllowed(*NROURL::URLWithString("sms:1")));
  EXPECT_TRUE(log.contains("ERROR whitelist rejection: url='sms:1'"));
  log.clear();
  EXPECT_FALSE(tel.URLIsAllowed(*NROURL::URLWithString("sms:1"), false));
  EXPECT_TRUE(log.lines().empty());

  // A "*" scheme leaves permittedSchemes() absent, meaning every scheme is allowed.
  NROWhitelist anyScheme({"*://host.test/*"});
  EXPECT_FALSE(anyScheme.permittedSchemes());
  NROWhitelist unlimited({"*"});
  EXPECT_TRUE(unlimited.isUnlimited());
  EXPECT_TRUE(log.contains("Unlimited access to network resources"));
}

TEST(WhitelistTest, LongAndStrangeURLsAreHandledInLinearTime) {
  // The wildcards become ".*" runs and the path holds no "b", so a backtracking matcher would try
  // a vast number of splits. RE2 answers in time linear in the path length.
  NROWhitelist whitelist({"*://*.example.com/a*a*a*a*a*b"});
  std::string path(200000, 'a');
  auto url = NROURL::URLWithString("https://x.example.com/" + path);
  ASSERT_TRUE(url);
  EXPECT_FALSE(whitelist.URLIsAllowed(*url, false));
}
