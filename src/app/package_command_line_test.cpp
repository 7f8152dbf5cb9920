// `nerovo package` as an author runs it: the built binary turns a bundle into a Debian
// package whose files, modes, control fields, desktop entry and icons are read back with
// dpkg-deb, checked by desktop-file-validate and lintian, and a bundle it cannot package is
// refused with a line that says what to fix. Nothing is installed on this machine.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/app_package.h"
#include "platform/read_file.h"
#include "platform/testsupport/test_environment.h"
#include "plugins/device/device.h"

namespace fs = std::filesystem;

namespace {

using Outcome = NROTestProgramRun;

// A child process from an argument vector, as the command itself runs dpkg-deb.
Outcome spawn(const std::vector<std::string>& arguments) { return NROTestRunProgram(arguments); }

// True when the program is on PATH. The path that g_find_program_in_path allocates is freed at
// once, because only whether one was returned matters here; tests use this to skip checks whose
// tool is absent.
bool have(const char* program) {
  gchar* found = g_find_program_in_path(program);
  g_free(found);
  return found != nullptr;
}

// Makes the parent folders first so that fixtures can name nested paths such as www/js/app.js or
// .git/HEAD directly. Binary mode writes the text exactly as given.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Writes a solid image with an alpha channel at the given size. The fixtures use it to build icons
// of each kind: square, wide, and too large for the theme. A failed save stops only this helper,
// because an ASSERT in a void function returns from that function, so the test goes on and its
// later size checks report the missing icon.
void writePng(const fs::path& path, int width, int height) {
  fs::create_directories(path.parent_path());
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(image, 0x3366ccff);
  ASSERT_TRUE(gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr)) << path;
  g_object_unref(image);
}

// Width and height of an image file, or 0x0 when it cannot be read.
std::pair<int, int> imageSize(const fs::path& path) {
  // Both start at zero because gdk_pixbuf_get_file_info leaves them untouched when the file is
  // missing or unreadable. In that case the result "0x0" can never equal a hicolor size folder
  // name.
  int width = 0, height = 0;
  gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
  return {width, height};
}

// One line of the archive listing. mode is the ls-style text such as "-rw-r--r--", and owner is
// "user/group" as dpkg-deb prints it, such as "root/root".
struct Entry {
  std::string mode;
  std::string owner;
};

// `dpkg-deb -c`: path (without the leading ".") -> mode text and owner.
std::map<std::string, Entry> contents(const std::string& deb) {
  // Each listing line holds mode, owner, size, date, time and path, read here as
  // whitespace-separated words. Anything after the sixth word is ignored. For example
  // "./usr/bin/notes" becomes "/usr/bin/notes", and "./usr/share/org.example.notes/" loses its
  // trailing slash. The archive root "./" becomes "/" and keeps its one character.
  std::map<std::string, Entry> entries;
  std::istringstream lines(spawn({"dpkg-deb", "-c", deb}).out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    if (path.starts_with(".")) path.erase(0, 1);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    entries[path] = {mode, owner};
  }
  return entries;
}

// dpkg-deb -f prints the field's value and a newline. Stripping trailing newlines lets tests
// compare the bare value. A multi-line Description keeps its inner newlines, and its continuation
// lines start with a space.
std::string field(const std::string& deb, const std::string& name) {
  std::string value = spawn({"dpkg-deb", "-f", deb, name}).out;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// The desktop entry's keys and values.
std::map<std::string, std::string> desktopKeys(const fs::path& path) {
  // Splits each line at its first '=' only, so a value that contains '=' stays whole. Group
  // headers and blank lines have no '=' and are skipped, and a repeated key keeps its last value.
  // A file that cannot be read gives an empty map, so each lookup then fails its expectation.
  std::map<std::string, std::string> keys;
  std::istringstream lines(NROReadFile(path.string()).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    size_t equals = line.find('=');
    if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}

const char* kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\"><dict>\n";

// Each test gets a fresh temporary folder in dir_, where it keeps its bundles, packages and
// extracted trees. TearDown removes that folder, so tests never see each other's files.
class PackageCommandLineTest : public ::testing::Test {
 protected:
  // When dpkg-deb is absent, GTEST_SKIP returns before the folder is made. dir_ then stays empty,
  // and TearDown has nothing to remove. mkdtemp replaces the XXXXXX in place, so it needs the
  // writable buffer that tmpl.data() gives.
  void SetUp() override {
    if (!have("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
    std::string tmpl = (fs::temp_directory_path() / "nerovo-package-test-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  // The guard keeps remove_all away from an empty path after a skip in SetUp.
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Puts the built binary first so that each call runs the real command in its own process and
  // returns its status, stdout and stderr.
  Outcome nerovo(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), NRO_NEROVO_BINARY);
    return spawn(arguments);
  }

  // A bundle of the given Info.plist entries and config.xml body (inside <widget>).
  std::string bundle(const std::string& name, const std::string& plistEntries, const std::string& widgetBody) {
    // Info.plist gets the given entries between kPlistHead and the closing tags. config.xml gets a
    // widget holding the given body and a content element pointing at www/index.html, which is
    // written too. This is what the packager needs to find in a bundle.
    fs::path folder = fs::path(dir_) / name;
    writeText(folder / "Info.plist", kPlistHead + plistEntries + "</dict></plist>\n");
    writeText(folder / "config.xml",
              "<?xml version='1.0' encoding='utf-8'?>\n<widget xmlns=\"http://www.w3.org/ns/widgets\">\n" + widgetBody +
                  "\n  <content src=\"index.html\" />\n</widget>\n");
    writeText(folder / "www/index.html", "<!doctype html><title>x</title>\n");
    return folder.string();
  }

  // The blank template with an author added, packaged: what a new author does first.
  std::string templatePackage() {
    // `nerovo create` makes a template with no author, so a maintainer is inserted just after
    // "</name>"; the 7 is that tag's length. EXPECT rather than ASSERT is used because a helper
    // that returns a value cannot hold an ASSERT. The expected name is identifier_version_all.deb,
    // with the template's version 1.0.0.
    std::string app = dir_ + "/Notes.app";
    EXPECT_EQ(nerovo({"create", app, "--id", "org.example.notes", "--name", "Notes"}).status, 0);
    std::string config = NROReadFile(app + "/config.xml").value_or("");
    size_t at = config.find("</name>");
    EXPECT_NE(at, std::string::npos);
    config.insert(at + 7, "\n  <author email=\"ada@example.org\">Ada Author</author>");
    writeText(app + "/config.xml", config);
    Outcome made = nerovo({"package", app, "--out", dir_ + "/out"});
    EXPECT_EQ(made.status, 0) << made.err;
    return dir_ + "/out/org.example.notes_1.0.0_all.deb";
  }

  // A bundle with two URL schemes and icons of several kinds.
  std::string fixturePackage() {
    // The identifier has upper case and an underscore, and the package name turns it into
    // "com.example.team-chat". Two URL types give three schemes, one of them a case variant of
    // another. The icon list has a name without extension, a wide image, an unreadable file, a
    // path that leaves the bundle, and a 300x300 CFBundleIconFile. The categories preference is
    // written in lower case, and the test still expects its value in the desktop entry.
    std::string app = bundle("Chat.app",
                             "<key>CFBundleIdentifier</key><string>com.Example.Team_Chat</string>\n"
                             "<key>CFBundleDisplayName</key><string>Team Chat</string>\n"
                             "<key>CFBundleVersion</key><string>2.1~beta1-2</string>\n"
                             "<key>CFBundleURLTypes</key><array>\n"
                             "  <dict><key>CFBundleURLName</key><string>chat</string>\n"
                             "    <key>CFBundleURLSchemes</key><array><string>Team-Chat</string></array></dict>\n"
                             "  <dict><key>CFBundleURLSchemes</key><array><string>tchat+x</string>"
                             "<string>team-chat</string></array></dict>\n"
                             "</array>\n"
                             "<key>CFBundleIcons</key><dict><key>CFBundlePrimaryIcon</key><dict>"
                             "<key>CFBundleIconFiles</key><array><string>icons/icon</string>"
                             "<string>icons/wide.png</string><string>icons/broken.png</string>"
                             "<string>../outside.png</string></array></dict></dict>\n"
                             "<key>CFBundleIconFile</key><string>icons/odd.png</string>\n",
                             "  <name>Chat</name>\n"
                             "  <description>\n    Talk with your team. Messages stay on your machine\n"
                             "    and reach the others over the local network.\n  </description>\n"
                             "  <author email=\"team@example.org\" href=\"https://example.org\">Chat Team</author>\n"
                             "  <license>Apache-2.0</license>\n"
                             "  <preference name=\"NerovoCommandName\" value=\"team-chat\" />\n"
                             "  <preference name=\"nerovodesktopcategories\" value=\"Network;Chat\" />\n"
                             "  <preference name=\"NerovoPackageSection\" value=\"net\" />");
    // "icons/icon" in the plist has no extension. The test later expects both this file and its
    // @2x variant at their own sizes.
    writePng(fs::path(app) / "icons/icon.png", 48, 48);
    writePng(fs::path(app) / "icons/icon@2x.png", 96, 96);
    writePng(fs::path(app) / "icons/wide.png", 64, 32);
    writeText(fs::path(app) / "icons/broken.png", "not an image");
    writePng(fs::path(app) / "icons/odd.png", 300, 300);
    writePng(fs::path(dir_) / "outside.png", 64, 64);
    writeText(fs::path(app) / "www/js/app.js", "console.log('hi');\n");
    // A .git folder and a symbolic link that points outside the bundle. The package must include
    // neither of them.
    fs::create_directories(fs::path(app) / ".git/objects");
    writeText(fs::path(app) / ".git/HEAD", "ref: refs/heads/main\n");
    fs::create_symlink("/etc/hostname", fs::path(app) / "www/host-link");
    // Owner-only permissions on the source file. The test expects the packaged copy to be
    // -rw-r--r-- anyway, so modes are not copied from the bundle.
    fs::permissions(fs::path(app) / "www/js/app.js", fs::perms(0700));
    // The run is kept so that the test can search its stderr for the lines about icons that were
    // left out.
    fixtureRun_ = nerovo({"package", app, "--out", dir_ + "/out"});
    EXPECT_EQ(fixtureRun_.status, 0) << fixtureRun_.err;
    // There is no short version string, so the version comes from CFBundleVersion. That version
    // has a tilde and a Debian revision after the hyphen.
    return dir_ + "/out/com.example.team-chat_2.1~beta1-2_all.deb";
  }

  std::string dir_;
  Outcome fixtureRun_;
};

}  // namespace

// First, a bare template is refused with status 2 for lacking a maintainer. Then, with an author
// added, the package is checked from its control fields, through its file list and modes, down to
// file contents and md5sums.
TEST_F(PackageCommandLineTest, TheCreatedAppNeedsAMaintainerAndThenBecomesAPackageOfNerovo) {
  std::string app = dir_ + "/First.app";
  ASSERT_EQ(nerovo({"create", app, "--id", "org.example.first"}).status, 0);
  Outcome refused = nerovo({"package", app, "--out", dir_ + "/out"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("config.xml names no maintainer: add <author email="), std::string::npos) << refused.err;

  std::string deb = templatePackage();
  ASSERT_TRUE(fs::is_regular_file(deb));
  EXPECT_EQ(field(deb, "Package"), "org.example.notes");
  EXPECT_EQ(field(deb, "Version"), "1.0.0");
  EXPECT_EQ(field(deb, "Architecture"), "all");
  EXPECT_EQ(field(deb, "Maintainer"), "Ada Author <ada@example.org>");
  // The dependency is on the version of the nerovo that built the package, so the package needs at
  // least that runtime.
  EXPECT_EQ(field(deb, "Depends"), "nerovo (>= " + NRODevice::nerovoVersion() + ")");
  EXPECT_EQ(field(deb, "Section"), "misc");
  // The template has no description, so the synopsis is made from the app's name. Only its first
  // 32 characters are compared.
  EXPECT_EQ(field(deb, "Description").substr(0, 32), "Notes, an app that runs in Nerov");

  auto entries = contents(deb);
  // Every path that must be in the package, with its exact mode. Only the launcher in /usr/bin is
  // executable.
  std::map<std::string, std::string> expected{
      {"/usr/bin/notes", "-rwxr-xr-x"},
      {"/usr/share/org.example.notes", "drwxr-xr-x"},
      {"/usr/share/org.example.notes/Info.plist", "-rw-r--r--"},
      {"/usr/share/org.example.notes/config.xml", "-rw-r--r--"},
      {"/usr/share/org.example.notes/www/index.html", "-rw-r--r--"},
      {"/usr/share/applications/org.example.notes.desktop", "-rw-r--r--"},
      {"/usr/share/icons/hicolor/128x128/apps/org.example.notes.png", "-rw-r--r--"},
      {"/usr/share/doc/org.example.notes/copyright", "-rw-r--r--"},
      {"/usr/share/doc/org.example.notes/changelog.gz", "-rw-r--r--"},
  };
  for (const auto& [path, mode] : expected) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(entries.count(path));
    EXPECT_EQ(entries[path].mode, mode);
  }
  // Every entry is root-owned. The loop also rejects any mode other than a plain file's or a
  // folder's, except on the launcher.
  for (const auto& [path, entry] : entries) {
    EXPECT_EQ(entry.owner, "root/root") << path;
    EXPECT_TRUE(entry.mode == "-rw-r--r--" || entry.mode == "drwxr-xr-x" || path == "/usr/bin/notes")
        << path << " " << entry.mode;
  }

  std::string root = dir_ + "/x";
  ASSERT_EQ(spawn({"dpkg-deb", "-x", deb, root}).status, 0);
  EXPECT_EQ(NROReadFile(root + "/usr/bin/notes"),
            "#!/bin/sh\n# Starts org.example.notes in the installed nerovo.\n"
            "exec /usr/bin/nerovo run /usr/share/org.example.notes \"$@\"\n");
  // "%u" lets the desktop launcher pass one URL after the command. The command hands it on to
  // `nerovo run` through "$@". MimeType is absent because the template declares no URL schemes.
  auto keys = desktopKeys(root + "/usr/share/applications/org.example.notes.desktop");
  EXPECT_EQ(keys["Name"], "Notes");
  EXPECT_EQ(keys["Exec"], "notes %u");
  EXPECT_EQ(keys["Icon"], "org.example.notes");
  EXPECT_EQ(keys["StartupWMClass"], "org.example.notes");
  EXPECT_EQ(keys["Categories"], "Utility;");
  EXPECT_FALSE(keys.count("MimeType"));
  // dpkg --verify checks the files against DEBIAN/md5sums: one line per file, its sum right.
  ASSERT_EQ(spawn({"dpkg-deb", "-e", deb, dir_ + "/control"}).status, 0);
  std::istringstream sums(NROReadFile(dir_ + "/control/md5sums").value_or(""));
  size_t files = 0;
  for (std::string line; std::getline(sums, line); ++files) {
    std::string path = line.substr(34);
    auto content = NROReadFile(root + "/" + path).value_or("");
    // GLib returns the digest as a newly allocated lowercase hex string, which is freed after the
    // comparison.
    gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_MD5, content.data(), static_cast<gssize>(content.size()));
    EXPECT_EQ(line.substr(0, 32), sum) << path;
    g_free(sum);
  }
  EXPECT_EQ(files, static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [](const auto& entry) {
              return entry.second.mode.front() == '-';
            })));
  // Nerovo's own icon stands in for the one the bundle does not have.
  EXPECT_EQ(NROReadFile(root + "/usr/share/icons/hicolor/128x128/apps/org.example.notes.png"),
            NROReadFile(std::string(NRO_SOURCE_DIR) + "/packaging/app-icon.png"));
}

// Checks that the fixture's plist values and config.xml preferences reach the control fields, the
// desktop entry, the file tree and the icon theme.
TEST_F(PackageCommandLineTest, SchemesIconsAndPreferencesReachThePackage) {
  std::string deb = fixturePackage();
  ASSERT_TRUE(fs::is_regular_file(deb));
  EXPECT_EQ(field(deb, "Package"), "com.example.team-chat");
  EXPECT_EQ(field(deb, "Version"), "2.1~beta1-2");  // CFBundleVersion when there is no short version
  EXPECT_EQ(field(deb, "Maintainer"), "Chat Team <team@example.org>");
  EXPECT_EQ(field(deb, "Section"), "net");
  // The synopsis is the description's first sentence without its period. The loop below folds each
  // "\n " continuation into one space. So "Talk with your team\n Talk with your team. Messages…"
  // reads as one line, and the expected text starts with the space the first fold leaves.
  EXPECT_EQ(field(deb, "Description").substr(0, field(deb, "Description").find('\n')), "Talk with your team");
  std::string description = field(deb, "Description");
  for (size_t fold; (fold = description.find("\n ")) != std::string::npos;) description.replace(fold, 2, " ");
  EXPECT_NE(description.find(" Talk with your team. Messages stay on your machine and reach the others over the local "
                             "network."),
            std::string::npos)
      << description;

  std::string root = dir_ + "/x";
  ASSERT_EQ(spawn({"dpkg-deb", "-x", deb, root}).status, 0);
  // File names under /usr/share, the desktop entry and the icon keep the identifier's own case.
  // Only the package name, and so the doc folder, is lowercased.
  std::string id = "com.Example.Team_Chat";
  auto keys = desktopKeys(root + "/usr/share/applications/" + id + ".desktop");
  EXPECT_EQ(keys["Name"], "Team Chat");
  EXPECT_EQ(keys["Comment"], "Talk with your team");
  EXPECT_EQ(keys["Exec"], "team-chat %u");
  EXPECT_EQ(keys["Icon"], id);
  EXPECT_EQ(keys["Categories"], "Network;Chat;");
  // "Team-Chat" lowercases to "team-chat", which the second type lists again, so it appears once.
  // The schemes keep the order in which they first appear.
  EXPECT_EQ(keys["MimeType"], "x-scheme-handler/team-chat;x-scheme-handler/tchat+x;");
  EXPECT_TRUE(fs::is_regular_file(root + "/usr/bin/team-chat"));
  // A version with a revision is not native: its changelog has Debian's other name.
  EXPECT_TRUE(fs::is_regular_file(root + "/usr/share/doc/com.example.team-chat/changelog.Debian.gz"));
  EXPECT_TRUE(fs::is_regular_file(root + "/usr/share/" + id + "/www/js/app.js"));
  EXPECT_EQ(contents(deb)["/usr/share/" + id + "/www/js/app.js"].mode, "-rw-r--r--");
  // Links, version control and files outside the bundle stay out.
  EXPECT_FALSE(fs::exists(root + "/usr/share/" + id + "/.git"));
  // symlink_status looks at the link itself, so a copied link would be found even if its target
  // did not exist.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/usr/share/" + id + "/www/host-link")));

  // icon (48), icon@2x (96) at their sizes; the 300x300 one at the theme's 256; the wide and
  // the broken one left out, each with a line; the one outside the bundle never looked at.
  std::set<std::string> sizes;
  // Each size folder must hold the app's PNG at exactly that size. For example, the 300x300 icon
  // must come out 256x256 under "256x256". A missing file reads as 0x0 and fails the check.
  for (const auto& entry : fs::directory_iterator(root + "/usr/share/icons/hicolor")) {
    std::string size = entry.path().filename().string();
    sizes.insert(size);
    auto [width, height] = imageSize(entry.path() / "apps" / (id + ".png"));
    EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), size);
  }
  EXPECT_EQ(sizes, (std::set<std::string>{"48x48", "96x96", "256x256"}));
  // Icons are left out with a warning on stderr instead of a refusal. The path outside the bundle
  // gets no line at all.
  EXPECT_NE(fixtureRun_.err.find("wide.png is not square (64x32); left out"), std::string::npos) << fixtureRun_.err;
  EXPECT_NE(fixtureRun_.err.find("broken.png is not a readable PNG image; left out"), std::string::npos);
  EXPECT_EQ(fixtureRun_.err.find("outside.png"), std::string::npos);

  // This check comes last because it may skip, and all the expectations above have already been
  // recorded by then.
  if (!have("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
  Outcome valid = spawn({"desktop-file-validate", root + "/usr/share/applications/" + id + ".desktop"});
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  EXPECT_EQ((valid.out + valid.err).find("error"), std::string::npos) << valid.out << valid.err;
}

// Runs lintian over both the template package and the fixture package. --fail-on error makes any
// error-level tag turn into a non-zero status.
TEST_F(PackageCommandLineTest, LintianFindsNoErrorInEitherPackage) {
  if (!have("lintian")) GTEST_SKIP() << "lintian is not installed";
  std::string first = templatePackage();
  std::string second = fixturePackage();
  // One run for both: lintian takes seconds per package to start.
  Outcome lint = spawn({"lintian", "--fail-on", "error", "--no-tag-display-limit", first, second});
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;
}

// Each case changes one thing in an otherwise valid bundle and expects the message that names it.
// In the categories case, "Utility;;Network" is reported as "Utility;;Network;", so a closing ';'
// is added before the list is checked.
TEST_F(PackageCommandLineTest, RefusesABundleItCannotPackageAndSaysWhatToFix) {
  const std::string id = "<key>CFBundleIdentifier</key><string>org.example.bad</string>\n";
  const std::string version = "<key>CFBundleShortVersionString</key><string>1.0</string>\n";
  const std::string author = "<author email=\"me@example.org\">Me</author>\n";
  struct Case {
    std::string what;
    std::string plist;
    std::string widget;
    std::string message;
  } cases[] = {
      {"no identifier", version, author, "Info.plist has no CFBundleIdentifier: add one in reverse-DNS form"},
      {"one-part identifier", "<key>CFBundleIdentifier</key><string>notes</string>\n" + version, author,
       "the CFBundleIdentifier \"notes\" in Info.plist is not reverse-DNS"},
      {"identifier with a digit part", "<key>CFBundleIdentifier</key><string>org.2example</string>\n" + version, author,
       "the CFBundleIdentifier \"org.2example\" in Info.plist is not reverse-DNS"},
      {"identifier with a path", "<key>CFBundleIdentifier</key><string>org/../x.y</string>\n" + version, author,
       "the CFBundleIdentifier \"org/../x.y\" in Info.plist is not reverse-DNS"},
      {"no version", id, author, "Info.plist has no version: add CFBundleShortVersionString"},
      {"version with a space", id + "<key>CFBundleShortVersionString</key><string>1.0 beta</string>\n", author,
       "the version \"1.0 beta\" (CFBundleShortVersionString in Info.plist) is not a Debian version"},
      {"version without a digit first", id + "<key>CFBundleVersion</key><string>v2</string>\n", author,
       "the version \"v2\" (CFBundleVersion in Info.plist) is not a Debian version"},
      {"version with an epoch", id + "<key>CFBundleShortVersionString</key><string>1:2.0</string>\n", author,
       "the version \"1:2.0\""},
      {"version with an empty revision", id + "<key>CFBundleShortVersionString</key><string>2.0-</string>\n", author,
       "the version \"2.0-\""},
      {"no author", id + version, "", "config.xml names no maintainer: add <author email=\"you@example.org\">"},
      {"author without email", id + version, "<author>Me</author>", "config.xml names no maintainer"},
      {"author without a name", id + version, "<author email=\"me@example.org\"> </author>",
       "the <author> in config.xml has no usable name"},
      {"author with a comma", id + version, "<author email=\"me@example.org\">Me, Myself</author>",
       "the <author> in config.xml has no usable name (\"Me, Myself\")"},
      {"email without a domain", id + version, "<author email=\"me\">Me</author>",
       "the <author> email \"me\" in config.xml is not an e-mail address"},
      {"email with a bracket", id + version, "<author email=\"me@ex>ample.org\">Me</author>",
       "the <author> email \"me@ex>ample.org\""},
      {"command name with a slash", id + version,
       author + "<preference name=\"NerovoCommandName\" value=\"../bin/x\" />",
       "the command name \"../bin/x\" cannot name a file in /usr/bin: set the preference NerovoCommandName"},
      {"section with a space", id + version, author + "<preference name=\"NerovoPackageSection\" value=\"my apps\" />",
       "the preference NerovoPackageSection \"my apps\" in config.xml is not a Debian section"},
      {"categories with a gap", id + version,
       author + "<preference name=\"NerovoDesktopCategories\" value=\"Utility;;Network\" />",
       "the preference NerovoDesktopCategories \"Utility;;Network;\" in config.xml is not a list of desktop "
       "categories"},
      {"scheme with a space",
       id + version +
           "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array><string>my app</string>"
           "</array></dict></array>\n",
       author, "the URL scheme \"my app\" in Info.plist (CFBundleURLTypes, CFBundleURLSchemes) is not a scheme"},
      {"scheme starting with a digit",
       id + version +
           "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array><string>9p</string>"
           "</array></dict></array>\n",
       author, "the URL scheme \"9p\""},
      {"malformed config.xml", id + version, "<author email=\"me@example.org\">Me</widget>",
       "config.xml is not well-formed XML (line "},
  };
  // Read in this process, as the command reads them (a start of nerovo under the sanitizers
  // costs seconds); the command's own answer is checked for two of them below.
  int n = 0;
  // Each case gets its own folder, bad0.app, bad1.app and so on, numbered in case order. The error
  // alternative of the variant must hold the expected text and be a single line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string app = bundle("bad" + std::to_string(n++) + ".app", c.plist, c.widget);
    auto read = NROAppPackage::read(app);
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    const std::string& message = std::get<std::string>(read);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  // bad0.app is the missing identifier and bad9.app is the missing author, as numbered above.
  // rfind(…, 0) == 0 tests that stderr starts with "nerovo package: " plus the message. The count
  // requires exactly one line.
  for (std::string app : {"bad0.app", "bad9.app"}) {
    Outcome o = nerovo({"package", dir_ + "/" + app, "--out", dir_ + "/out"});
    EXPECT_EQ(o.status, 2) << app;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.err.rfind("nerovo package: " + (app == "bad0.app" ? cases[0].message : cases[9].message), 0), 0u)
        << o.err;
  }
  // empty.app is a folder without Info.plist. "plain" is a regular file, so naming it as --out
  // must be refused.
  fs::create_directories(dir_ + "/empty.app");
  std::ofstream(dir_ + "/plain") << "x";
  std::string good = bundle("good.app", id + version, author);
  struct Call {
    std::vector<std::string> arguments;
    std::string message;
  } calls[] = {
      {{"package", dir_ + "/missing.app"}, "nerovo package: " + dir_ + "/missing.app is not a bundle folder"},
      {{"package", dir_ + "/empty.app"}, "nerovo package: " + dir_ + "/empty.app has no Info.plist"},
      {{"package", good, "--out", dir_ + "/plain"}, "nerovo package: --out " + dir_ + "/plain"},
      {{"package"}, "usage: nerovo package BUNDLE [--out DIR]"},
      {{"package", good, "--out"}, "usage: nerovo package BUNDLE [--out DIR]"},
  };
  // Each argument error must end with status 2, like a bad bundle does, and print its message on
  // stderr.
  for (const auto& c : calls) {
    Outcome o = nerovo(c.arguments);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
  // empty.app is rebuilt with only an Info.plist to reach the config.xml check. The final check
  // covers all the refused runs above, including bad0 and bad9, which named dir_/out: none of them
  // created the output folder.
  fs::remove_all(dir_ + "/empty.app");
  writeText(dir_ + "/empty.app/Info.plist", kPlistHead + id + version + "</dict></plist>\n");
  Outcome noConfig = nerovo({"package", dir_ + "/empty.app"});
  EXPECT_EQ(noConfig.status, 2);
  EXPECT_NE(noConfig.err.find("empty.app has no config.xml"), std::string::npos) << noConfig.err;
  EXPECT_FALSE(fs::exists(dir_ + "/out")) << "a refused bundle leaves no package";
}
