/*
 * Tests the File plug-in end to end through a fake host: each test starts a fresh sandboxed
 * container, sends actions through the host's command queue as the page would, and checks both the
 * reply and what actually happens on disk. The fixture's call() sends one action and waits for its
 * single reply. The helpers at the top read files and the backup attribute directly, so the tests
 * never check the plug-in's work through the plug-in itself. File system subclasses defined
 * further down hold up or break individual operations, which lets the tests check how jobs are
 * ordered and how failures are answered.
 */
#include "plugins/file/file_plugin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "bridge/testing/fake_host.h"
#include "bridge/testing/plugin_replies.h"
#include "platform/log.h"
#include "platform/path_beneath.h"
#include "platform/photo_library.h"
#include "platform/read_file.h"
#include "platform/testsupport/test_environment.h"
#include "platform/unique_fd.h"
#include "platform/url_protocol_registry.h"
#include "plugins/file/local_filesystem.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Status values of a plug-in result. The message beside them carries either the payload or the
// file error code, so replies are compared as a (status, message) pair.
constexpr int OK = 1, MALFORMED = 5, IO = 6, ERROR = 9;

// One reply reduced to the two parts the tests compare. A status of -1 marks a call that never
// answered, so it compares unequal to every expected reply.
struct Reply {
  int status = -1;
  json message;
  // The defaulted equality compares status and message, and the message comparison is JSON
  // equality, so 6 and 6.0 compare equal.
  bool operator==(const Reply&) const = default;
};
// Lets gtest print a failing Reply as its status followed by the dumped JSON, instead of raw
// bytes.
void PrintTo(const Reply& r, std::ostream* out) { *out << r.status << " " << r.message.dump(); }

// A missing file reads as the text "<missing>", which no test writes. An absent file therefore
// fails a content check instead of matching an empty expectation.
std::string slurp(const std::string& path) { return NROReadFile(path).value_or("<missing>"); }
// Creates the missing parent folders first, so a test can place a file anywhere inside the sandbox
// in one step. Binary mode keeps bytes such as \xFF exactly as written.
void put(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Reads the backup-exclusion attribute directly. An attribute that is absent, or that cannot be
// read, comes back as the empty string, and the tests compare against that.
std::string readAttribute(const std::string& path) {
  char buffer[64];
  ssize_t n = getxattr(path.c_str(), "user.xdg.robots.backup", buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

class FilePluginTest : public ::testing::Test {
 protected:
  // Registers the plug-in class and starts a host that maps the "File" service to it. Settings
  // that a test changes before its first plugin() call are still in place when the plug-in
  // initialises.
  void SetUp() override {
    NROPluginRegistry::shared().registerClass<NROFile>("NROFile");
    host = NROFakeHost::make({{"File", "NROFile"}});
  }
  // Photo library access is process-wide state, so it is reset here and a refusal set by one test
  // cannot leak into the next.
  void TearDown() override { NROPhotoLibrary::setAccessRefused(false); }
  void setting(const std::string& key, const std::string& value) { host->settings()->setNerovoSetting(value, key); }
  std::shared_ptr<NROFile> plugin() { return std::static_pointer_cast<NROFile>(host->getCommandInstance("File")); }
  // Each call gets a fresh callback id, "cb1", "cb2" and so on, so a late reply can never be taken
  // for a later call's reply. The test then insists on a final answer, with no kept callback.
  Reply call(const std::string& action, json args) {
    // Fetches the plug-in first, so that it exists before the command reaches the queue.
    plugin();
    std::string id = "cb" + std::to_string(++counter);
    host->queue()->execute(NROInvokedUrlCommand(std::move(args), id, "File", action));
    auto reply = NROWaitForPluginReply(host->view(), id);
    EXPECT_TRUE(reply) << action;
    // On a timeout the expectation above has already failed. Returning the empty Reply then makes
    // the caller's comparison fail too, instead of dereferencing nothing.
    if (!reply) return {};
    EXPECT_FALSE(reply->keepCallback);
    return {static_cast<int>(reply->status), reply->message};
  }
  // Real paths: roots are canonical, so expected native paths are too.
  std::string docs() { return *NROPathBeneath::canonical(sandbox.container()->documentsPath()); }
  std::string library() { return *NROPathBeneath::canonical(sandbox.container()->libraryPath()); }
  std::string outside() { return *NROPathBeneath::canonical(sandbox.root()); }
  // Builds a persistent URL. P("") yields a URL with no path at all, which is one of the spellings
  // of the root that the removal test uses.
  static std::string P(const std::string& path) { return "nrofile://localhost/persistent" + path; }

  NROTestSandbox sandbox;
  std::shared_ptr<NROFakeHost> host;
  int counter = 0;
};

// Reduces the registry to its names, so that both the order and the membership can be compared in
// one expectation.
std::vector<std::string> names(const std::vector<std::shared_ptr<NROFileSystem>>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f->name());
  return out;
}

}  // namespace

// With no configuration, the registry holds the three built-in file systems followed by every
// extra one. The request type is the position in this list: 0 is temporary, 1 is persistent, 9 is
// root.
TEST_F(FilePluginTest, RegistryHoldsEveryFileSystemInItsOrder) {
  auto p = plugin();
  EXPECT_EQ(names(p->fileSystems()),
            (std::vector<std::string>{"temporary", "persistent", "assets-library", "library", "library-nosync",
                                      "documents", "documents-nosync", "cache", "bundle", "root"}));
  EXPECT_EQ(NROFile::shared(), p);
  // Initialisation creates both NoCloud folders and marks them with the backup attribute set to
  // "false".
  EXPECT_EQ(readAttribute(docs() + "/NoCloud"), "false");
  EXPECT_EQ(readAttribute(library() + "/NoCloud"), "false");

  Reply temporary = call("requestFileSystem", {0, 0});
  EXPECT_EQ(temporary.status, OK);
  EXPECT_EQ(temporary.message["name"], "temporary");
  EXPECT_EQ(temporary.message["root"]["fullPath"], "/");
  EXPECT_EQ(temporary.message["root"]["name"], "/");
  // The lenient reading of numbers: JSON true counts as type 1, and the string "0" counts as size
  // 0.
  EXPECT_EQ(call("requestFileSystem", {true, "0"}).message["name"], "persistent");
  EXPECT_EQ(call("requestFileSystem", {9, 0}).message["name"], "root");

  NROLogCapture log;
  // Types outside 0..9, above as well as below, answer ERROR with code 1 and log one line each.
  // The log count below checks both calls.
  EXPECT_EQ(call("requestFileSystem", {10, 0}), (Reply{ERROR, 1}));
  EXPECT_EQ(call("requestFileSystem", {-1, 0}), (Reply{ERROR, 1}));
  EXPECT_EQ(log.count("No filesystem of type requested"), 2u);
  // A requested size of 9e18 bytes cannot be met. It answers IO with code 10, the same code the
  // size test further down gets for a truncate or write beyond free space.
  EXPECT_EQ(call("requestFileSystem", {1, "9000000000000000000"}), (Reply{IO, 10}));

  Reply all = call("requestAllFileSystems", json::array());
  ASSERT_EQ(all.message.size(), 10u);
  // The root file system is the last in the list, and its native URL is the file system root
  // itself.
  EXPECT_EQ(all.message[9]["nativeURL"], "file:///");
}

TEST_F(FilePluginTest, ConfigurationChoosesLocationAndExtras) {
  // The location value is read without regard to case: "Library" selects the library location.
  // Under that location, persistent files live in Library/files, as the lookup on the next lines
  // shows.
  setting("iosPersistentFileLocation", "Library");
  // The extra list is kept in its own order. The duplicate "cache" is registered once, and "bogus"
  // is logged once and skipped, which gives exactly the five names below.
  setting("iosExtraFilesystems", "cache,cache,bogus,documents-nosync");
  NROLogCapture log;
  auto p = plugin();
  EXPECT_EQ(names(p->fileSystems()),
            (std::vector<std::string>{"temporary", "persistent", "assets-library", "cache", "documents-nosync"}));
  EXPECT_EQ(p->filesystemPathForURL(NROFilesystemURL::fileSystemURLWithString(P("/a.txt"))),
            library() + "/files/a.txt");
  EXPECT_EQ(log.count("Unrecognized extra filesystem identifier: "), 1u);
  EXPECT_TRUE(log.contains("Unrecognized extra filesystem identifier: bogus"));
  // Only the nosync file systems that are listed get their NoCloud folder. Here "documents-nosync"
  // is listed and "library-nosync" is not.
  EXPECT_TRUE(fs::is_directory(docs() + "/NoCloud"));
  EXPECT_FALSE(fs::exists(library() + "/NoCloud"));
}

TEST_F(FilePluginTest, ATypeWhoseFileSystemFailedIsNotStoodInFor) {
  // A plain file at the tmp path blocks the temporary folder from being created. The temporary
  // file system is then left out of the registry.
  put(sandbox.dataPath() + "/tmp", "a file where the folder should be");
  NROLogCapture log;
  EXPECT_EQ(names(plugin()->fileSystems()).front(), "persistent");
  EXPECT_TRUE(log.contains("Unable to create temporary directory: "));
  // Type 0 still means temporary even though persistent now stands first in the registry. The
  // request fails with ERROR 1 and does not answer with whichever file system comes first.
  EXPECT_EQ(call("requestFileSystem", {0, 0}), (Reply{ERROR, 1}));
  EXPECT_EQ(call("requestFileSystem", {1, 0}).message["name"], "persistent");
}

TEST_F(FilePluginTest, AnUnknownLocationIsAFatalConfigurationError) {
  // The "threadsafe" death-test style re-runs the test in the child process. The plug-in's
  // background threads then cannot leave the forked child in a broken state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setting("iosPersistentFileLocation", "elsewhere");
  // The expectation is a regular expression, which is why the parentheses in the message are
  // escaped.
  EXPECT_DEATH(plugin(),
               "File plugin configuration error: Please set iosPersistentFileLocation in config.xml to one of "
               "\"library\" \\(for new applications\\)");
}

TEST_F(FilePluginTest, AnEmptyExtraListIsOneUnrecognizedName) {
  // An empty setting splits into one empty name. That name is logged as unrecognized, and only the
  // three built-in file systems remain.
  setting("iosExtraFilesystems", "");
  NROLogCapture log;
  EXPECT_EQ(plugin()->fileSystems().size(), 3u);
  EXPECT_TRUE(log.contains("Unrecognized extra filesystem identifier: "));
}

TEST_F(FilePluginTest, EachInitialisationReplacesTheSharedInstance) {
  auto first = plugin();
  // A second host initialises its own plug-in. From then on shared() returns that newer instance,
  // not the one the first host still holds.
  auto second = NROFakeHost::make({{"File", "NROFile"}});
  auto other = second->getCommandInstance("File");
  EXPECT_NE(first, other);
  EXPECT_EQ(NROFile::shared(), other);
}

TEST_F(FilePluginTest, ReverseLookupMatchesWholeComponentsAndPrefersShortestPath) {
  auto p = plugin();
  put(docs() + "/a b.txt", "x");
  // The %20 in the file URL is decoded before matching, so the native file "a b.txt" maps to
  // fullPath "/a b.txt".
  NROFilesystemURL inDocs = p->fileSystemURLforArg("file://" + docs() + "/a%20b.txt");
  EXPECT_EQ(inDocs.fileSystemName(), "persistent");
  EXPECT_EQ(inDocs.fullPath(), "/a b.txt");
  // The folder "Documents2" starts with the same characters as "Documents" but is a different
  // component. Matching whole components sends it to "root", with the native path as its full
  // path.
  put(docs() + "2/f", "x");
  NROFilesystemURL sibling = p->fileSystemURLforArg("file://" + docs() + "2/f");
  EXPECT_EQ(sibling.fileSystemName(), "root");
  EXPECT_EQ(sibling.fullPath(), docs() + "2/f");
  EXPECT_EQ(p->fileSystemURLforArg("other://host/a").fileSystemName(), std::nullopt);
  // A symlinked container still maps back onto its file systems.
  fs::create_directory_symlink(sandbox.dataPath(), sandbox.root() + "/link");
  NROFilesystemURL viaLink = p->fileSystemURLforArg("file://" + sandbox.root() + "/link/Documents/a%20b.txt");
  EXPECT_EQ(viaLink.fileSystemName(), "persistent");
}

TEST_F(FilePluginTest, LookingUpAndCreatingEntries) {
  json create = {{"create", true}};
  Reply made = call("getFile", {P("/"), "x.txt", create});
  EXPECT_EQ(made.status, OK);
  EXPECT_EQ(made.message["fullPath"], "/x.txt");
  EXPECT_EQ(made.message["isFile"], true);
  EXPECT_EQ(made.message["filesystemName"], "persistent");
  EXPECT_TRUE(fs::is_regular_file(docs() + "/x.txt"));
  EXPECT_EQ(call("getFile", {P("/"), "x.txt", create}).status, OK);
  // Once the file exists, "exclusive" together with "create" answers IO with code 12. The 1s here
  // also check that numeric flags are accepted for booleans.
  EXPECT_EQ(call("getFile", {P("/"), "x.txt", {{"create", 1}, {"exclusive", 1}}}), (Reply{IO, 12}));

  Reply dir = call("getDirectory", {P(""), "docs", create});
  // A directory entry's fullPath ends in a slash, and its name does not.
  EXPECT_EQ(dir.message["fullPath"], "/docs/");
  EXPECT_EQ(dir.message["name"], "docs");
  EXPECT_TRUE(dir.message["nativeURL"].get<std::string>().ends_with("/Documents/docs/"));
  EXPECT_EQ(call("getFile", {P("/"), "docs", nullptr}), (Reply{IO, 11}));
  EXPECT_EQ(call("getFile", {P("/"), "docs", create}).message["isFile"], true);
  EXPECT_EQ(call("getFile", {P("/"), "missing", nullptr}), (Reply{IO, 1}));
  EXPECT_EQ(call("getFile", {P("/"), "a:b", create}), (Reply{IO, 5}));
  EXPECT_EQ(call("getDirectory", {P("/"), "a/b", create}), (Reply{IO, 3}));
  // A leading slash in the name does not climb to the file system root here: "/y" asked from /docs
  // lands at /docs/y.
  EXPECT_EQ(call("getFile", {P("/docs"), "/y", create}).message["fullPath"], "/docs/y");
  // Climbing past the root stops at the root, so "a/../../b" becomes "/b", and the file is created
  // at the top of Documents.
  EXPECT_EQ(call("getFile", {P("/"), "a/../../b", create}).message["fullPath"], "/b");
  EXPECT_TRUE(fs::exists(docs() + "/b"));
  EXPECT_EQ(call("getFile", {"nrofile://localhost/nowhere/", "x", create}), (Reply{IO, 1}));

  // The parent of a file inside /docs is the directory entry "/docs/", written with its trailing
  // slash.
  Reply parent = call("getParent", {P("/docs/y")});
  EXPECT_EQ(parent.message["fullPath"], "/docs/");
  EXPECT_EQ(call("getParent", {P("/x.txt")}).message["fullPath"], "/");

  EXPECT_EQ(call("resolveLocalFileSystemURI", {P("/docs/y")}).message["fullPath"], "/docs/y");
  put(docs() + "/a b é.txt", "x");
  // The URL carries the name as raw UTF-8 with spaces, and the entry gives back the same name.
  EXPECT_EQ(call("resolveLocalFileSystemURI", {P("/a b é.txt")}).message["name"], "a b é.txt");
  EXPECT_EQ(call("resolveLocalFileSystemURI", {P("/none")}), (Reply{IO, 1}));
  // For this action, an unknown file system and an undecodable escape both answer ERROR with code
  // 5, unlike getFile, which answers IO 1 for an unknown file system.
  EXPECT_EQ(call("resolveLocalFileSystemURI", {"nrofile://localhost/nowhere/a"}), (Reply{ERROR, 5}));
  EXPECT_EQ(call("resolveLocalFileSystemURI", {"http://x/%zz"}), (Reply{ERROR, 5}));
}

TEST_F(FilePluginTest, ListingGivesFullPathsAndRepairsNames) {
  put(docs() + "/d/a.txt", "1");
  fs::create_directory(docs() + "/d/sub");
  // A name whose bytes are not valid UTF-8. The listing replaces the bad byte with U+FFFD, whose
  // UTF-8 bytes are EF BF BD, and does not drop the entry.
  put(docs() + "/d/bad\xFFname", "1");
  Reply listing = call("readEntries", {P("/d")});
  ASSERT_EQ(listing.status, OK);
  std::map<std::string, json> byName;
  for (const auto& e : listing.message) byName[e["name"]] = e;
  ASSERT_EQ(byName.size(), 3u);
  EXPECT_EQ(byName["a.txt"]["fullPath"], "/d/a.txt");
  EXPECT_EQ(byName["sub"]["fullPath"], "/d/sub/");
  EXPECT_EQ(byName["sub"]["isDirectory"], true);
  EXPECT_TRUE(byName.count("bad\xEF\xBF\xBDname"));
  put(docs() + "/top", "1");
  // Entries listed at the root still carry a full path that begins with "/".
  for (const auto& e : call("readEntries", {P("/")}).message) {
    EXPECT_EQ(e["fullPath"].get<std::string>().front(), '/');
  }
  // Listing a file and listing a missing path both answer IO with code 1.
  EXPECT_EQ(call("readEntries", {P("/top")}), (Reply{IO, 1}));
  EXPECT_EQ(call("readEntries", {P("/gone")}), (Reply{IO, 1}));
}

TEST_F(FilePluginTest, RemovingRefusesEveryFormOfTheRoot) {
  put(docs() + "/keep", "k");
  put(docs() + "/d/f", "f");
  // Each of these is a spelling of the root, including decoded dots ("%2e") and ".." that climbs
  // back to the root. Both removal actions answer IO 6 for every one of them.
  for (const char* root : {"", "/", "/.", "/a/..", "/%2e", "/d/%2e%2e"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(call("remove", {P(root)}), (Reply{IO, 6}));
    EXPECT_EQ(call("removeRecursively", {P(root)}), (Reply{IO, 6}));
  }
  EXPECT_EQ(slurp(docs() + "/keep"), "k");
  // A plain remove of a non-empty directory answers IO 9 and leaves its content alone. Only
  // removeRecursively empties it.
  EXPECT_EQ(call("remove", {P("/d")}), (Reply{IO, 9}));
  EXPECT_TRUE(fs::exists(docs() + "/d/f"));
  EXPECT_EQ(call("remove", {P("/missing")}), (Reply{IO, 1}));
  EXPECT_EQ(call("removeRecursively", {P("/d")}).status, OK);
  EXPECT_FALSE(fs::exists(docs() + "/d"));
  EXPECT_EQ(call("remove", {P("/keep")}).status, OK);
}

TEST_F(FilePluginTest, CopyAndMoveRules) {
  put(docs() + "/a.txt", "A");
  put(docs() + "/d/f", "F");
  fs::create_directory(docs() + "/empty");
  // Names that are empty, that are a dot or dot-dot, or that contain a slash or a colon are
  // refused with IO 5 by copy and move alike, before the source is touched.
  for (const char* name : {"", ".", "..", "x/y", "x:y", "../up"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call("copyTo", {P("/a.txt"), P("/d"), name}), (Reply{IO, 5}));
    EXPECT_EQ(call("moveTo", {P("/a.txt"), P("/d"), name}), (Reply{IO, 5}));
  }
  EXPECT_EQ(call("copyTo", {P("/a.txt"), nullptr}), (Reply{IO, 1}));
  EXPECT_EQ(call("copyTo", {P("/a.txt"), "nrofile://localhost/nowhere/", "b"}), (Reply{IO, 1}));
  EXPECT_EQ(slurp(docs() + "/a.txt"), "A");

  Reply copied = call("copyTo", {P("/a.txt"), P("/d"), "b.txt"});
  EXPECT_EQ(copied.message["fullPath"], "/d/b.txt");
  EXPECT_EQ(slurp(docs() + "/d/b.txt"), "A");
  // A copy onto an existing file answers IO 12. The move below shows that a move onto an existing
  // file replaces it instead.
  EXPECT_EQ(call("copyTo", {P("/a.txt"), P("/d"), "b.txt"}), (Reply{IO, 12}));
  // Copying a directory into itself, and copying a file onto itself, both answer IO 9.
  EXPECT_EQ(call("copyTo", {P("/d"), P("/d"), "inner"}), (Reply{IO, 9}));
  EXPECT_EQ(call("copyTo", {P("/a.txt"), P("/"), "a.txt"}), (Reply{IO, 9}));
  EXPECT_EQ(call("copyTo", {P("/d"), P("/"), "d-copy"}).message["isDirectory"], true);
  EXPECT_EQ(slurp(docs() + "/d-copy/f"), "F");

  // Moving a file onto an existing directory answers IO 9 and leaves the directory where it is.
  EXPECT_EQ(call("moveTo", {P("/a.txt"), P("/"), "empty"}), (Reply{IO, 9}));
  EXPECT_TRUE(fs::is_directory(docs() + "/empty"));
  // With no name given, the moved entry keeps its source name.
  EXPECT_EQ(call("moveTo", {P("/a.txt"), P("/d")}).message["fullPath"], "/d/a.txt");
  EXPECT_EQ(call("moveTo", {P("/d/a.txt"), P("/d"), "b.txt"}).status, OK);
  EXPECT_EQ(slurp(docs() + "/d/b.txt"), "A");
  EXPECT_FALSE(fs::exists(docs() + "/d/a.txt"));
  // A directory may replace an empty directory of the same name when it is moved.
  EXPECT_EQ(call("moveTo", {P("/d-copy"), P("/"), "empty"}).status, OK);
  EXPECT_EQ(slurp(docs() + "/empty/f"), "F");
  // Across file systems (temporary and persistent may share a device; the rules are the same).
  EXPECT_EQ(call("moveTo", {P("/d/b.txt"), "nrofile://localhost/temporary/", "t.txt"}).message["filesystemName"],
            "temporary");
}

TEST_F(FilePluginTest, AMoveAcrossDevicesReplacesTheTargetWhole) {
  struct stat shm {
  }, data{};
  // The test runs only where /dev/shm is a separate device from the documents folder, so the move
  // has to cross devices.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(docs().c_str(), &data) != 0 || shm.st_dev == data.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a device of its own";
  // The container's tmp folder lives on /dev/shm: the temporary file system is there.
  std::string shmFolder = "/dev/shm/nerovo-move-" + std::to_string(::getpid());
  fs::create_directories(shmFolder);
  fs::create_directories(sandbox.dataPath());
  fs::remove_all(sandbox.dataPath() + "/tmp");
  // Pointing the container's tmp at /dev/shm puts the temporary file system on the other device.
  fs::create_directory_symlink(shmFolder, sandbox.dataPath() + "/tmp");
  std::string source = shmFolder + "/source";
  put(source, "new");
  put(docs() + "/target", "old");
  EXPECT_EQ(call("moveTo", {"nrofile://localhost/temporary/source", P("/"), "target"}).status, OK);
  EXPECT_EQ(slurp(docs() + "/target"), "new");
  EXPECT_FALSE(fs::exists(source));
  fs::remove_all(shmFolder);
  // No entry whose name contains ".nro-move-" may be left beside the target after the move.
  for (const auto& entry : fs::directory_iterator(docs())) {
    EXPECT_EQ(entry.path().filename().string().find(".nro-move-"), std::string::npos) << entry.path();
  }
}

TEST_F(FilePluginTest, ReadsInEveryForm) {
  put(docs() + "/t.txt", "0123456789");
  put(docs() + "/bad.txt", "a\xFF");
  put(docs() + "/bin", std::string("A\x80\xFF", 3));
  put(docs() + "/p.png", "\x89PNG");
  // The range is start inclusive and end exclusive: 2..5 of "0123456789" gives "234". An end of -1
  // reads to the end of the file, and an end past the size stops at the size, so 8..1e12 gives
  // "89".
  EXPECT_EQ(call("readAsText", {P("/t.txt"), "utf-8", 2, 5}), (Reply{OK, "234"}));
  EXPECT_EQ(call("readAsText", {P("/t.txt"), "UTF-8", 0, -1}), (Reply{OK, "0123456789"}));
  EXPECT_EQ(call("readAsText", {P("/t.txt"), "UTF-8", 8, 1000000000000}), (Reply{OK, "89"}));
  {
    NROLogCapture log;
    // Only UTF-8 is accepted, in any letter case. Another encoding, or none at all, answers IO 5
    // and logs once per call, which gives the count of 2.
    EXPECT_EQ(call("readAsText", {P("/t.txt"), "ISO-8859-1", 0, -1}), (Reply{IO, 5}));
    EXPECT_EQ(call("readAsText", {P("/t.txt"), nullptr, 0, -1}), (Reply{IO, 5}));
    EXPECT_EQ(log.count("Only UTF-8 encodings are currently supported by readAsText"), 2u);
  }
  // Content that is not valid UTF-8 answers IO 5; it is not repaired.
  EXPECT_EQ(call("readAsText", {P("/bad.txt"), "UTF-8", 0, -1}), (Reply{IO, 5}));
  EXPECT_EQ(call("readAsText", {"nrofile://localhost/nowhere/t", "UTF-8", 0, -1}), (Reply{IO, 1}));
  EXPECT_EQ(call("readAsText", {P("/missing"), "UTF-8", 0, -1}), (Reply{IO, 1}));
  EXPECT_EQ(call("readAsDataURL", {P("/p.png"), 0, -1}), (Reply{OK, "data:image/png;base64,iVBORw=="}));
  EXPECT_EQ(call("readAsDataURL", {P("/bin"), 0, 1}), (Reply{OK, "data:*/*;base64,QQ=="}));
  // An ArrayBuffer is sent as an object tagged with its type, with base64 data: "MjM0" is the
  // range "234".
  EXPECT_EQ(call("readAsArrayBuffer", {P("/t.txt"), 2, 5}),
            (Reply{OK, {{"NROType", "ArrayBuffer"}, {"data", "MjM0"}}}));
  // Each byte becomes the code point of the same value, encoded in UTF-8: 0x80 becomes C2 80, and
  // 0xFF becomes C3 BF.
  EXPECT_EQ(call("readAsBinaryString", {P("/bin"), 0, -1}), (Reply{OK, "A\xC2\x80\xC3\xBF"}));
  // A FIFO answers at once instead of holding a worker until someone writes.
  ASSERT_EQ(::mkfifo((docs() + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(call("readAsText", {P("/fifo"), "UTF-8", 0, -1}), (Reply{IO, 4}));
  // A FIFO and a directory both answer IO 4 for a read.
  EXPECT_EQ(call("readAsText", {P("/"), "UTF-8", 0, -1}), (Reply{IO, 4}));
}

TEST_F(FilePluginTest, WritingTruncatesAtThePositionAndWritesEveryByte) {
  put(docs() + "/w.txt", std::string(100, 'x'));
  // A write first truncates the file at its position. Writing 6 bytes at 0 over 100 "x" bytes
  // leaves just those 6 bytes, and the reply counts bytes, not characters.
  EXPECT_EQ(call("write", {P("/w.txt"), "h\xC3\xA9llo", 0}), (Reply{OK, 6}));
  EXPECT_EQ(slurp(docs() + "/w.txt"), "h\xC3\xA9llo");
  // Writing at 10 into a 6-byte file fills the gap with 4 zero bytes, so the file grows to 11
  // bytes.
  EXPECT_EQ(call("write", {P("/w.txt"), "!", 10}), (Reply{OK, 1}));
  EXPECT_EQ(slurp(docs() + "/w.txt"), std::string("h\xC3\xA9llo\0\0\0\0!", 11));
  // A number where data belongs answers "Invalid parameter type". The file is already cut back to
  // its first 2 bytes when that answer comes.
  EXPECT_EQ(call("write", {P("/w.txt"), 42, 2}), (Reply{ERROR, "Invalid parameter type"}));
  EXPECT_EQ(slurp(docs() + "/w.txt"), "h\xC3");
  // An empty write answers 0 and creates no file.
  EXPECT_EQ(call("write", {P("/new.txt"), "", 0}), (Reply{OK, 0.0}));
  EXPECT_FALSE(fs::exists(docs() + "/new.txt"));
  EXPECT_EQ(call("write", {P("/bytes"), json::binary({1, 2, 3}), 0}), (Reply{OK, 3}));
  // A negative position answers IO 9. Writing to the root directory answers ERROR 9.
  EXPECT_EQ(call("write", {P("/w.txt"), "x", -1}), (Reply{IO, 9}));
  EXPECT_EQ(call("write", {P("/"), "x", 0}), (Reply{ERROR, 9}));
  EXPECT_EQ(call("truncate", {P("/bytes"), 1}), (Reply{OK, 1}));
  EXPECT_EQ(slurp(docs() + "/bytes"), "\x01");
  // Truncating a missing file answers 0 and does not create it.
  EXPECT_EQ(call("truncate", {P("/missing"), 5}), (Reply{OK, 0}));
  EXPECT_FALSE(fs::exists(docs() + "/missing"));
}

TEST_F(FilePluginTest, WritesFromThePageLandInTheirOrder) {
  plugin();
  std::string expected;
  std::vector<std::string> ids;
  // Each write lands at the current end, so chunk i starts where chunk i-1 ends. Since a write
  // truncates at its position, an earlier write that ran after a later one would cut the later
  // chunks off, and the final content would differ from the expected text.
  for (int i = 0; i < 200; ++i) {
    std::string chunk = std::to_string(i) + ",";
    std::string id = "w" + std::to_string(i);
    // All 200 writes are queued before any reply is awaited, so they really are outstanding at the
    // same time.
    host->queue()->execute(
        NROInvokedUrlCommand(json::array({P("/order"), chunk, expected.size()}), id, "File", "write"));
    expected += chunk;
    ids.push_back(id);
  }
  for (const auto& id : ids) ASSERT_TRUE(NROWaitForPluginReply(host->view(), id)) << id;
  EXPECT_EQ(slurp(docs() + "/order"), expected);
}

namespace {

// Opens the FIFO for reading and writing (which never waits, and lets any opener waiting
// on it go) should the test still run after a long while: a test that hangs on the FIFO
// fails instead of hanging. Lets any such opener go when the test ends, too.
class FifoRescue {
 public:
  // The watcher waits up to 20 seconds for the test to finish. If the test is still running then,
  // something is taken to be blocked on the FIFO, and the watcher opens it read-write without
  // blocking. On Linux such an open returns at once and lets any waiting opener on either end
  // proceed.
  explicit FifoRescue(std::string path) : path_(std::move(path)) {
    watcher_ = std::thread([this] {
      std::unique_lock guard(lock_);
      if (!done_.wait_for(guard, std::chrono::seconds(20), [this] { return finished_; })) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
        rescued_ = true;
      }
    });
  }
  // The flag is set under the lock before notifying, so the watcher cannot miss the wake-up.
  // Opening the FIFO once more after the join releases any opener that is still stuck when the
  // test ends, before the descriptor is closed.
  ~FifoRescue() {
    {
      std::lock_guard guard(lock_);
      finished_ = true;
    }
    done_.notify_all();
    watcher_.join();
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
    ::close(fd_);
  }
  // Tells the test whether the watcher had to step in, which would mean that some action blocked
  // on the FIFO.
  bool rescued() {
    std::lock_guard guard(lock_);
    return rescued_;
  }

 private:
  std::string path_;
  std::mutex lock_;
  std::condition_variable done_;
  bool finished_ = false;
  bool rescued_ = false;
  int fd_ = -1;
  std::thread watcher_;
};

}  // namespace

// A FIFO in a root is no file: truncating, writing, reading or copying it answers at once,
// with or without a process at its other end, and nothing waits behind it.
TEST_F(FilePluginTest, AFifoIsRefusedWithoutWaiting) {
  std::string fifo = docs() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  put(docs() + "/plain.txt", "plain");
  FifoRescue rescue(fifo);
  // Each action is run twice: once with nothing at the other end, where opening for writing would
  // block, and once with a non-blocking reader, where opening would succeed.
  for (bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "a reader at the other end" : "no reader");
    NROUniqueFd other(reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1);
    // Truncating the FIFO answers OK with 0; writing answers ERROR 9, reading IO 4 and copying IO
    // 9. The plain-file read afterwards shows that no job is stuck ahead of it.
    EXPECT_EQ(call("truncate", {P("/fifo"), 0}), (Reply{OK, 0}));
    EXPECT_EQ(call("write", {P("/fifo"), "x", 0}), (Reply{ERROR, 9}));
    EXPECT_EQ(call("readAsText", {P("/fifo"), "UTF-8", 0, -1}), (Reply{IO, 4}));
    EXPECT_EQ(call("copyTo", {P("/fifo"), P("/"), "copy"}), (Reply{IO, 9}));
    EXPECT_EQ(call("readAsText", {P("/plain.txt"), "UTF-8", 0, -1}), (Reply{OK, "plain"}));
    if (reader) {
      char byte;
      // A non-blocking read that returns 0 means no writer holds the FIFO open and no byte was
      // written into it.
      EXPECT_EQ(::read(other.get(), &byte, 1), 0) << "nothing was written into the FIFO";
    }
  }
  EXPECT_FALSE(rescue.rescued()) << "an action waited on the FIFO";
}

namespace {

// A file system over the same folder whose reads wait until the test lets them go.
class HeldFilesystem : public NROLocalFilesystem {
 public:
  // Wraps the persistent folder under the name "held". Both names then reach the same native
  // files, which tests that jobs are ordered by native path rather than by URL.
  HeldFilesystem(const std::string& root, std::shared_future<void> release)
      : NROLocalFilesystem("held", root), release_(std::move(release)) {}
  void readFileAtURL(const NROFilesystemURL& url, int64_t start, int64_t end,
                     ReadCompletion completion) const override {
    // Blocks the background worker until the test releases the future. The job therefore holds its
    // file for as long as the test chooses.
    release_.wait();
    NROLocalFilesystem::readFileAtURL(url, start, end, std::move(completion));
  }

 private:
  std::shared_future<void> release_;
};

// A file system whose operations throw, or lose their completion.
class FailingFilesystem : public NROLocalFilesystem {
 public:
  using NROLocalFilesystem::NROLocalFilesystem;
  // Throws from inside the job, as an allocation failure would.
  void readFileAtURL(const NROFilesystemURL&, int64_t, int64_t, ReadCompletion) const override {
    throw std::bad_alloc();
  }
  NROPluginResultPtr writeToFileAtURL(const NROFilesystemURL&, std::string_view, bool) const override {
    throw std::runtime_error("disk on fire");
  }
  // Returns without ever calling the completion, which tests that a completion that is dropped
  // unanswered still produces a reply.
  void copyFileToURL(const NROFilesystemURL&, const std::string&, const std::shared_ptr<NROFileSystem>&,
                     const NROFilesystemURL&, bool, ResultCompletion) const override {}
};

}  // namespace

// A job that takes long holds up only the later jobs on the same file, which keep the
// page's order.
TEST_F(FilePluginTest, ASlowJobHoldsUpOnlyJobsOnItsOwnFile) {
  put(docs() + "/held.txt", "old");
  put(docs() + "/other.txt", "other");
  std::promise<void> release;
  // Sets the promise exactly once, whether the test releases it or unwinds early after a failed
  // assertion. The held worker then never outlives the test, and std::exchange stops a second
  // set_value, which would throw.
  struct Releaser {
    std::promise<void>& promise;
    bool done = false;
    void operator()() {
      if (!std::exchange(done, true)) promise.set_value();
    }
    ~Releaser() { (*this)(); }
  } releaser{release};
  plugin()->registerFilesystem(std::make_shared<HeldFilesystem>(docs(), release.get_future().share()));
  auto send = [&](const std::string& id, const std::string& action, json args) {
    host->queue()->execute(NROInvokedUrlCommand(std::move(args), id, "File", action));
  };
  send("held-read", "readAsText", {"nrofile://localhost/held/held.txt", "UTF-8", 0, -1});
  // This write goes to the same native file as the held read, through the other file system name.
  // It must wait for that read, while the read of other.txt must not wait.
  send("held-write", "write", {P("/held.txt"), "new", 0});
  send("other-read", "readAsText", {P("/other.txt"), "UTF-8", 0, -1});
  auto other = NROWaitForPluginReply(host->view(), "other-read");
  ASSERT_TRUE(other) << "a job on another file waited";
  EXPECT_EQ(other->message, "other");
  // By the time other-read has answered, the write on the held file must still be unanswered.
  for (const auto& reply : NROPluginReplies(host->view())) EXPECT_NE(reply.callbackId, "held-write");
  releaser();
  auto read = NROWaitForPluginReply(host->view(), "held-read");
  auto written = NROWaitForPluginReply(host->view(), "held-write");
  ASSERT_TRUE(read && written);
  // The read sees "old", so it ran before the write that was queued after it, and the write's
  // count of 3 shows the write then completed.
  EXPECT_EQ(read->message, "old");
  EXPECT_EQ(written->message, 3);
  EXPECT_EQ(slurp(docs() + "/held.txt"), "new");
}

// Whatever goes wrong inside a background job, the page gets its action's failure, and the
// jobs after it still run.
TEST_F(FilePluginTest, AJobThatFailsInsideStillAnswers) {
  put(docs() + "/a.txt", "A");
  plugin()->registerFilesystem(std::make_shared<FailingFilesystem>("failing", docs()));
  NROLogCapture log;
  std::string failing = "nrofile://localhost/failing";
  // A throwing read answers its action's failure, IO 4, and the exception text is logged. The
  // throwing write below answers ERROR 9.
  EXPECT_EQ(call("readAsArrayBuffer", {failing + "/a.txt", 0, -1}), (Reply{IO, 4}));
  EXPECT_TRUE(log.contains("File job failed: std::bad_alloc"));
  EXPECT_EQ(call("write", {failing + "/w.txt", "x", 0}), (Reply{ERROR, 9}));
  EXPECT_TRUE(log.contains("File job failed: disk on fire"));
  // The copy whose completion was dropped still answers IO 9. The plain read afterwards proves the
  // job queue kept moving.
  EXPECT_EQ(call("copyTo", {P("/a.txt"), failing + "/", "b.txt"}), (Reply{IO, 9}));
  EXPECT_EQ(call("readAsText", {P("/a.txt"), "UTF-8", 0, -1}), (Reply{OK, "A"}));
}

// Sizes the disk or the bridge cannot hold answer their error codes instead of an attempt.
TEST_F(FilePluginTest, SizesBeyondWhatCanBeHeldAnswerErrors) {
  std::string sparse = docs() + "/sparse";
  put(sparse, "");
  // A sparse file takes 1 TiB of length and almost no disk space, so it can stand in for a file
  // too large to read whole.
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{1} << 40), 0) << "a sparse file of 1 TiB";
  for (const char* action : {"readAsArrayBuffer", "readAsDataURL", "readAsBinaryString"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(call(action, {P("/sparse"), 0, -1}), (Reply{IO, 4}));
  }
  EXPECT_EQ(call("readAsText", {P("/sparse"), "UTF-8", 0, -1}), (Reply{IO, 4}));
  // In pieces, it reads.
  EXPECT_EQ(call("readAsArrayBuffer", {P("/sparse"), int64_t{1} << 39, (int64_t{1} << 39) + 3}),
            (Reply{OK, {{"NROType", "ArrayBuffer"}, {"data", "AAAA"}}}));

  put(docs() + "/small", "12345");
  // Adding 1 GiB to the free space gives a size the volume cannot hold. Both truncate and write
  // refuse it with IO 10 before changing the file.
  uint64_t beyond = NROFile::checkFreeDiskSpace(docs()).value() + (uint64_t{1} << 30);
  EXPECT_EQ(call("truncate", {P("/small"), beyond}), (Reply{IO, 10}));
  EXPECT_EQ(call("write", {P("/small"), "x", beyond}), (Reply{IO, 10}));
  EXPECT_EQ(slurp(docs() + "/small"), "12345");
  EXPECT_EQ(call("truncate", {P("/small"), 10}), (Reply{OK, 10}));
}

// The bundle is the app's code: no spelling of a path into it changes it, while it stays
// readable and copyable.
TEST_F(FilePluginTest, TheBundleIsReadOnly) {
  sandbox.writeBundleFile("www/index.html", "<app/>");
  sandbox.reloadBundle();
  std::string bundle = *NROPathBeneath::canonical(sandbox.bundlePath());
  put(docs() + "/a.txt", "A");
  json create = {{"create", true}};
  json backup = {{"com.apple.MobileBackup", 1}};
  // The same bundle folder spelled three ways: through the bundle file system, through the root
  // file system by native path, and as a file URL. Every change is refused through each of them.
  for (const std::string& www : {std::string("nrofile://localhost/bundle/www"),
                                 "nrofile://localhost/root" + bundle + "/www", "file://" + bundle + "/www"}) {
    SCOPED_TRACE(www);
    std::string index = www + "/index.html";
    const struct {
      const char* action;
      json args;
      Reply reply;
    } cases[] = {
        {"write", {index, "owned", 0}, {IO, 6}},
        {"write", {www + "/new.js", "owned", 0}, {IO, 6}},
        {"truncate", {index, 0}, {IO, 6}},
        {"remove", {index}, {IO, 6}},
        {"removeRecursively", {www}, {IO, 6}},
        {"getFile", {www, "new.txt", create}, {IO, 6}},
        {"getDirectory", {www, "new", create}, {IO, 6}},
        {"setMetadata", {index, backup}, {ERROR, nullptr}},
        {"copyTo", {P("/a.txt"), www, "a.txt"}, {IO, 6}},
        {"moveTo", {P("/a.txt"), www, "a.txt"}, {IO, 6}},
        {"moveTo", {index, P("/"), "taken.html"}, {IO, 6}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.action);
      EXPECT_EQ(call(c.action, c.args), c.reply);
    }
    // With create set, asking for a file that already exists in the bundle still succeeds, because
    // nothing needs to change.
    EXPECT_EQ(call("getFile", {www, "index.html", create}).status, OK);
    EXPECT_EQ(call("readAsText", {index, "UTF-8", 0, -1}), (Reply{OK, "<app/>"}));
  }
  EXPECT_EQ(call("copyTo", {"nrofile://localhost/bundle/www/index.html", P("/"), "copy.html"}).status, OK);
  EXPECT_EQ(slurp(docs() + "/copy.html"), "<app/>");
  EXPECT_EQ(slurp(bundle + "/www/index.html"), "<app/>");
  EXPECT_EQ(readAttribute(bundle + "/www/index.html"), "");
  EXPECT_EQ(slurp(docs() + "/a.txt"), "A");
  std::set<std::string> inBundle;
  for (const auto& e : fs::recursive_directory_iterator(bundle))
    inBundle.insert(e.path().lexically_relative(bundle).string());
  // After all the attempts, the bundle holds exactly what the sandbox put there.
  EXPECT_EQ(inBundle, (std::set<std::string>{"Info.plist", "www", "www/index.html"}));
}

// No file system's root is moved, copied, replaced or removed, whichever file system
// names it.
TEST_F(FilePluginTest, RootsStayWhereTheyAre) {
  put(docs() + "/a.txt", "A");
  fs::create_directories(library() + "/Caches");
  fs::create_directory(sandbox.container()->tmpPath() + "/t");
  std::string temporary = "nrofile://localhost/temporary/";
  const struct {
    const char* action;
    json args;
  } cases[] = {
      {"moveTo", {"nrofile://localhost/bundle/", P("/"), "bundle"}},
      {"moveTo", {"nrofile://localhost/documents/", temporary, "docs"}},
      {"copyTo", {"nrofile://localhost/documents/", temporary, "docs"}},
      {"moveTo", {"nrofile://localhost/library/Caches", temporary, "caches"}},
      {"moveTo", {P("/NoCloud"), temporary, "nocloud"}},
      {"moveTo", {temporary + "t", "nrofile://localhost/library/", "Caches"}},
      {"moveTo", {temporary + "t", P("/"), "NoCloud"}},
      {"remove", {P("/NoCloud")}},
      {"removeRecursively", {"nrofile://localhost/library/Caches"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + (" " + c.args.dump()));
    EXPECT_EQ(call(c.action, c.args), (Reply{IO, 6}));
  }
  // Through "root", the container holds every root of the app.
  std::string container = *NROPathBeneath::canonical(sandbox.dataPath());
  // The container holds every root, so moving or removing it through "root" must fail too. The
  // test checks only that neither answers OK, not the code.
  EXPECT_NE(call("moveTo", {"nrofile://localhost/root" + container, temporary, "all"}).status, OK);
  EXPECT_NE(call("removeRecursively", {"nrofile://localhost/root" + container}).status, OK);
  EXPECT_TRUE(fs::is_directory(sandbox.bundlePath()));
  EXPECT_EQ(slurp(docs() + "/a.txt"), "A");
  EXPECT_TRUE(fs::is_directory(docs() + "/NoCloud"));
  EXPECT_TRUE(fs::is_directory(library() + "/Caches"));
  EXPECT_TRUE(fs::is_directory(sandbox.container()->tmpPath() + "/t"));
  EXPECT_FALSE(fs::exists(sandbox.container()->tmpPath() + "/docs"));
  // What lies in a root still moves.
  EXPECT_EQ(call("moveTo", {P("/a.txt"), temporary, "a.txt"}).status, OK);
}

TEST_F(FilePluginTest, MetadataAndBackupFlag) {
  put(docs() + "/m.txt", "12345");
  fs::create_directory(docs() + "/dir");
  Reply file = call("getFileMetadata", {P("/m.txt")});
  // The type is derived from the extension, so ".txt" gives an empty type, and a directory reports
  // size 0.
  EXPECT_EQ(file.message["size"], 5);
  EXPECT_EQ(file.message["type"], "");
  EXPECT_EQ(file.message["name"], "m.txt");
  EXPECT_TRUE(file.message["lastModifiedDate"].is_number_float());
  EXPECT_EQ(call("getFileMetadata", {P("/dir")}).message["size"], 0);
  {
    NROLogCapture log;
    // Metadata for a missing entry answers ERROR 1 and logs the failure.
    EXPECT_EQ(call("getFileMetadata", {P("/none")}), (Reply{ERROR, 1}));
    EXPECT_TRUE(log.contains("error getting metadata: "));
  }
  // true sets the attribute to "false" and 0 removes it. A string value, or a missing file,
  // answers ERROR with a null message.
  EXPECT_EQ(call("setMetadata", {P("/m.txt"), {{"com.apple.MobileBackup", true}}}).status, OK);
  EXPECT_EQ(readAttribute(docs() + "/m.txt"), "false");
  EXPECT_EQ(call("setMetadata", {P("/m.txt"), {{"com.apple.MobileBackup", 0}}}).status, OK);
  EXPECT_EQ(readAttribute(docs() + "/m.txt"), "");
  EXPECT_EQ(call("setMetadata", {P("/m.txt"), {{"com.apple.MobileBackup", "1"}}}), (Reply{ERROR, nullptr}));
  EXPECT_EQ(call("setMetadata", {P("/none"), {{"com.apple.MobileBackup", 1}}}), (Reply{ERROR, nullptr}));
}

TEST_F(FilePluginTest, NativePathQueries) {
  put(docs() + "/a.txt", "x");
  // These actions take bare native paths: the same file written as a file URL answers 0.
  EXPECT_EQ(call("testFileExists", {docs() + "/a.txt"}), (Reply{OK, 1}));
  EXPECT_EQ(call("testFileExists", {"file://" + docs() + "/a.txt"}), (Reply{OK, 0}));
  EXPECT_EQ(call("testDirectoryExists", {docs()}), (Reply{OK, 1}));
  EXPECT_EQ(call("testDirectoryExists", {docs() + "/a.txt"}), (Reply{OK, 0}));
  // Outside the container and bundle nothing exists.
  put(outside() + "/elsewhere.txt", "x");
  // Paths outside the container and the bundle answer 0 even when the file exists, and so do paths
  // that climb out with "..".
  EXPECT_EQ(call("testFileExists", {outside() + "/elsewhere.txt"}), (Reply{OK, 0}));
  EXPECT_EQ(call("testFileExists", {docs() + "/../../elsewhere.txt"}), (Reply{OK, 0}));
  EXPECT_EQ(call("testFileExists", {"/etc/passwd"}), (Reply{OK, 0}));
  EXPECT_EQ(call("testDirectoryExists", {"/etc"}), (Reply{OK, 0}));
  EXPECT_EQ(call("testDirectoryExists", {sandbox.bundlePath()}), (Reply{OK, 1}));
  Reply space = call("getFreeDiskSpace", json::array());
  EXPECT_GT(std::stoull(space.message.get<std::string>()), 0u);
  // The native path is derived without checking that the file exists; b.txt was never made.
  EXPECT_EQ(call("_getLocalFilesystemPath", {P("/b.txt")}), (Reply{OK, docs() + "/b.txt"}));
  EXPECT_EQ(call("_getLocalFilesystemPath", {"nope"}), (Reply{ERROR, "Cannot resolve URL to a file"}));
  Reply paths = call("requestAllPaths", json::array());
  // The reply holds seven paths, and the data directory points at Library/NoCloud. Asking for the
  // paths also leaves a Library/Cloud folder in place.
  EXPECT_EQ(paths.message.size(), 7u);
  EXPECT_EQ(paths.message["dataDirectory"], "file://" + library() + "/NoCloud/");
  EXPECT_TRUE(fs::is_directory(library() + "/Cloud"));
}

// Every spelling of a way out of the root, through every kind of action: nothing outside
// is read, written or removed.
TEST_F(FilePluginTest, NoPathLeavesItsRoot) {
  std::string secret = outside() + "/secret.txt";
  put(secret, "secret");
  put(docs() + "/inside.txt", "inside");
  fs::create_symlink(secret, docs() + "/link-out");
  fs::create_directory_symlink(outside(), docs() + "/dir-out");
  // Ways out of Documents: plain and percent-encoded "..", upper-case escapes, encoded slashes, a
  // NUL byte, and symlinks to a file and a folder outside. The absolute path pushed below is the
  // same secret file written as a persistent path.
  const char* paths[] = {
      "/../../secret.txt",   "/%2e%2e/%2e%2e/secret.txt", "/..%2f..%2fsecret.txt", "/link-out",
      "/dir-out/secret.txt", "/%2E%2E/secret.txt",        "/inside.txt%00.png",    "/a/../../../secret.txt",
  };
  std::string absolute = P(secret);
  std::vector<std::string> urls(std::begin(paths), std::end(paths));
  for (auto& u : urls) u = P(u);
  urls.push_back(absolute);
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    Reply read = call("readAsText", {url, "UTF-8", 0, -1});
    EXPECT_NE(read.message, "secret");
    EXPECT_NE(call("readAsDataURL", {url, 0, -1}).status, OK);
    EXPECT_NE(call("getFileMetadata", {url}).status, OK);
    // The replies to changing actions are not checked. The checks after them look at the disk: the
    // secret file is unchanged, it carries no attribute, and the container is still there.
    call("write", {url, "owned", 0});
    call("truncate", {url, 0});
    call("remove", {url});
    call("removeRecursively", {url});
    call("copyTo", {P("/inside.txt"), url, "copied"});
    call("moveTo", {url, P("/"), "moved"});
    call("getFile", {url, "made", {{"create", true}}});
    call("getDirectory", {url, "made-dir", {{"create", true}}});
    call("setMetadata", {url, {{"com.apple.MobileBackup", 1}}});
    EXPECT_EQ(slurp(secret), "secret");
    EXPECT_EQ(readAttribute(secret), "");
    EXPECT_TRUE(fs::exists(outside() + "/data"));
  }
  // Nothing new appears outside: only the secret file, the container and the bundle may be there.
  for (const auto& entry : fs::directory_iterator(outside())) {
    EXPECT_TRUE(entry.path().filename() == "secret.txt" || entry.path().filename() == "data" ||
                entry.path().filename() == "bundle.app")
        << entry.path();
  }
  EXPECT_NE(call("readEntries", {P("/dir-out")}).status, OK);
  // The root file system reaches the app's own folders only: elsewhere a file that is
  // there answers as one that is not.
  Reply viaRoot = call("readAsText", {"nrofile://localhost/root" + secret, "UTF-8", 0, -1});
  EXPECT_NE(viaRoot.status, OK);
  // Through "root", a file outside the app's folders answers exactly as a missing one does, so a
  // reply never reveals whether such a file exists.
  EXPECT_EQ(viaRoot, call("readAsText", {"nrofile://localhost/root" + outside() + "/none.txt", "UTF-8", 0, -1}));
  EXPECT_EQ(call("readAsText", {"nrofile://localhost/root" + docs() + "/inside.txt", "UTF-8", 0, -1}),
            (Reply{OK, "inside"}));
}

TEST_F(FilePluginTest, PhotoLibraryItemsCanBeReadAndCopiedButNotChanged) {
  plugin();
  NROPhotoLibrary library = NROPhotoLibrary::current();
  auto asset = library.addAsset("0123456789abcdefghij", "photo.JPG");
  ASSERT_TRUE(asset);
  // A second spelling of the same asset, in file system URL form, which the range read below
  // accepts.
  std::string fileForm = "nrofile://localhost/assets-library" + asset->substr(15);
  Reply entry = call("resolveLocalFileSystemURI", {*asset});
  EXPECT_EQ(entry.status, OK);
  EXPECT_EQ(entry.message["filesystemName"], "assets-library");
  EXPECT_EQ(call("readAsText", {*asset, "UTF-8", 0, -1}), (Reply{OK, "0123456789abcdefghij"}));
  // Range 10..20 of the 20-byte asset gives its second half. The type comes from the .JPG
  // extension, in any letter case.
  EXPECT_EQ(call("readAsText", {fileForm, "UTF-8", 10, 20}), (Reply{OK, "abcdefghij"}));
  EXPECT_EQ(call("readAsDataURL", {*asset, 0, 1}), (Reply{OK, "data:image/jpeg;base64,MA=="}));
  Reply meta = call("getFileMetadata", {*asset});
  EXPECT_EQ(meta.message["size"], 20);
  EXPECT_EQ(meta.message["name"], "photo.JPG");
  EXPECT_EQ(meta.message["type"], "image/jpeg");

  put(docs() + "/copy.jpg", "old");
  // A copy out of the library replaces the existing copy.jpg with the asset's bytes.
  EXPECT_EQ(call("copyTo", {*asset, P("/"), "copy.jpg"}).message["fullPath"], "/copy.jpg");
  EXPECT_EQ(slurp(docs() + "/copy.jpg"), "0123456789abcdefghij");
  // A move out of the library answers OK, and the asset still reads afterwards.
  EXPECT_EQ(call("moveTo", {*asset, P("/"), "moved.jpg"}).status, OK);
  EXPECT_EQ(call("readAsText", {*asset, "UTF-8", 0, 2}), (Reply{OK, "01"}));

  std::string missing = "assets-library://asset/asset.JPG?id=none&ext=JPG";
  // Resolving a missing asset still answers OK. Only reading it answers IO 1.
  EXPECT_EQ(call("resolveLocalFileSystemURI", {missing}).status, OK);
  EXPECT_EQ(call("readAsText", {missing, "UTF-8", 0, -1}), (Reply{IO, 1}));
  EXPECT_EQ(call("getFile", {*asset, "x", nullptr}),
            (Reply{MALFORMED, "getFile not supported for assets-library URLs."}));
  EXPECT_EQ(call("readEntries", {*asset}), (Reply{MALFORMED, "readEntries not supported for assets-library URLs."}));
  EXPECT_EQ(call("removeRecursively", {*asset}),
            (Reply{MALFORMED, "removeRecursively not supported for assets-library URLs."}));
  // remove answers IO 9, write IO 6, getParent IO 4, and a copy into an asset IO 9.
  EXPECT_EQ(call("remove", {*asset}), (Reply{IO, 9}));
  EXPECT_EQ(call("write", {*asset, "x", 0}), (Reply{IO, 6}));
  EXPECT_EQ(call("getParent", {*asset}), (Reply{IO, 4}));
  EXPECT_EQ(call("copyTo", {P("/copy.jpg"), *asset, "x"}), (Reply{IO, 9}));

  // With library access refused, a read answers IO 2 and logs the error. TearDown lifts the
  // refusal again.
  NROPhotoLibrary::setAccessRefused(true);
  NROLogCapture log;
  EXPECT_EQ(call("readAsText", {*asset, "UTF-8", 0, -1}), (Reply{IO, 2}));
  EXPECT_TRUE(log.contains("Error: "));
}

namespace {
// A scheme task that keeps its response or failure for inspection, so the test can wait until an
// answer arrives.
class RecordingTask : public NROURLSchemeTask {
 public:
  explicit RecordingTask(std::string url) : url_(std::move(url)) {}
  std::string url() const override { return url_; }
  std::string method() const override { return "GET"; }
  void respond(NROURLSchemeResponse response) override { answer = std::move(response); }
  void fail(const std::string& error) override { failure = error; }
  std::optional<NROURLSchemeResponse> answer;
  std::optional<std::string> failure;

 private:
  std::string url_;
};
}  // namespace

TEST_F(FilePluginTest, SchemeRequestsAreServedFromTheFileSystems) {
  auto handler = NROURLProtocolRegistry::dispatcher("nrofile");
  plugin();
  put(docs() + "/a.css", "body{}");
  put(docs() + "/noext", "x");
  put(outside() + "/secret.txt", "secret");
  fs::create_symlink(outside() + "/secret.txt", docs() + "/link-out");
  put(docs() + "/sparse", "");
  ASSERT_EQ(::truncate((docs() + "/sparse").c_str(), off_t{1} << 40), 0);
  struct Case {
    std::string url;
    int status;
    std::string body;
    std::map<std::string, std::string> headers;
  } const cases[] = {
      {P("/a.css?x=1"), 200, "body{}", {{"Cache-Control", "no-cache"}, {"Content-Type", "text/css"}}},
      {P("/noext"), 200, "x", {{"Cache-Control", "no-cache"}, {"Content-Type", "*/*"}}},
      {P("/missing"), 404, "", {{"Cache-Control", "no-cache"}}},
      {P("/"), 404, "", {{"Cache-Control", "no-cache"}}},
      {"nrofile://localhost/nowhere/a.css", 404, "", {{"Cache-Control", "no-cache"}}},
      {P("/%2e%2e/%2e%2e/secret.txt"), 404, "", {{"Cache-Control", "no-cache"}}},
      {P("/link-out"), 404, "", {{"Cache-Control", "no-cache"}}},
      {P("/a.css%00"), 404, "", {{"Cache-Control", "no-cache"}}},
      // Too large to hold whole (a view that streams gets it streamed).
      {P("/sparse"), 404, "", {{"Cache-Control", "no-cache"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto task = std::make_shared<RecordingTask>(c.url);
    // The handler may answer on another thread, so the test polls until an answer is recorded
    // before checking it.
    handler(task);
    ASSERT_TRUE(NROTestRunUntil([&] { return task->answer.has_value(); }));
    EXPECT_EQ(task->answer->httpStatus, c.status);
    EXPECT_EQ(task->answer->body, c.body);
    EXPECT_EQ(task->answer->headers, c.headers);
  }
}
