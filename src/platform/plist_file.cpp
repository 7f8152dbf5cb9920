/*
 * Converts property lists to and from nlohmann JSON through libplist, and writes files atomically.
 * NROParsePlist and NROReadPlistFile turn bytes into JSON. NROWritePlistFileAtomically turns JSON
 * into XML and hands it to NROWriteFileAtomically. That function first clears the temporary files
 * of writers that were killed, then makes a new temporary beside the target and keeps it locked.
 * It writes and fsyncs the temporary, renames it over the target, and finally fsyncs the folder.
 * The flock on each temporary is what lets concurrent writers tell a live temporary from an
 * abandoned one.
 */
#include "platform/plist_file.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/read_file.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Frees the tree when it leaves scope, so every return path releases the nodes.
struct PlistHolder {
  plist_t node = nullptr;
  ~PlistHolder() {
    if (node) plist_free(node);
  }
};

// Dates become seconds as a double: sec 10 with usec 500000 gives 10.5. Binary data becomes a JSON
// binary value.
json fromPlist(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return b != 0;
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return static_cast<int64_t>(v);
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return d;
    }
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      // A null string from libplist becomes "".
      json out = s ? std::string(s) : std::string();
      free(s);
      return out;
    }
    case PLIST_DATA: {
      char* d = nullptr;
      uint64_t len = 0;
      plist_get_data_val(node, &d, &len);
      json out = json::binary(std::vector<uint8_t>(d, d + len));
      free(d);
      return out;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return static_cast<double>(sec) + usec / 1e6;
    }
    case PLIST_ARRAY: {
      json out = json::array();
      uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) out.push_back(fromPlist(plist_array_get_item(node, i)));
      return out;
    }
    case PLIST_DICT: {
      json out = json::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t val = nullptr;
        plist_dict_next_item(node, it, &key, &val);
        // After the last item the iterator yields a null key, which ends the loop.
        if (!key) break;
        out[key] = fromPlist(val);
        free(key);
      }
      free(it);
      return out;
    }
    // Any other node type becomes JSON null.
    default:
      return nullptr;
  }
}

plist_t toPlist(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean:
      return plist_new_bool(v.get<bool>() ? 1 : 0);
    case json::value_t::number_integer:
      return plist_new_uint(static_cast<uint64_t>(v.get<int64_t>()));
    case json::value_t::number_unsigned:
      return plist_new_uint(v.get<uint64_t>());
    case json::value_t::number_float:
      return plist_new_real(v.get<double>());
    case json::value_t::string:
      return plist_new_string(v.get_ref<const std::string&>().c_str());
    case json::value_t::binary: {
      const auto& b = v.get_binary();
      return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
    }
    case json::value_t::array: {
      plist_t a = plist_new_array();
      // Each child is appended to its parent, so freeing the returned root frees the whole tree.
      for (const auto& e : v) plist_array_append_item(a, toPlist(e));
      return a;
    }
    case json::value_t::object: {
      plist_t d = plist_new_dict();
      for (const auto& [k, e] : v.items()) plist_dict_set_item(d, k.c_str(), toPlist(e));
      return d;
    }
    default:  // null has no property-list form; an empty string stands in
      return plist_new_string("");
  }
}

}  // namespace

std::optional<json> NROParsePlist(const std::string& data) {
  // plist_from_memory takes a 32-bit length, so longer data is refused, and empty data is refused
  // too.
  if (data.empty() || data.size() > UINT32_MAX) return std::nullopt;
  PlistHolder root;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root.node);
  // A parse failure leaves the node null.
  if (!root.node) return std::nullopt;
  return fromPlist(root.node);
}

std::optional<json> NROReadPlistFile(const std::string& path) {
  auto data = NROReadFile(path);
  if (!data) return std::nullopt;
  return NROParsePlist(*data);
}

namespace {

// A temporary is named as the target plus ".tmp" plus a random decimal number.
constexpr std::string_view kTemporarySuffix = ".tmp";

// Removes the temporary files earlier writers of this target left behind when they were
// killed. A writer holds a lock on its temporary file until it is renamed, and the lock
// dies with the writer, so a file whose lock can be taken has no writer any more.
void removeStaleTemporaries(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "/a/b.plist" gives the folder "/a" and the prefix "b.plist.tmp". "/x" gives the folder "/".
  // "b.plist" gives the folder ".".
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + std::string(kTemporarySuffix);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    // Only names made of the prefix followed by one or more digits are considered, such as
    // "b.plist.tmp42": the names createTemporary makes.
    if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
    // O_NOFOLLOW keeps a link from being opened, and O_NONBLOCK keeps the open from waiting on a
    // FIFO.
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    // LOCK_NB fails at once while a live writer holds its lock, so that writer's file is kept.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(entry.path().c_str());
    }
    ::close(fd);
  }
}

// A new temporary file for the target, locked; -1 with errno set on failure.
int createTemporary(const std::string& path, std::string& tmp) {
  // Each thread has its own generator, so threads share no state when they pick names.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  for (;;) {
    tmp = path + std::string(kTemporarySuffix) + std::to_string(rng());
    // O_EXCL never opens a file that already exists, so each writer gets a file of its own.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    // Another writer's clean-up may have taken it between the open and the lock; then it
    // is gone from the folder and a fresh one is needed.
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
}

}  // namespace

// The steps run in a fixed order. Stale temporaries are cleared first. The new temporary is locked
// before it is written, and it stays locked until after the rename.
bool NROWriteFileAtomically(const std::string& path, const std::string& bytes) {
  removeStaleTemporaries(path);
  std::string tmp;
  int fd = createTemporary(path, tmp);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // A short write resumes at the offset reached so far, and EINTR retries the same write.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved because close and unlink could overwrite it.
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      errno = e;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Closed only after the rename: closing gives up the lock, and with it the file to
  // another writer's clean-up.
  if (::fsync(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    ::close(fd);
    errno = e;
    return false;
  }
  // A failed close is reported as false, even though the target has already been replaced.
  if (::close(fd) != 0) return false;
  // Make the rename itself durable.
  std::string dir = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

bool NROWritePlistFileAtomically(const std::string& path, const json& value) {
  PlistHolder root;
  root.node = toPlist(value);
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(root.node, &xml, &len);
  // A failed conversion yields no XML, so nothing is written.
  if (!xml) return false;
  std::string text(xml, len);
  plist_to_xml_free(xml);
  return NROWriteFileAtomically(path, text);
}
