/*
 * Tests NROConfigParser by writing a config.xml into a test sandbox, running an NROXMLParser pass
 * over it with the parser as delegate, and reading back what it collected. The table test wraps
 * each case body in a widget root and compares the plug-in map, the start-up names, the
 * preferences and the start page. The death test checks that an unclosed feature ends the process
 * with expat's line and column in the message.
 */
#include "host/config_parser.h"

#include <gtest/gtest.h>

#include "platform/testsupport/test_environment.h"

namespace {
// Returns the delegate by value, so a failed open or parse still yields an empty parser for the
// comparisons. EXPECT_TRUE is used rather than ASSERT_TRUE because gtest's ASSERT macros need a
// void function. The && stops parse from being called on a null parser.
NROConfigParser parse(const NROTestSandbox& sandbox, const std::string& xml) {
  auto path = sandbox.writeBundleFile("config.xml", xml);
  auto parser = NROXMLParser::initWithContentsOfFile(path);
  NROConfigParser delegate;
  EXPECT_TRUE(parser && parser->parse(delegate));
  return delegate;
}
}  // namespace

// All cases share one sandbox; each parse writes config.xml again before reading it.
TEST(ConfigParserTest, ReadsPluginsStartupPluginsPreferencesAndStartPage) {
  NROTestSandbox sandbox;
  struct Case {
    const char* name;
    std::string body;
    std::map<std::string, std::string> plugins;
    std::vector<std::string> startup;
    std::map<std::string, std::string> settings;
    std::optional<std::string> startPage;
  };
  // Trace of the second case: BackupWebStorage=cloud is stored under "backupwebstorage", then
  // replaced by local; Gone=x is stored as "gone" and removed by the value-less GONE; the nameless
  // preference leaves nothing. The result is {backupwebstorage: local}.
  const Case cases[] = {
      {"feature maps a lower-cased service; onload param starts it",
       R"(<feature name="Device"><param name="ios-package" value="NRODevice"/><param name="onload" value="true"/></feature>)",
       {{"device", "NRODevice"}},
       {"device"},
       {},
       std::nullopt},
      {"later preference wins in any letter case; one without value removes it",
       R"(<preference name="BackupWebStorage" value="cloud"/><preference name="backupwebstorage" value="local"/>
          <preference name="Gone" value="x"/><preference name="GONE"/><preference value="nameless"/>)",
       {},
       {},
       {{"backupwebstorage", "local"}},
       std::nullopt},
      {"onload value True is not a start-up flag; an onload attribute TRUE is",
       R"(<feature name="A"><param name="onload" value="True"/></feature>
          <feature name="B"><param name="ios-package" value="B" onload="TRUE"/></feature>)",
       {{"b", "B"}},
       {"b"},
       {},
       std::nullopt},
      {"the last content wins, inside a feature or not",
       R"(<content src="first.html"/><feature name="X"><content src="second.html?x=1"/></feature>)",
       {},
       {},
       {},
       "second.html?x=1"},
      {"a param after its feature closed maps nothing; a nameless feature opens none",
       R"(<feature name="A"></feature><param name="ios-package" value="Late"/>
          <feature><param name="ios-package" value="Nameless"/></feature>)",
       {},
       {},
       {},
       std::nullopt},
      {"a nameless feature inside a named one opens none and lends the outer one nothing",
       R"(<feature name="Outer"><param name="ios-package" value="O"/>
          <feature><param name="ios-package" value="Inner"/><param name="onload" value="true"/></feature></feature>)",
       {{"outer", "O"}},
       {},
       {},
       std::nullopt},
      {"names compare exactly and may be nested anywhere; a repeated onload appends twice",
       R"(<group><Feature name="Up"><param name="ios-package" value="U"/></Feature>
          <feature name="Twice"><param name="IOS-Package" value="T1"/><param name="onload" value="true"/>
          <param name="ios-package" value="T2" onload="true"/></feature></group>)",
       {{"twice", "T2"}},
       {"twice", "twice"},
       {},
       std::nullopt},
      {"no features at all", R"(<preference name="A" value="1"/>)", {}, {}, {{"a", "1"}}, std::nullopt},
  };
  // SCOPED_TRACE attaches the case name to every failure inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed =
        parse(sandbox, "<?xml version='1.0'?>\n<widget xmlns=\"http://www.w3.org/ns/widgets\">" + c.body + "</widget>");
    EXPECT_EQ(parsed.pluginsDict(), c.plugins);
    EXPECT_EQ(parsed.startupPluginNames(), c.startup);
    std::map<std::string, std::string> settings;
    NROPreferences preferences = parsed.settings();
    // Each preference value is read back as a string; every value in these cases comes from an XML
    // attribute, which is text.
    for (const auto& [k, v] : preferences.all()) settings[k] = v.get<std::string>();
    EXPECT_EQ(settings, c.settings);
    EXPECT_EQ(parsed.startPage(), c.startPage);
    // Every case closes its features, so no feature may remain open after the document ends.
    EXPECT_FALSE(parsed.featureName());
  }
}

TEST(ConfigParserDeathTest, AParseErrorIsFatalWithExpatsPosition) {
  NROTestSandbox sandbox;
  auto path = sandbox.writeBundleFile("config.xml", "<widget>\n  <feature name=\"a\">\n  </widget>\n");
  auto parser = NROXMLParser::initWithContentsOfFile(path);
  ASSERT_TRUE(parser);
  NROConfigParser delegate;
  EXPECT_DEATH(parser->parse(delegate), "config.xml parse error line 3 col 4");
}
