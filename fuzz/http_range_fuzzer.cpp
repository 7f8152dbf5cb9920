// Range headers against files of several sizes, straight into the response builder. A
// satisfiable range must lie inside the file and say so in Content-Range; anything else
// is the whole file or 416.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/http/http_message.h"
#include "platform/log.h"

namespace {

struct Files {
  std::string folder;
  std::vector<std::pair<std::string, uint64_t>> files;  // path, size
  Files() {
    NROLogSetQuiet(true);
    folder = std::filesystem::temp_directory_path() / ("nerovo-range-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{20}, uint64_t{1} << 40}) {
      std::string path = folder + "/f" + std::to_string(size);
      std::ofstream{path};
      std::filesystem::resize_file(path, size);  // sparse: no disk for the large one
      files.emplace_back(path, size);
    }
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Files files;
  NROHTTPRequest request;
  request.method = "GET";
  request.headers.emplace_back("Range", std::string(reinterpret_cast<const char*>(data), size));
  for (const auto& [path, fileSize] : files.files) {
    auto response = NROHTTPResponse::fileForRange(path, request);
    if (!response) __builtin_trap();
    switch (response->status) {
      case 200:
        if (response->fileOffset != 0 || response->fileLength != fileSize) __builtin_trap();
        break;
      case 206: {
        if (response->fileLength == 0 || response->fileOffset >= fileSize ||
            response->fileLength > fileSize - response->fileOffset)
          __builtin_trap();
        std::string expected = "bytes " + std::to_string(response->fileOffset) + "-" +
                               std::to_string(response->fileOffset + response->fileLength - 1) + "/" +
                               std::to_string(fileSize);
        bool found = false;
        for (const auto& [name, value] : response->headers) found |= name == "Content-Range" && value == expected;
        if (!found) __builtin_trap();
        break;
      }
      case 416:
        break;
      default:
        __builtin_trap();
    }
  }
  return 0;
}
