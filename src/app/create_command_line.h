// `nerovo create DIR [--id org.example.app] [--name "My App"] [--template blank|showcase]`:
// writes a new app bundle from one of the installed templates (Info.plist, config.xml,
// www/index.html, www/app.js and a README), ready for `nerovo run DIR`. The identifier
// defaults to "org.example." and the folder's name, the display name to the folder's name;
// the app gets a content-server port of its own, derived from its identifier, so that apps
// made this way run side by side. Runs on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class NROCreateCommandLine {
 public:
  // 0 when the bundle was written (its path printed on stdout); 2 for bad arguments, a
  // folder that exists and is not empty, an identifier that is not reverse-DNS, an unknown
  // template or no installed templates (a message on stderr says which); 1 when writing
  // failed.
  static int run(const std::vector<std::string>& arguments);

  // The same, with the folder that holds the templates given (tests).
  static int run(const std::vector<std::string>& arguments, const std::optional<std::string>& templatesDirectory);

  // The content-server port of an app: the same for the same identifier, spread over
  // 10000-29999 (below the range the system hands out for outgoing connections).
  static uint16_t portForIdentifier(std::string_view identifier);
  // Whether the identifier is reverse-DNS: two or more parts of ASCII letters, digits and
  // "-", joined by dots, the first part starting with a letter.
  static bool isReverseDNS(std::string_view identifier);
};
