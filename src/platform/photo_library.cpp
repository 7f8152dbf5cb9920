/*
 * Keeps photo assets as files in one folder, with an index.json that maps each asset id to its
 * file name, the name it was added under, its extension and its date. addAsset first writes the
 * bytes under a random id. Then, under a process-wide lock, it rereads the index and replaces it
 * through a temporary file and a rename. assetForURL takes the id from an assets-library URL and
 * reads the index under the same lock. It accepts only a single-component file name that names a
 * regular file, not a link. A process-wide flag refuses every lookup before any of this happens.
 */
#include "platform/photo_library.h"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "platform/container.h"
#include "platform/read_file.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// Shared by every library instance, and atomic so that any thread may set or read it.
std::atomic<bool> refused{false};
// A single lock for all instances. It serialises index reads against addAsset's read-modify-write,
// so two concurrent adds cannot drop each other's entries.
std::mutex indexLock;

json readIndex(const std::string& folder) {
  auto text = NROReadFile(folder + "/index.json");
  // A missing file or unparsable text gives an empty object. Parsing with exceptions off yields a
  // discarded value, which is not an object either.
  json index = text ? json::parse(*text, nullptr, false) : json::object();
  return index.is_object() ? index : json::object();
}

// The "id" query parameter of an assets-library URL.
std::optional<std::string> assetId(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->scheme() != "assets-library") return std::nullopt;
  auto params = parsed->params();
  auto it = params.find("id");
  // Only the first "id" is used. "?id" with no "=" has no value and counts as no id.
  if (it == params.end() || !(*it).has_value) return std::nullopt;
  return std::string((*it).value);
}

}  // namespace

NROPhotoLibrary NROPhotoLibrary::current() {
  auto container = NROContainer::current();
  return NROPhotoLibrary(container->libraryPath() + "/Photos");
}

NROPhotoLibrary::NROPhotoLibrary(std::string folder) : folder_(std::move(folder)) {}

void NROPhotoLibrary::setAccessRefused(bool value) { refused = value; }
bool NROPhotoLibrary::accessRefused() { return refused; }

NROPhotoLibrary::Lookup NROPhotoLibrary::assetForURL(std::string_view url, NROPhotoAsset* asset,
                                                     std::string* error) const {
  // The refusal is checked before the URL is even parsed; the reason is written only when error is
  // given.
  if (refused) {
    if (error) *error = "User denied access to the photo library";
    return Lookup::Refused;
  }
  auto id = assetId(url);
  if (!id) return Lookup::NotFound;
  json index;
  {
    std::lock_guard lock(indexLock);
    index = readIndex(folder_);
  }
  auto it = index.find(*id);
  if (it == index.end() || !it->is_object()) return Lookup::NotFound;
  std::string file = it->value("file", "");
  // Index entries name files inside the library folder only.
  if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..") return Lookup::NotFound;
  std::error_code ec;
  std::string path = folder_ + "/" + file;
  // symlink_status does not follow a link, so a link planted in the folder is not a regular file
  // and gives NotFound.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return Lookup::NotFound;
  asset->url = std::string(url);
  asset->path = path;
  // A missing filename falls back to the stored file name, a missing ext to "", and a missing date
  // to 0.
  asset->filename = it->value("filename", file);
  asset->extension = it->value("ext", "");
  asset->size = fs::file_size(path, ec);
  asset->dateMilliseconds = it->value("date", 0.0);
  return Lookup::Found;
}

std::optional<std::string> NROPhotoLibrary::addAsset(std::string_view bytes, const std::string& filename) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  std::string ext;
  // "shot.j-pg" gives ext "j_pg". A name with no dot gives an empty ext, so the file is the bare
  // id.
  size_t dot = filename.rfind('.');
  if (dot != std::string::npos) ext = filename.substr(dot + 1);
  for (char& c : ext) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  std::mt19937_64 random{std::random_device{}()};
  char id[40];
  // The id is 16 hex digits, a dash, then 4 hex digits: 21 characters plus the NUL, well within
  // 40.
  std::snprintf(id, sizeof id, "%016llx-%04llx", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random() & 0xffff));
  std::string file = std::string(id) + (ext.empty() ? "" : "." + ext);
  {
    std::ofstream out(folder_ + "/" + file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return std::nullopt;
  }
  double now = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // The lock is held from the read of the index through the rename, so no other add can
  // interleave.
  std::lock_guard lock(indexLock);
  json index = readIndex(folder_);
  index[id] = {{"file", file}, {"filename", filename}, {"ext", ext}, {"date", now}};
  std::string temporary = folder_ + "/index.json.tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << index.dump();
    if (!out) return std::nullopt;
  }
  // The rename replaces the index in one step, so a reader sees either the old index or the new
  // one.
  fs::rename(temporary, folder_ + "/index.json", ec);
  if (ec) return std::nullopt;
  std::string upper = ext;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // With ext "j_pg" the URL ends "asset.J_PG?id=<id>&ext=J_PG". With an empty ext it ends
  // "asset.?id=<id>&ext=".
  return "assets-library://asset/asset." + upper + "?id=" + id + "&ext=" + upper;
}
