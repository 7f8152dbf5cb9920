/*
 * Implements the file plug-in's page commands over a list of file systems, each found by the name
 * inside a URL argument. pluginInitialize fills the list from the settings and gives every local
 * file system one shared path protection; the numeric types of requestFileSystem depend on the
 * registration order. Most commands answer at once on the calling thread. Reads, writes, copies
 * and moves go through runJob instead: Jobs runs them in the background, holding each one back
 * until earlier jobs on overlapping native paths are done. Answer makes sure each of those jobs
 * replies exactly once. shared() hands out the instance made current by pluginInitialize.
 */
#include "plugins/file/file_plugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <set>

#include "bridge/command_delegate.h"
#include "bridge/json_util.h"
#include "bridge/preferences.h"
#include "platform/ascii.h"
#include "platform/backup_exclusion.h"
#include "platform/bundle.h"
#include "platform/container.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/path_beneath.h"
#include "platform/path_reach.h"
#include "platform/url.h"
#include "platform/utf8_text.h"
#include "plugins/file/asset_library_filesystem.h"
#include "plugins/file/filesystem_url_protocol.h"
#include "plugins/file/local_filesystem.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Used when the setting is missing or not a string; each name must match a key in the table built
// in pluginInitialize.
constexpr const char* kDefaultExtraFileSystems = "library,library-nosync,documents,documents-nosync,cache,bundle,root";

// The lock guards only sharedInstance, which stays null until pluginInitialize runs.
std::mutex sharedLock;
std::shared_ptr<NROFile> sharedInstance;

// A number read leniently: numbers by value, booleans as 0 and 1, numeric strings by value,
// anything else 0.
int64_t numberArg(const json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // Unsigned values above INT64_MAX clamp, so 18446744073709551615 gives INT64_MAX.
  if (value.is_number_unsigned()) {
    auto u = value.get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  double d = 0;
  if (value.is_number_float()) {
    d = value.get<double>();
  } else if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    // The whole string must parse: "12" gives 12, "12px" and " 12" give 0; a float string such as
    // "3.9" goes on to truncate to 3.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
  } else {
    return 0;
  }
  if (std::isnan(d)) return 0;
  // The bounds sit just inside the int64 range, so the cast below cannot overflow: 1e19 gives
  // INT64_MAX, and -3.9 truncates toward zero to -3.
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}

std::string stringArg(const NROInvokedUrlCommand& command, size_t index) {
  json value = command.argumentAtIndex(index);
  // Non-string arguments become "", which resolves to no file system, so the command reports
  // NOT_FOUND_ERR.
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string directoryFileURL(const std::string& path) {
  std::string url = NROURL::fileURLWithPath(path).absoluteString();
  // The returned URL always ends in "/" so the page can append entry names to it.
  if (url.back() != '/') url += '/';
  return url;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any non-hex character yields -1, which encodePath treats as a malformed escape.
  return -1;
}

bool rootPath(const NROFilesystemURL& url) {
  // Query parameters are stripped and a leading "/" added before normalizing, so "a/.." also
  // normalizes to "/".
  auto normal =
      NROPathBeneath::normalize("/" + NROLocalFilesystem::stripQueryParametersFromPath(url.fullPath().value_or("")));
  // A path the normalizer rejects also counts as the root, so removal refuses it rather than
  // attempting it.
  return !normal || *normal == "/";
}

// The native path a job on the URL touches, to order it after earlier jobs on the same
// entries; none outside the local file systems.
std::vector<std::string> nativePaths(const std::shared_ptr<NROFileSystem>& f, const NROFilesystemURL& url) {
  // Only local file systems give paths; jobs on other file systems have none, never overlap and
  // never wait.
  auto local = std::dynamic_pointer_cast<NROLocalFilesystem>(f);
  auto path = local ? local->filesystemPathForURL(url) : std::nullopt;
  if (!path) return {};
  return {*path};
}

}  // namespace

// The jobs not finished yet, in the order the page asked for them; each waits for the
// earlier ones whose native paths overlap its own.
struct NROFile::Jobs {
  struct Job {
    // Full native paths; two jobs conflict when one path lies beneath the other in either
    // direction.
    std::vector<std::string> paths;
    std::function<void()> work;
    // Weak, so a queued job does not keep the host alive; start() checks it just before dispatch.
    std::weak_ptr<NROCommandDelegate> delegate;
    // Number of earlier unfinished overlapping jobs; the job may start only at 0.
    size_t waitingFor = 0;
    // Later jobs whose waitingFor counts include this one; released in finish().
    std::vector<std::shared_ptr<Job>> followers;
  };

  static bool overlap(const Job& a, const Job& b) {
    for (const auto& p : a.paths) {
      for (const auto& q : b.paths) {
        // NROPathBeneath::contains is asked both ways, so a job on a folder and one on a file
        // inside it wait for each other.
        if (NROPathBeneath::contains(p, q) || NROPathBeneath::contains(q, p)) return true;
      }
    }
    return false;
  }

  // Queues the job behind every unfinished one it overlaps; true when it may start now.
  bool add(const std::shared_ptr<Job>& job) {
    // The lock covers the list and every counter; the work itself always runs outside it.
    std::lock_guard guard(lock);
    for (const auto& earlier : unfinished) {
      if (!overlap(*earlier, *job)) continue;
      earlier->followers.push_back(job);
      ++job->waitingFor;
    }
    // The job is listed even when it must wait, so later overlapping jobs queue behind it and page
    // order holds along each chain.
    unfinished.push_back(job);
    return job->waitingFor == 0;
  }

  // Takes the finished job out; the followers that waited for it alone may start.
  std::vector<std::shared_ptr<Job>> finish(const std::shared_ptr<Job>& job) {
    std::lock_guard guard(lock);
    unfinished.remove(job);
    std::vector<std::shared_ptr<Job>> ready;
    for (const auto& follower : job->followers) {
      // A job that waited on two earlier ones starts only when the second of them finishes.
      if (--follower->waitingFor == 0) ready.push_back(follower);
    }
    job->followers.clear();
    return ready;
  }

  // Works through the ready list in a loop, so a chain of jobs with no host finishes without deep
  // recursion.
  static void start(const std::shared_ptr<Jobs>& jobs, std::vector<std::shared_ptr<Job>> ready) {
    while (!ready.empty()) {
      auto job = std::move(ready.back());
      ready.pop_back();
      if (auto delegate = job->delegate.lock()) {
        delegate->runInBackground([jobs, job] {
          // The work goes (with what it holds) before its followers may start.
          std::exchange(job->work, nullptr)();
          // The next jobs start only from the background thread that ran this one, after it has
          // finished.
          start(jobs, jobs->finish(job));
        });
        continue;
      }
      // The host is gone: nothing could answer, and the followers go the same way.
      job->work = nullptr;
      auto more = jobs->finish(job);
      ready.insert(ready.end(), more.begin(), more.end());
    }
  }

  std::mutex lock;
  // A list, because finish() removes jobs from the middle and add() scans them in order.
  std::list<std::shared_ptr<Job>> unfinished;
};

// One command's answer, sent once from any thread. Dropped unanswered (its job threw or
// lost its completion), it sends the failure result, so the page never waits for ever.
class NROFile::Answer {
 public:
  // failure is the reply sent when nothing else was sent before destruction.
  Answer(std::weak_ptr<NROCommandDelegate> delegate, std::optional<std::string> callbackId, NROPluginResultPtr failure)
      : delegate_(std::move(delegate)), callbackId_(std::move(callbackId)), failure_(std::move(failure)) {}
  ~Answer() {
    try {
      // send() ignores this call when a result already went out; exceptions are swallowed because
      // it runs in a destructor.
      send(failure_);
    } catch (...) {
    }
  }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  void send(const NROPluginResultPtr& result) {
    // The exchange lets exactly one of several threads send; later calls do nothing.
    if (sent_.exchange(true)) return;
    if (auto delegate = delegate_.lock()) delegate->sendPluginResult(result, callbackId_);
  }
  // Nothing is to be sent (the plug-in is gone).
  void cancel() { sent_ = true; }

 private:
  std::weak_ptr<NROCommandDelegate> delegate_;
  std::optional<std::string> callbackId_;
  NROPluginResultPtr failure_;
  // Atomic, since the reply and the destructor may run on different threads.
  std::atomic<bool> sent_{false};
};

// Held through a shared pointer so background jobs keep the queue alive after the plug-in goes.
NROFile::NROFile() : jobs_(std::make_shared<Jobs>()) {}
NROFile::~NROFile() = default;

// Null until pluginInitialize has run.
std::shared_ptr<NROFile> NROFile::shared() {
  std::lock_guard lock(sharedLock);
  return sharedInstance;
}

void NROFile::registerFilesystem(const std::shared_ptr<NROFileSystem>& fileSystem) {
  std::weak_ptr<NROPlugin> weak = weak_from_this();
  if (commandDelegate()) {
    // The transformer holds the plug-in only weakly and looks up the delegate on each call; with
    // either gone it returns the URL unchanged.
    fileSystem->setUrlTransformer([weak](const std::string& url) {
      auto self = weak.lock();
      auto delegate = self ? self->commandDelegate() : nullptr;
      auto transformer = delegate ? delegate->urlTransformer() : nullptr;
      return transformer ? transformer(url) : url;
    });
  }
  // One registered later is protected as the others (its own root is not among the roots).
  if (auto local = std::dynamic_pointer_cast<NROLocalFilesystem>(fileSystem); local && protection_)
    local->setProtection(protection_);
  // Appending sets the index that requestFileSystem uses for types above 1.
  fileSystems_.push_back(fileSystem);
}

void NROFile::makeNonSyncable(const std::string& path) {
  std::error_code ec;
  // A failure to create the directory is ignored; the backup exclusion is still applied to the
  // path.
  fs::create_directories(path, ec);
  NROSetExcludedFromBackup(path, true);
}

void NROFile::pluginInitialize() {
  NRO_ASSERT_MAIN_THREAD();
  {
    std::lock_guard lock(sharedLock);
    sharedInstance = sharedFromThis(this);
  }
  NROFilesystemURLProtocol::registerProtocol();
  // Clearing makes a second initialization start from an empty list and no protection, so
  // registerFilesystem does not apply the old protection.
  fileSystems_.clear();
  protection_.reset();
  auto container = NROContainer::current();
  appLibraryPath_ = container->libraryPath() + "/files";
  appTempPath_ = container->tmpPath();
  while (appTempPath_.size() > 1 && appTempPath_.back() == '/') appTempPath_.pop_back();
  rootDocsPath_ = container->documentsPath();

  auto settings = commandDelegate() ? commandDelegate()->settings() : nullptr;
  auto setting = [&](const char* key, const char* fallback) {
    auto value = settings ? settings->nerovoSettingForKey(key) : std::nullopt;
    // Non-string or missing values fall back; both are lowercased, so "Library" matches "library".
    return NROLowercase(value && value->is_string() ? value->get<std::string>() : std::string(fallback));
  };
  std::string location = setting("iosPersistentFileLocation", "compatibility");

  std::error_code ec;
  fs::create_directories(appTempPath_, ec);
  if (ec) {
    NROLog("Unable to create temporary directory: {}", ec.message());
  } else {
    // Registration order sets the numeric types: temporary, then persistent, then assets-library,
    // then the extras, so type 2 is assets-library only when both earlier ones were registered.
    registerFilesystem(std::make_shared<NROLocalFilesystem>("temporary", appTempPath_));
  }
  if (location == "library") {
    fs::create_directories(appLibraryPath_, ec);
    if (ec) {
      NROLog("Unable to create library directory: {}", ec.message());
    } else {
      registerFilesystem(std::make_shared<NROLocalFilesystem>("persistent", appLibraryPath_));
    }
  } else if (location == "compatibility") {
    // Compatibility mode uses the documents directory as it is, without creating it.
    registerFilesystem(std::make_shared<NROLocalFilesystem>("persistent", rootDocsPath_));
  } else {
    // Any other value stops the app rather than leaving no persistent file system.
    NROFatal(
        "Plugins/nerovo-plugin-file/NROFile: File plugin configuration error: Please set iosPersistentFileLocation in "
        "config.xml to one of \"library\" (for new applications) or \"compatibility\" (for compatibility with "
        "previous versions)");
  }
  registerFilesystem(std::make_shared<NROAssetLibraryFilesystem>("assets-library"));

  std::vector<std::string> extras;
  std::string list = setting("iosExtraFilesystems", kDefaultExtraFileSystems);
  // Splits on commas with no trimming: "a,,b" gives "a", "" and "b", and " cache" stays
  // unrecognized.
  for (size_t start = 0;;) {
    size_t comma = list.find(',', start);
    extras.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  auto bundle = NROBundle::main();
  std::string library = container->libraryPath();
  const std::vector<std::pair<std::string, std::string>> available = {
      {"library", library},
      {"library-nosync", library + "/NoCloud"},
      {"documents", rootDocsPath_},
      {"documents-nosync", rootDocsPath_ + "/NoCloud"},
      {"cache", container->cachesPath()},
      {"bundle", bundle ? bundle->bundlePath() : std::string()},
      {"root", "/"},
  };
  // Returns a pointer into the table, valid only while available lives.
  auto rootOf = [&](const std::string& name) -> const std::string* {
    for (const auto& entry : available) {
      if (entry.first == name) return &entry.second;
    }
    return nullptr;
  };
  for (const char* nosync : {"library-nosync", "documents-nosync"}) {
    // These names are in the table, so the dereference cannot be null; their directories are made
    // and excluded from backup only when listed.
    if (std::find(extras.begin(), extras.end(), nosync) != extras.end()) makeNonSyncable(*rootOf(nosync));
  }
  std::set<std::string> installed;
  for (const auto& name : extras) {
    // A name listed twice is registered once.
    if (installed.count(name)) continue;
    const std::string* root = rootOf(name);
    // An empty root comes from the bundle entry when there is no main bundle.
    if (!root || root->empty()) {
      NROLog("Unrecognized extra filesystem identifier: {}", name);
      continue;
    }
    // "root" keeps the absolute path texts of the whole disk but reaches only the app's
    // own container and bundle: Linux has no sandbox that would draw that line for it.
    std::optional<NROPathReach> reach;
    if (name == "root") reach = NROPathReach::ofApp();
    registerFilesystem(std::make_shared<NROLocalFilesystem>(name, *root, std::move(reach)));
    installed.insert(name);
  }

  // The bundle is the app's code: read-only to the page whether or not "bundle" is
  // registered, and a root like the others.
  std::vector<std::string> roots;
  std::vector<std::string> readOnly;
  // Roots are collected after every registration, so the protection knows each local root.
  for (const auto& f : fileSystems_) {
    if (auto local = std::dynamic_pointer_cast<NROLocalFilesystem>(f)) roots.push_back(local->fsRoot());
  }
  if (bundle && !bundle->bundlePath().empty()) {
    roots.push_back(bundle->bundlePath());
    readOnly.push_back(bundle->bundlePath());
  }
  // Built as const and shared, so every local file system checks against the same roots and
  // read-only list.
  protection_ = std::make_shared<const NROProtectedPaths>(roots, readOnly);
  for (const auto& f : fileSystems_) {
    if (auto local = std::dynamic_pointer_cast<NROLocalFilesystem>(f)) local->setProtection(protection_);
  }
}

std::shared_ptr<NROFileSystem> NROFile::fileSystemByName(const std::string& name) const {
  // The first file system with the name wins.
  for (const auto& f : fileSystems_) {
    if (f->name() == name) return f;
  }
  return nullptr;
}

std::shared_ptr<NROFileSystem> NROFile::filesystemForURL(const NROFilesystemURL& url) const {
  // A URL with no file system name, such as one that failed to parse, finds none.
  return url.fileSystemName() ? fileSystemByName(*url.fileSystemName()) : nullptr;
}

std::optional<std::string> NROFile::filesystemPathForURL(const NROFilesystemURL& url) const {
  auto f = filesystemForURL(url);
  return f ? f->filesystemPathForURL(url) : std::nullopt;
}

std::optional<NROFilesystemURL> NROFile::fileSystemURLforLocalPath(const std::string& path) const {
  // Among the file systems claiming the path, the URL with the shortest full path wins; on a tie
  // the earlier registered one stays, because the comparison is strict.
  std::optional<NROFilesystemURL> best;
  for (const auto& f : fileSystems_) {
    auto url = f->URLforFilesystemPath(path);
    if (!url) continue;
    if (!best || url->fullPath().value_or("").size() < best->fullPath().value_or("").size()) best = url;
  }
  return best;
}

NROFilesystemURL NROFile::fileSystemURLforArg(const std::string& text) const {
  if (text.rfind("file://", 0) == 0) {
    auto url = NROURL::URLWithString(text);
    if (!url) return NROFilesystemURL();
    auto normal = NROPathBeneath::normalize(url->path());
    if (!normal) return NROFilesystemURL();
    std::string path = NROPathBeneath::canonical(*normal).value_or(*normal);
    return fileSystemURLforLocalPath(path).value_or(NROFilesystemURL());
  }
  return NROFilesystemURL::fileSystemURLWithString(text);
}

std::optional<json> NROFile::makeEntryForURL(const std::string& url) const {
  NROFilesystemURL parsed = fileSystemURLforArg(url);
  auto f = filesystemForURL(parsed);
  return f ? f->makeEntryForLocalURL(parsed) : std::nullopt;
}

// Decodes percent escapes, then re-encodes every byte except letters, digits and the kept reserved
// characters: "a%20b c" gives "a%20b%20c", "%2F" ends up as a plain "/", and a byte above 0x7F
// becomes "%XX" in upper case.
std::optional<std::string> NROFile::encodePath(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Two hex digits must follow '%', so a trailing "%" or "%4" or "%zz" rejects the whole text.
    if (i + 2 >= text.size() + 0 || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return std::nullopt;
    decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    i += 2;
  }
  // Decoded bytes that are not valid UTF-8 make the argument unusable.
  if (!NROIsValidUTF8(decoded)) return std::nullopt;
  static constexpr std::string_view kKept = "-._~:/?#[]@!$&'()*+,;=";
  std::string out;
  for (char c : decoded) {
    auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

std::optional<uint64_t> NROFile::checkFreeDiskSpace(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // Counts blocks available to unprivileged users times the fragment size; nullopt when statvfs
  // fails.
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

void NROFile::send(const NROPluginResultPtr& result, const NROInvokedUrlCommand& command) {
  // With the delegate gone, nothing is sent.
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, command.callbackId());
}

void NROFile::runJob(std::vector<std::string> paths, const NROInvokedUrlCommand& command, NROPluginResultPtr failure,
                     std::function<void(const std::shared_ptr<Answer>&)> work) {
  auto delegate = commandDelegate();
  // With no delegate, the command gets no reply at all.
  if (!delegate) return;
  auto answer = std::make_shared<Answer>(delegate, command.callbackId(), std::move(failure));
  auto job = std::make_shared<Jobs::Job>();
  job->paths = std::move(paths);
  job->delegate = delegate;
  std::weak_ptr<NROPlugin> weak = weak_from_this();
  // The work holds the Answer until Jobs::start drops it; an exception or a missing reply then
  // sends the failure result from the Answer's destructor.
  job->work = [weak, answer, work = std::move(work)] {
    auto self = weak.lock();
    // A plug-in that is gone cancels the reply instead of sending the failure.
    if (!self) return answer->cancel();
    try {
      work(answer);
    } catch (const std::exception& e) {
      NROLog("File job failed: {}", e.what());
    } catch (...) {
      NROLog("File job failed with an unknown exception");
    }
  };
  // The job starts at once only when no unfinished job overlaps it.
  if (jobs_->add(job)) Jobs::start(jobs_, {job});
}

void NROFile::requestFileSystem(const NROInvokedUrlCommand& command) {
  int64_t type = numberArg(command.argumentAtIndex(0));
  int64_t size = numberArg(command.argumentAtIndex(1));
  std::shared_ptr<NROFileSystem> fileSystem;
  // The first two types name their file systems, so a missing one is not stood in for.
  if (type == 0) {
    fileSystem = fileSystemByName("temporary");
  } else if (type == 1) {
    fileSystem = fileSystemByName("persistent");
  } else if (type > 1 && static_cast<uint64_t>(type) < fileSystems_.size()) {
    fileSystem = fileSystems_[static_cast<size_t>(type)];
  }
  if (!fileSystem) {
    NROLog("No filesystem of type requested");
    return send(NROFileErrorResult(NOT_FOUND_ERR, NROResultStatus::ERROR), command);
  }
  // The requested size is checked against the documents volume, whichever file system was chosen.
  auto free = checkFreeDiskSpace(rootDocsPath_);
  // A size of 0 or less, or unknown free space, skips the quota check.
  if (free && size > 0 && *free < static_cast<uint64_t>(size))
    return send(NROFileErrorResult(QUOTA_EXCEEDED_ERR), command);
  json record = {{"name", fileSystem->name()}, {"root", fileSystem->makeEntryForPath("/", true)}};
  send(NROPluginResult::resultWithStatusAsDictionary(NROResultStatus::OK, std::move(record)), command);
}

void NROFile::requestAllFileSystems(const NROInvokedUrlCommand& command) {
  json roots = json::array();
  // Root entries come in registration order, matching the numeric types.
  for (const auto& f : fileSystems_) roots.push_back(f->makeEntryForPath("/", true));
  send(NROPluginResult::resultWithStatusAsArray(NROResultStatus::OK, std::move(roots)), command);
}

void NROFile::requestAllPaths(const NROInvokedUrlCommand& command) {
  auto container = NROContainer::current();
  std::string library = container->libraryPath();
  std::error_code ec;
  // Both folders are created on every call; creation errors are ignored.
  fs::create_directories(library + "/Cloud", ec);
  makeNonSyncable(library + "/NoCloud");
  auto bundle = NROBundle::main();
  json paths = {
      {"applicationDirectory", directoryFileURL(bundle ? bundle->bundlePath() : "/")},
      {"applicationStorageDirectory", directoryFileURL(container->root())},
      {"dataDirectory", directoryFileURL(library + "/NoCloud")},
      {"syncedDataDirectory", directoryFileURL(library + "/Cloud")},
      {"documentsDirectory", directoryFileURL(container->documentsPath())},
      {"cacheDirectory", directoryFileURL(container->cachesPath())},
      {"tempDirectory", directoryFileURL(appTempPath_)},
  };
  send(NROPluginResult::resultWithStatusAsDictionary(NROResultStatus::OK, std::move(paths)), command);
}

void NROFile::resolveLocalFileSystemURI(const NROInvokedUrlCommand& command) {
  // Re-encoding first gives escaped and unescaped forms one spelling; bad escapes or non-UTF-8
  // text end as ENCODING_ERR.
  auto encoded = encodePath(stringArg(command, 0));
  NROFilesystemURL url = encoded ? fileSystemURLforArg(*encoded) : NROFilesystemURL();
  auto f = filesystemForURL(url);
  if (!f) return send(NROFileErrorResult(ENCODING_ERR, NROResultStatus::ERROR), command);
  send(f->entryForLocalURI(url), command);
}

void NROFile::getFile(const NROInvokedUrlCommand& command) {
  NROFilesystemURL url = fileSystemURLforArg(stringArg(command, 0));
  auto f = filesystemForURL(url);
  if (!f) return send(NROFileErrorResult(NOT_FOUND_ERR), command);
  send(f->getFileForURL(url, stringArg(command, 1), command.argumentAtIndex(2)), command);
}

void NROFile::getDirectory(const NROInvokedUrlCommand& command) {
  json args = command.arguments();
  // A non-object third argument is replaced by an empty object before getDir is set.
  json options = command.argumentAtIndex(2, json::object(), NROValueKind::Dictionary);
  options["getDir"] = 1;
  if (args.size() < 3) {
    args.push_back(options);
  } else {
    args[2] = options;
  }
  // The rebuilt command keeps the callback id, so getFile answers the original call.
  getFile(NROInvokedUrlCommand(std::move(args), command.callbackId(), command.className(), command.methodName()));
}

void NROFile::getParent(const NROInvokedUrlCommand& command) {
  NROFilesystemURL url = fileSystemURLforArg(stringArg(command, 0));
  auto f = filesystemForURL(url);
  send(f ? f->getParentForURL(url) : NROFileErrorResult(NOT_FOUND_ERR), command);
}

void NROFile::setMetadata(const NROInvokedUrlCommand& command) {
  NROFilesystemURL url = fileSystemURLforArg(stringArg(command, 0));
  auto f = filesystemForURL(url);
  send(f ? f->setMetadataForURL(url, command.argumentAtIndex(1)) : NROFileErrorResult(NOT_FOUND_ERR), command);
}

void NROFile::getFileMetadata(const NROInvokedUrlCommand& command) {
  NROFilesystemURL url = fileSystemURLforArg(stringArg(command, 0));
  auto f = filesystemForURL(url);
  if (!f) return send(NROFileErrorResult(NOT_FOUND_ERR), command);
  // The reply holds the delegate only weakly and may come after this method returns.
  std::weak_ptr<NROCommandDelegate> replyTo = commandDelegate();
  auto callbackId = command.callbackId();
  f->getFileMetadataForURL(url, [replyTo, callbackId](NROPluginResultPtr result) {
    if (auto delegate = replyTo.lock()) delegate->sendPluginResult(result, callbackId);
  });
}

void NROFile::readEntries(const NROInvokedUrlCommand& command) {
  NROFilesystemURL url = fileSystemURLforArg(stringArg(command, 0));
  auto f = filesystemForURL(url);
  send(f ? f->readEntriesAtURL(url) : NROFileErrorResult(NOT_FOUND_ERR), command);
}

void NROFile::removeEntry(const NROInvokedUrlCommand& command, bool recursive) {
  NROFilesystemURL url = fileSystemURLforArg(stringArg(command, 0));
  auto f = filesystemForURL(url);
  if (!f) return send(NROFileErrorResult(NOT_FOUND_ERR), command);
  // "/", "/." and "/a/.." all name the root: none of them may go.
  if (rootPath(url)) return send(NROFileErrorResult(NO_MODIFICATION_ALLOWED_ERR), command);
  send(recursive ? f->recursiveRemoveFileAtURL(url) : f->removeFileAtURL(url), command);
}

void NROFile::remove(const NROInvokedUrlCommand& command) { removeEntry(command, false); }
void NROFile::removeRecursively(const NROInvokedUrlCommand& command) { removeEntry(command, true); }

void NROFile::copyOrMove(const NROInvokedUrlCommand& command, bool copy) {
  json sourceArg = command.argumentAtIndex(0);
  json destinationArg = command.argumentAtIndex(1);
  // A null source or destination fails before any parsing.
  if (sourceArg.is_null() || destinationArg.is_null()) return send(NROFileErrorResult(NOT_FOUND_ERR), command);
  NROFilesystemURL source = fileSystemURLforArg(stringArg(command, 0));
  NROFilesystemURL destination = fileSystemURLforArg(stringArg(command, 1));
  auto sourceFs = filesystemForURL(source);
  auto destinationFs = filesystemForURL(destination);
  std::optional<std::string> newName;
  // With three arguments, only a string third argument names the copy; anything else leaves no
  // name and ends in ENCODING_ERR.
  if (command.arguments().size() >= 3) {
    json n = command.argumentAtIndex(2);
    if (n.is_string()) newName = n.get<std::string>();
  } else if (source.url()) {
    std::string path = source.url()->path();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Without a given name, the last component of the source path is used: "/a/b/" gives "b".
    newName = path.substr(path.rfind('/') + 1);
  }
  // A name is one plain entry name: no ":" and nothing that leaves the destination folder.
  if (!newName || newName->empty() || *newName == "." || *newName == ".." ||
      newName->find_first_of(":/") != std::string::npos || newName->find('\0') != std::string::npos)
    return send(NROFileErrorResult(ENCODING_ERR), command);
  if (!sourceFs || !destinationFs) return send(NROFileErrorResult(NOT_FOUND_ERR), command);
  std::vector<std::string> paths = nativePaths(sourceFs, source);
  for (const auto& directory : nativePaths(destinationFs, destination)) {
    // The new entry's path joins the queue's paths, so the job also waits for jobs on the target;
    // a "/" folder avoids a doubled slash.
    paths.push_back(directory == "/" ? "/" + *newName : directory + "/" + *newName);
  }
  runJob(std::move(paths), command, NROFileErrorResult(INVALID_MODIFICATION_ERR),
         [=](const std::shared_ptr<Answer>& answer) {
           destinationFs->copyFileToURL(destination, *newName, sourceFs, source, copy,
                                        [answer](NROPluginResultPtr result) { answer->send(result); });
         });
}

void NROFile::copyTo(const NROInvokedUrlCommand& command) { copyOrMove(command, true); }
void NROFile::moveTo(const NROInvokedUrlCommand& command) { copyOrMove(command, false); }

void NROFile::readAs(ReadKind kind, const NROInvokedUrlCommand& command, size_t startIndex) {
  NROFilesystemURL url = fileSystemURLforArg(stringArg(command, 0));
  auto f = filesystemForURL(url);
  // Text reads fail before queueing; other kinds find a missing file system inside the job.
  if (kind == ReadKind::Text) {
    if (!f) return send(NROFileErrorResult(NOT_FOUND_ERR), command);
    // Lowercased, so "UTF-8" and "utf-8" both pass.
    if (NROLowercase(stringArg(command, 1)) != "utf-8") {
      NROLog("Only UTF-8 encodings are currently supported by readAsText");
      return send(NROFileErrorResult(ENCODING_ERR), command);
    }
  }
  // readAsText has its encoding at index 1, so its positions start at 2; other reads start at 1.
  int64_t start = numberArg(command.argumentAtIndex(startIndex));
  int64_t end = numberArg(command.argumentAtIndex(startIndex + 1));
  runJob(nativePaths(f, url), command, NROFileErrorResult(NOT_READABLE_ERR),
         [=](const std::shared_ptr<Answer>& answer) {
           if (!f) return answer->send(NROFileErrorResult(NOT_FOUND_ERR));
           f->readFileAtURL(
               url, start, end,
               [answer, kind](std::optional<std::string> data, std::optional<std::string> mime, int32_t error) {
                 NROPluginResultPtr result;
                 if (!data) {
                   result = NROFileErrorResult(static_cast<NROFileError>(error));
                 } else if (kind == ReadKind::Text) {
                   // Bytes that are not valid UTF-8 give ENCODING_ERR instead of text.
                   result = NROIsValidUTF8(*data)
                                ? NROPluginResult::resultWithStatus(NROResultStatus::OK, std::move(*data))
                                : NROFileErrorResult(ENCODING_ERR);
                 } else if (kind == ReadKind::DataURL) {
                   std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data->data()), data->size());
                   result = NROPluginResult::resultWithStatus(
                       NROResultStatus::OK,
                       fmt::format("data:{};base64,{}", mime.value_or("*/*"), NROBase64Encode(bytes)));
                 } else if (kind == ReadKind::ArrayBuffer) {
                   result = NROPluginResult::resultWithStatusAsArrayBuffer(NROResultStatus::OK, std::move(*data));
                 } else {
                   result = NROPluginResult::resultWithStatus(NROResultStatus::OK, NROBytesAsLatin1Text(*data));
                 }
                 answer->send(result);
               });
         });
}

void NROFile::readAsText(const NROInvokedUrlCommand& command) { readAs(ReadKind::Text, command, 2); }
void NROFile::readAsDataURL(const NROInvokedUrlCommand& command) { readAs(ReadKind::DataURL, command, 1); }
void NROFile::readAsArrayBuffer(const NROInvokedUrlCommand& command) { readAs(ReadKind::ArrayBuffer, command, 1); }
void NROFile::readAsBinaryString(const NROInvokedUrlCommand& command) { readAs(ReadKind::BinaryString, command, 1); }

// Answered at once on the calling thread, without waiting for queued jobs on the same path.
void NROFile::truncate(const NROInvokedUrlCommand& command) {
  NROFilesystemURL url = fileSystemURLforArg(stringArg(command, 0));
  auto f = filesystemForURL(url);
  int64_t size = numberArg(command.argumentAtIndex(1));
  if (!f) return send(NROFileErrorResult(NOT_FOUND_ERR), command);
  // Negative sizes are refused before the file system is asked.
  if (size < 0) return send(NROFileErrorResult(INVALID_MODIFICATION_ERR), command);
  send(f->truncateFileAtURL(url, static_cast<uint64_t>(size)), command);
}

void NROFile::write(const NROInvokedUrlCommand& command) {
  NROFilesystemURL url = fileSystemURLforArg(stringArg(command, 0));
  auto f = filesystemForURL(url);
  json data = command.argumentAtIndex(1);
  int64_t position = numberArg(command.argumentAtIndex(2));
  // The failure carries ERROR status and is what the page gets if the job throws or never replies.
  auto failure = NROFileErrorResult(INVALID_MODIFICATION_ERR, NROResultStatus::ERROR);
  runJob(nativePaths(f, url), command, failure, [=](const std::shared_ptr<Answer>& answer) {
    if (!f) return answer->send(NROFileErrorResult(NOT_FOUND_ERR));
    if (position < 0) return answer->send(NROFileErrorResult(INVALID_MODIFICATION_ERR));
    // Truncating to the position and then appending means writing "xy" at 3 into "abcdef" leaves
    // "abcxy".
    auto truncated = f->truncateFileAtURL(url, static_cast<uint64_t>(position));
    // A failed truncation is passed on, and nothing is written.
    if (truncated->status() != static_cast<int32_t>(NROResultStatus::OK)) return answer->send(truncated);
    NROPluginResultPtr result;
    if (data.is_string()) {
      result = f->writeToFileAtURL(url, data.get_ref<const std::string&>(), true);
    } else if (data.is_binary()) {
      // Binary data from the page is written byte for byte as a string view.
      const auto& bytes = data.get_binary();
      result =
          f->writeToFileAtURL(url, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true);
    } else {
      result = NROPluginResult::resultWithStatus(NROResultStatus::ERROR, "Invalid parameter type");
    }
    answer->send(result);
  });
}

namespace {
// What is at an absolute path the page names, within the app's reach; nothing elsewhere.
std::optional<struct stat> statWithinReach(const std::string& path) {
  // O_PATH only locates the entry without opening it for reading; a path the app cannot reach
  // gives no descriptor and so reads as absent.
  NROUniqueFd file = NROPathReach::ofApp().open(path, O_PATH);
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0) return std::nullopt;
  return info;
}
}  // namespace

void NROFile::testFileExists(const NROInvokedUrlCommand& command) {
  bool exists = statWithinReach(stringArg(command, 0)).has_value();
  // Replies 1 or 0; a path outside reach gives 0.
  send(NROPluginResult::resultWithStatusAsInt(NROResultStatus::OK, exists ? 1 : 0), command);
}

void NROFile::testDirectoryExists(const NROInvokedUrlCommand& command) {
  auto info = statWithinReach(stringArg(command, 0));
  // Anything that is not a directory, including a regular file, gives 0.
  bool exists = info && S_ISDIR(info->st_mode);
  send(NROPluginResult::resultWithStatusAsInt(NROResultStatus::OK, exists ? 1 : 0), command);
}

void NROFile::getFreeDiskSpace(const NROInvokedUrlCommand& command) {
  auto free = checkFreeDiskSpace(rootDocsPath_);
  // Sent as a decimal string; "0" when statvfs fails.
  send(NROPluginResult::resultWithStatus(NROResultStatus::OK, std::to_string(free.value_or(0))), command);
}

void NROFile::_getLocalFilesystemPath(const NROInvokedUrlCommand& command) {
  auto path = filesystemPathForURL(fileSystemURLforArg(stringArg(command, 0)));
  if (!path)
    return send(NROPluginResult::resultWithStatus(NROResultStatus::ERROR, "Cannot resolve URL to a file"), command);
  // The path is forced into valid UTF-8 before it goes to the page.
  send(NROPluginResult::resultWithStatus(NROResultStatus::OK, NROMakeValidUTF8(*path)), command);
}
