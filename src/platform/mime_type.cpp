#include "platform/mime_type.h"

#include <gio/gio.h>

#include "platform/glib_ptr.h"

std::string NROMimeType::registeredTypeForExtension(std::string_view extension) {
  // A separator or NUL would make the guess about another name than "<something>.<ext>".
  if (extension.empty() || extension.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return {};
  std::string name = "file.";
  name.append(extension);
  gboolean uncertain = FALSE;
  NROGCharPtr type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
  if (!type) return {};
  NROGCharPtr mime(g_content_type_get_mime_type(type.get()));
  if (!mime) return {};
  std::string result = mime.get();
  // The database answers this for every name it has no pattern for.
  if (result == "application/octet-stream") return {};
  return result;
}
