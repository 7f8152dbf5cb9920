// `nerovo create` as a user runs it: the built binary finds the templates through the build's
// marker, writes a bundle the host runs, and refuses what it cannot make, saying why.
#include "app/create_command_line.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "bridge/testing/plugin_replies.h"
#include "platform/bundle.h"
#include "platform/read_file.h"

namespace fs = std::filesystem;

namespace {

// What one run of the binary left behind: its exit status, or -1 when it did not exit normally,
// and its whole stdout and stderr.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class CreateCommandLineTest : public ::testing::Test {
 protected:
  // mkdtemp makes a fresh folder for each test, so the bundles, data folders and in/out files of
  // separate tests never meet. TearDown removes that folder with everything in it.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "nerovo-create-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The arguments are pasted into the shell command unquoted, so a path with a space must carry
  // its own quotes. in.txt is written first, even when empty, so the binary never reads the test's
  // own stdin.
  Outcome nerovo(const std::string& arguments, const std::string& input = "") {
    std::ofstream(dir_ + "/in.txt") << input;
    std::string command = std::string(NRO_NEROVO_BINARY) + " " + arguments + " < " + dir_ + "/in.txt > " + dir_ +
                          "/out.txt 2> " + dir_ + "/err.txt";
    int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, NROReadFile(dir_ + "/out.txt").value_or(""),
            NROReadFile(dir_ + "/err.txt").value_or("")};
  }
  std::string dir_;
};

}  // namespace

TEST_F(CreateCommandLineTest, EachTemplateMakesABundleTheHostRuns) {
  // Both templates get the same name, which needs escaping in XML and plist files but not in the
  // README.
  for (std::string templateName : {"blank", "showcase"}) {
    SCOPED_TRACE(templateName);
    std::string bundle = dir_ + "/" + templateName + ".app";
    std::string id = "org.example." + templateName;
    // The name is quoted for the shell, and it holds the characters that markup escaping changes.
    Outcome made = nerovo("create " + bundle + " --id " + id + " --name 'Notes & <Co>' --template " + templateName);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("nerovo run " + bundle), std::string::npos) << made.out;

    auto opened = NROBundle::open(bundle);
    ASSERT_TRUE(opened);
    // Reading back "Notes & <Co>" through NROBundle shows that the written Info.plist parses to
    // the name as given.
    EXPECT_EQ(opened->infoString("CFBundleDisplayName"), "Notes & <Co>");
    EXPECT_EQ(opened->bundleIdentifier(), id);
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
      if (!entry.is_regular_file()) continue;
      // Every placeholder in every regular file must have been replaced, not only in the files
      // this test reads.
      EXPECT_EQ(NROReadFile(entry.path().string()).value_or("").find("@NERO_"), std::string::npos) << entry.path();
    }
    std::string config = NROReadFile(bundle + "/config.xml").value_or("");
    std::string port = std::to_string(NROCreateCommandLine::portForIdentifier(id));
    EXPECT_NE(config.find("<preference name=\"WKPort\" value=\"" + port + "\" />"), std::string::npos);
    EXPECT_NE(config.find("<allow-navigation href=\"http://localhost:" + port + "/*\" />"), std::string::npos);
    // config.xml holds the escaped name, while README.md below keeps the raw one.
    EXPECT_NE(config.find("<name>Notes &amp; &lt;Co&gt;</name>"), std::string::npos);
    for (const char* file : {"www/index.html", "www/app.js"}) EXPECT_TRUE(fs::is_regular_file(bundle + "/" + file));
    std::string readme = NROReadFile(bundle + "/README.md").value_or("");
    // The README has exactly three newlines, with the raw name as the heading of its first line.
    EXPECT_EQ(std::count(readme.begin(), readme.end(), '\n'), 3) << readme;
    EXPECT_EQ(readme.rfind("# Notes & <Co>\n", 0), 0u) << readme;

    // The services the page calls are mapped in its config.xml.
    Outcome ran = nerovo("bridge " + bundle + " --data-dir " + dir_ + "/data-" + templateName + " --linger 3",
                         "[\"D1\",\"Device\",\"getDeviceInfo\",[]]\n[\"C2\",\"Clipboard\",\"copy\",[\"x\"]]\n");
    EXPECT_EQ(ran.status, 0) << ran.err;
    std::map<std::string, NROResultStatus> statuses;
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);) {
      auto value = nlohmann::json::parse(line, nullptr, false);
      // Lines that are not JSON objects with an "eval" string are skipped, and so are scripts that
      // do not decode as plugin replies.
      if (!value.is_object() || !value["eval"].is_string()) continue;
      if (auto reply = NRODecodePluginReply(value["eval"].get<std::string>()))
        statuses[reply->callbackId] = reply->status;
    }
    // Both callbacks must come back OK, which needs the template's config.xml to map Device and
    // Clipboard.
    EXPECT_EQ(statuses,
              (std::map<std::string, NROResultStatus>{{"D1", NROResultStatus::OK}, {"C2", NROResultStatus::OK}}))
        << ran.err;
  }
}

TEST_F(CreateCommandLineTest, TheFolderNamesTheAppWhenNoNameOrIdentifierIsGiven) {
  // The folder names both: ".app" is stripped for the name, and lower-casing and dropping the
  // space give "mynotes" for the identifier.
  std::string bundle = dir_ + "/My Notes.app";
  // The single quotes keep the space inside one shell argument.
  ASSERT_EQ(nerovo("create '" + bundle + "'").status, 0);
  auto opened = NROBundle::open(bundle);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->infoString("CFBundleDisplayName"), "My Notes");
  EXPECT_EQ(opened->bundleIdentifier(), "org.example.mynotes");
  // An empty folder is fine too.
  fs::create_directory(dir_ + "/empty");
  // An existing but empty folder is accepted and filled.
  EXPECT_EQ(nerovo("create " + dir_ + "/empty --id org.example.empty").status, 0);
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/empty/config.xml"));
}

TEST_F(CreateCommandLineTest, RefusesWhatItCannotMakeAndSaysWhy) {
  fs::create_directories(dir_ + "/full");
  std::ofstream(dir_ + "/full/keep.txt") << "mine";
  std::ofstream(dir_ + "/plain-file") << "mine";
  struct Case {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"create " + dir_ + "/full", "the folder " + dir_ + "/full is not empty"},
      {"create " + dir_ + "/plain-file", dir_ + "/plain-file exists and is not a folder"},
      {"create " + dir_ + "/new --id example", "the identifier \"example\" is not reverse-DNS"},
      {"create " + dir_ + "/new --id org..example", "the identifier \"org..example\" is not reverse-DNS"},
      {"create " + dir_ + "/new --id 1org.example", "the identifier \"1org.example\" is not reverse-DNS"},
      {"create " + dir_ + "/new --id 'org.ex ample'", "the identifier \"org.ex ample\" is not reverse-DNS"},
      {"create " + dir_ + "/new --id ../../x.y", "the identifier \"../../x.y\" is not reverse-DNS"},
      {"create " + dir_ + "/new --id org.example.", "the identifier \"org.example.\" is not reverse-DNS"},
      {"create " + dir_ + "/new --template fancy", "there is no template \"fancy\""},
      {"create " + dir_ + "/new --template ../templates/blank", "there is no template"},
      {"create", "usage: nerovo create DIR"},
      {"create " + dir_ + "/new --id", "usage: nerovo create DIR"},
      {"create " + dir_ + "/new --colour blue", "usage: nerovo create DIR"},
  };
  // Each case must exit 2 with its own message on stderr. Most name dir_/new, which passes the
  // folder checks, so the refusal there comes from the identifier, the template or the arguments.
  for (const auto& c : cases) {
    Outcome o = nerovo(c.arguments);
    EXPECT_EQ(o.status, 2) << c.arguments;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.arguments << "\n" << o.err;
  }
  // No refusal created the new folder, and the file in the full folder is untouched and still its
  // only entry.
  EXPECT_FALSE(fs::exists(dir_ + "/new"));
  EXPECT_EQ(NROReadFile(dir_ + "/full/keep.txt"), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/full"), fs::directory_iterator()), 1);
}

TEST_F(CreateCommandLineTest, HelpListsTheCommands) {
  // --help prints the command list on stdout and exits 0.
  Outcome help = nerovo("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* command :
       {"nerovo create DIR", "nerovo run <bundle>", "nerovo bridge <bundle>", "nerovo package <bundle>"})
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  // No arguments at all is a usage error, with the list on stderr and status 2.
  Outcome none = nerovo("");
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("nerovo create DIR"), std::string::npos);
}

TEST(CreatePortTest, EachIdentifierKeepsItsOwnPortInRange) {
  const char* ids[] = {"org.example.app", "org.example.app2", "com.acme.notes", "org.nerovo.showcase"};
  std::set<uint16_t> ports;
  for (const char* id : ids) {
    uint16_t port = NROCreateCommandLine::portForIdentifier(id);
    // A const char* and a std::string of the same text give the same port, so the port depends
    // only on the characters.
    EXPECT_EQ(port, NROCreateCommandLine::portForIdentifier(std::string(id))) << id;
    EXPECT_GE(port, 10000) << id;
    EXPECT_LT(port, 30000) << id;
    ports.insert(port);
  }
  // Distinct ports are checked only for these four identifiers; with 20000 possible ports, other
  // identifiers can share one.
  EXPECT_EQ(ports.size(), std::size(ids));
}
