#include "platform/crash_safe_copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/descriptor_tree.h"
#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kCompanionSuffixes = {"-wal", "-shm", "-journal"};
// The companions that may hold writes the database file does not have yet.
constexpr std::array<std::string_view, 2> kDataCompanionSuffixes = {"-wal", "-journal"};

std::atomic<NROCrashSafeCopy::StepHook> stepHook{nullptr};

// False when a test stops the copy at this step.
bool proceed(std::string_view step) {
  auto hook = stepHook.load();
  return !hook || hook(step);
}

std::error_code lastError() { return {errno, std::generic_category()}; }

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteClose>;

std::error_code sqliteError(int rc) { return {rc == SQLITE_NOMEM ? ENOMEM : EIO, std::generic_category()}; }

std::optional<struct stat> lstatOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

int64_t nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

struct timespec timespecOf(int64_t ns) {
  struct timespec t {};
  t.tv_sec = ns / 1'000'000'000;
  t.tv_nsec = ns % 1'000'000'000;
  return t;
}

// A hidden name beside the path that no one else uses.
std::string temporarySibling(const std::string& path) {
  std::array<unsigned char, 8> bytes{};
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    static std::atomic<uint64_t> counter{0};
    uint64_t n = counter.fetch_add(1) ^ static_cast<uint64_t>(::getpid()) << 32;
    std::memcpy(bytes.data(), &n, bytes.size());
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  fs::path p(path);
  return (p.parent_path() / fmt::format(".{}.{}.tmp", p.filename().string(), hex)).string();
}

std::error_code syncPath(const std::string& path, int flags) {
  NROUniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) return lastError();
  return {};
}

std::error_code syncParent(const std::string& path) {
  return syncPath(fs::path(path).parent_path().string(), O_RDONLY | O_DIRECTORY);
}

std::error_code setModificationTime(const std::string& path, int64_t ns) {
  struct timespec times[2] = {timespecOf(ns), timespecOf(ns)};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
  return {};
}

void removeCompanions(const std::string& database) {
  for (auto suffix : kCompanionSuffixes) ::unlink((database + std::string(suffix)).c_str());
}

std::error_code copyPlainFile(const std::string& source, const std::string& target, mode_t mode) {
  NROUniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return lastError();
  NROUniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777));
  if (!out) return lastError();
  if (auto error = NRODescriptorTree::copyBytes(in.get(), out.get())) return error;
  if (::fsync(out.get()) != 0 || out.reset() != 0) return lastError();
  return {};
}

// One self-contained database file at target from the source database and its companions,
// read in one read transaction (a consistent state even while another process writes).
std::error_code copyDatabase(const std::string& source, const std::string& target) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(source.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  SqlitePtr from(raw);
  if (rc != SQLITE_OK) return sqliteError(rc);
  raw = nullptr;
  rc = sqlite3_open_v2(target.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  SqlitePtr to(raw);
  if (rc != SQLITE_OK) return sqliteError(rc);
  sqlite3_exec(to.get(), "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
  if (!backup) return sqliteError(sqlite3_errcode(to.get()));
  rc = sqlite3_backup_step(backup, -1);
  int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return sqliteError(rc);
  if (finished != SQLITE_OK) return sqliteError(finished);
  // Closing the last connection folds a write-ahead log into the file and removes it.
  if (sqlite3_close(to.release()) != SQLITE_OK) return sqliteError(SQLITE_ERROR);
  removeCompanions(target);
  return syncPath(target, O_RDONLY);
}

// Brings an existing database to a state held entirely in its file: a hot journal is
// rolled back, a write-ahead log checkpointed. Afterwards no companion holds anything
// that could be replayed onto another file put in its place.
std::error_code settleDatabase(const std::string& path) {
  bool hasCompanion = false;
  for (auto suffix : kDataCompanionSuffixes) hasCompanion |= lstatOf(path + std::string(suffix)).has_value();
  if (!hasCompanion) return {};
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  SqlitePtr db(raw);
  if (rc != SQLITE_OK) return sqliteError(rc);
  rc = sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_master; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr,
                    nullptr);
  if (rc != SQLITE_OK) return sqliteError(rc);
  if (sqlite3_close(db.release()) != SQLITE_OK) return sqliteError(SQLITE_ERROR);
  return {};
}

// Writes a copy of the source (file or folder) at target, which does not exist yet, with
// every file flushed and the modification times of the source.
std::error_code stage(const std::string& source, const std::string& target) {
  auto st = lstatOf(source);
  if (!st) return lastError();
  if (S_ISDIR(st->st_mode)) {
    if (::mkdir(target.c_str(), 0700) != 0) return lastError();
    std::error_code ec;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
      std::string child = it->path().string();
      if (NROCrashSafeCopy::isCompanionOfExistingDatabase(child)) continue;
      auto childStat = lstatOf(child);
      if (!childStat || !(S_ISDIR(childStat->st_mode) || S_ISREG(childStat->st_mode))) continue;
      if (auto e = stage(child, (fs::path(target) / it->path().filename()).string())) return e;
    }
    if (ec) return ec;
    if (::chmod(target.c_str(), st->st_mode & 07777) != 0) return lastError();
    if (auto e = syncPath(target, O_RDONLY | O_DIRECTORY)) return e;
    // Last, since adding the entries above changed it.
    return setModificationTime(target, nanoseconds(st->st_mtim));
  }
  if (!S_ISREG(st->st_mode)) return {EINVAL, std::generic_category()};
  // Read before the copy: a write that lands meanwhile makes the source newer again, so
  // the next round copies it instead of losing it.
  auto when = NROCrashSafeCopy::modificationTime(source);
  std::error_code ec = NROCrashSafeCopy::isSQLiteDatabase(source) ? copyDatabase(source, target)
                                                                  : copyPlainFile(source, target, st->st_mode);
  if (ec) return ec;
  if (::chmod(target.c_str(), st->st_mode & 0777) != 0) return lastError();
  return setModificationTime(target, when.value_or(nanoseconds(st->st_mtim)));
}

// Exchanges two existing paths in one step; ENOSYS or EINVAL where the file system cannot.
std::error_code exchange(const std::string& a, const std::string& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return lastError();
  return {};
}

// Puts the staged copy in place of the destination.
std::error_code swapIn(const std::string& staged, const std::string& destination) {
  auto old = lstatOf(destination);
  auto fresh = lstatOf(staged);
  if (!fresh) return lastError();
  if (!old) {
    // Companions without their database belong to nothing; a new database must not
    // inherit them.
    removeCompanions(destination);
  } else if (S_ISREG(old->st_mode) && NROCrashSafeCopy::isSQLiteDatabase(destination)) {
    if (auto e = settleDatabase(destination)) return e;
  }
  if (!proceed("settled")) return {EINTR, std::generic_category()};

  if (!old || (S_ISREG(old->st_mode) && S_ISREG(fresh->st_mode))) {
    if (::rename(staged.c_str(), destination.c_str()) != 0) return lastError();
  } else {
    std::error_code e = exchange(staged, destination);
    if (e == std::errc::invalid_argument || e == std::errc::function_not_supported) {
      // Two renames: a crash between them leaves the old item under the staged name.
      std::string aside = temporarySibling(destination);
      if (::rename(destination.c_str(), aside.c_str()) != 0) return lastError();
      if (::rename(staged.c_str(), destination.c_str()) != 0) {
        auto failed = lastError();
        ::rename(aside.c_str(), destination.c_str());
        return failed;
      }
      e = {};
      if (::rename(aside.c_str(), staged.c_str()) != 0) e = lastError();
    }
    if (e) return e;
  }
  syncParent(destination);
  if (!proceed("swapped")) return {EINTR, std::generic_category()};
  // Whatever went in, the old item's companions are stale now (a settled database has at
  // most an empty log left).
  if (old && S_ISREG(old->st_mode)) removeCompanions(destination);
  // The old item, if it was exchanged out, now sits under the staged name.
  NROCrashSafeCopy::removeItem(staged);
  return {};
}

}  // namespace

void NROCrashSafeCopy::setStepHookForTesting(StepHook hook) { stepHook.store(hook); }

bool NROCrashSafeCopy::isSQLiteDatabase(const std::string& path) {
  static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  // Non-blocking: opening a FIFO planted under the name must not hang the caller.
  NROUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return false;
  char buffer[16];
  return ::pread(fd.get(), buffer, sizeof buffer, 0) == static_cast<ssize_t>(sizeof buffer) &&
         std::memcmp(buffer, kHeader, sizeof buffer) == 0;
}

bool NROCrashSafeCopy::isCompanionOfExistingDatabase(const std::string& path) {
  for (auto suffix : kCompanionSuffixes) {
    if (path.size() > suffix.size() && path.ends_with(suffix)) {
      std::string database = path.substr(0, path.size() - suffix.size());
      auto st = lstatOf(database);
      return st && S_ISREG(st->st_mode);
    }
  }
  return false;
}

std::optional<int64_t> NROCrashSafeCopy::modificationTime(const std::string& path) {
  auto st = lstatOf(path);
  if (!st) return std::nullopt;
  int64_t latest = nanoseconds(st->st_mtim);
  if (!S_ISREG(st->st_mode)) return latest;
  bool considered = false;
  for (auto suffix : kDataCompanionSuffixes) {
    auto companion = lstatOf(path + std::string(suffix));
    if (!companion) continue;
    // Read the header only when there is a companion: most files have none.
    if (!considered && !isSQLiteDatabase(path)) break;
    considered = true;
    latest = std::max(latest, nanoseconds(companion->st_mtim));
  }
  return latest;
}

std::error_code NROCrashSafeCopy::copyItem(const std::string& source, const std::string& destination) {
  if (!lstatOf(source)) return lastError();
  std::error_code ec;
  fs::create_directories(fs::path(destination).parent_path(), ec);
  if (ec) return ec;
  std::string staged = temporarySibling(destination);
  if (auto e = stage(source, staged)) {
    removeItem(staged);
    return e;
  }
  if (!proceed("staged")) return {EINTR, std::generic_category()};
  if (auto e = swapIn(staged, destination)) {
    if (e != std::errc::interrupted) removeItem(staged);
    return e;
  }
  return {};
}

std::error_code NROCrashSafeCopy::removeItem(const std::string& path) {
  auto st = lstatOf(path);
  if (!st) return {};
  if (S_ISDIR(st->st_mode)) {
    // Through the parent held open, entry by entry: a folder swapped for a link while the
    // tree goes cannot lead the removal elsewhere.
    fs::path item(path);
    NROUniqueFd parent(::open(item.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return lastError();
    return NRODescriptorTree::remove(parent.get(), item.filename().string());
  }
  if (::unlink(path.c_str()) != 0) return lastError();
  removeCompanions(path);
  return {};
}
