// The MIME types registered for file-name extensions, from the shared MIME database
// (GIO content types). Any thread.
#pragma once

#include <string>
#include <string_view>

class NROMimeType {
 public:
  // The preferred MIME type registered for the extension (without its dot, compared as the
  // database does); "" when none is registered or the extension is empty.
  static std::string registeredTypeForExtension(std::string_view extension);
};
