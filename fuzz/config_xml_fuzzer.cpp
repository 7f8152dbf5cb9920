// config.xml as the host reads it: the settings pass, then the navigation filter's pass
// and the whitelists it compiles from the bundle's patterns. A bundle may come from
// anywhere, so a malformed file must end in the parser's error report, never in a crash.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/config_parser.h"
#include "host/intent_and_navigation_filter.h"
#include "host/xml_parser.h"
#include "platform/log.h"
#include "platform/url.h"

namespace {

// The host stops on a parse error; here the report is the end of the run.
class ReportingConfigParser : public NROConfigParser {
 public:
  void parseErrorOccurred(long, long) override {}
};

// The parser reads files only; an in-memory file keeps the disk out of the loop.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("config.xml", 0)) {}
  ~MemoryFile() { ::close(fd_); }
  bool write(const uint8_t* data, size_t size) {
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  static const bool quiet = (NROLogSetQuiet(true), true);
  (void)quiet;
  if (!file.write(data, size)) return 0;
  auto parser = NROXMLParser::initWithContentsOfFile(file.path());
  if (!parser) return 0;

  ReportingConfigParser config;
  if (!parser->parse(config)) return 0;
  (void)config.settings();

  auto filter = std::make_shared<NROIntentAndNavigationFilter>();
  if (!parser->parse(*filter)) __builtin_trap();  // the same text parsed once already
  for (const char* url : {"https://example.com/a?b#c", "file:///etc/passwd", "http://127.0.0.1:8080/", "tel:+1234",
                          "velyx://localhost/_app_file_/x"}) {
    if (auto u = NROURL::URLWithString(url)) (void)filter->filterUrl(*u);
  }
  if (config.startPage()) {
    if (auto u = NROURL::URLWithString(*config.startPage())) (void)filter->filterUrl(*u);
  }
  return 0;
}
