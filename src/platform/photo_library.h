// The photo library: a folder of the container (Library/Photos/, created on first use)
// with an index from asset id to file. Assets are named by "assets-library:" URLs
// (assets-library://asset/asset.JPG?id=<id>&ext=JPG); a URL is looked up in the index by
// its id, never joined to a path, so no URL can name a file outside the library.
//
// Access can be refused as a whole (the state a desktop has when the user keeps the
// library private; the headless backend and tests set it). Any thread: the index file is
// read anew on each lookup and written atomically under a process-wide lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct NROPhotoAsset {
  std::string url;       // the asset's own URL
  std::string path;      // the file holding its bytes
  std::string filename;  // the name it was added under
  std::string extension;
  uint64_t size = 0;
  double dateMilliseconds = 0;  // when it was added, since 1970 UTC
};

class NROPhotoLibrary {
 public:
  enum class Lookup { Found, NotFound, Refused };

  // The library of the current container.
  static NROPhotoLibrary current();
  explicit NROPhotoLibrary(std::string folder);

  // Finds the asset of the URL; Refused (with a reason) when access is refused.
  Lookup assetForURL(std::string_view url, NROPhotoAsset* asset, std::string* error = nullptr) const;
  // Stores the bytes as a new asset and answers its URL; nothing when it cannot be stored.
  std::optional<std::string> addAsset(std::string_view bytes, const std::string& filename);

  // Process-wide: whether every lookup is refused.
  static void setAccessRefused(bool refused);
  static bool accessRefused();

  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};
