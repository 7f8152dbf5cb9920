/*
 * Turns the arguments of `nerovo create` into a new bundle. parse reads the options, and baseName
 * and defaultIdentifier fill in a name or identifier left out. run then checks the target folder,
 * the identifier and the template before it creates anything. Only after that does it copy the
 * template tree file by file, replacing @NERO_NAME@, @NERO_ID@ and @NERO_PORT@ in each file, with
 * the port taken from portForIdentifier. A refusal returns 2 with a message on stderr, and a
 * failure to read or write returns 1.
 */
#include "app/create_command_line.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/ascii.h"
#include "platform/install_location.h"
#include "platform/read_file.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: nerovo create DIR [--id org.example.app] [--name \"My App\"] [--template blank|showcase]\n";

struct Options {
  std::string directory;
  std::optional<std::string> identifier;
  std::optional<std::string> name;
  std::string templateName = "blank";
};

std::optional<Options> parse(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A flag given as the last argument has no value, so it falls through to the refusal below:
    // ["new", "--id"] gives nullopt.
    bool hasValue = i + 1 < args.size();
    if (a == "--id" && hasValue) {
      o.identifier = args[++i];
    } else if (a == "--name" && hasValue) {
      o.name = args[++i];
    } else if (a == "--template" && hasValue) {
      o.templateName = args[++i];
    } else if (!a.empty() && a[0] != '-' && o.directory.empty()) {
      o.directory = a;
    } else {
      return std::nullopt;
    }
  }
  if (o.directory.empty()) return std::nullopt;
  return o;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains the
  // placeholder is not scanned again and the loop always ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The folder's name without ".app": "Notes.app" -> "Notes".
std::string baseName(const fs::path& directory) {
  std::string name = directory.lexically_normal().filename().string();
  // A trailing slash leaves the filename empty, so "Notes.app/" falls back to its parent part
  // "Notes.app". For a root path both are empty, and run then uses "App".
  if (name.empty()) name = directory.lexically_normal().parent_path().filename().string();
  if (name.ends_with(".app")) name.resize(name.size() - 4);
  return name;
}

// "org.example." and the folder's name in lower-case letters and digits.
std::string defaultIdentifier(const std::string& name) {
  std::string part;
  for (char c : name) {
    // Every byte other than an ASCII letter or digit is dropped, spaces and punctuation included:
    // "My Notes" becomes "mynotes".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) part.push_back(c);
    if (c >= 'A' && c <= 'Z') part.push_back(static_cast<char>(c - 'A' + 'a'));
  }
  // The "app" prefix keeps the last part non-empty, since "org.example." fails isReverseDNS, and
  // makes it start with a letter: "2048" gives "org.example.app2048".
  if (part.empty() || !(part[0] >= 'a' && part[0] <= 'z')) part = "app" + part;
  return "org.example." + part;
}

}  // namespace

uint16_t NROCreateCommandLine::portForIdentifier(std::string_view identifier) {
  // FNV-1a: stable across builds and machines, unlike std::hash.
  uint32_t hash = 2166136261u;
  for (unsigned char c : identifier) {
    hash ^= c;
    hash *= 16777619u;
  }
  // hash % 20000 lies in 0 to 19999, so the port lies in 10000 to 29999. The multiplication above
  // wraps modulo 2^32, as unsigned arithmetic does.
  return static_cast<uint16_t>(10000 + hash % 20000);
}

bool NROCreateCommandLine::isReverseDNS(std::string_view identifier) {
  size_t parts = 0;
  size_t start = 0;
  // start may equal the size after a trailing dot, so the empty last part is still examined and
  // refused: "org.example." fails here.
  while (start <= identifier.size()) {
    size_t dot = identifier.find('.', start);
    std::string_view part = identifier.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // An empty part also catches an empty identifier, a leading dot and a doubled dot, as in
    // "org..example" or "../../x.y".
    if (part.empty()) return false;
    for (char c : part) {
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && !(c >= '0' && c <= '9') && c != '-') return false;
    }
    // Only the first part must start with a letter; later parts may start with a digit or "-".
    if (parts == 0 && !((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= 'A' && part[0] <= 'Z'))) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts >= 2;
}

int NROCreateCommandLine::run(const std::vector<std::string>& arguments) {
  const auto& share = NROInstallLocation::shareDirectory();
  // With no share folder, nullopt is passed on, and the other overload reports the missing
  // templates only after the arguments, folder and identifier have passed.
  return run(arguments, share ? std::optional<std::string>(*share + "/templates") : std::nullopt);
}

int NROCreateCommandLine::run(const std::vector<std::string>& arguments,
                              const std::optional<std::string>& templatesDirectory) {
  auto options = parse(arguments);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  fs::path directory = options->directory;
  std::error_code ec;
  // An existing empty folder is accepted; any other existing entry is refused before anything is
  // written.
  if (fs::exists(directory, ec)) {
    if (!fs::is_directory(directory, ec)) {
      std::fprintf(stderr, "nerovo create: %s exists and is not a folder\n", options->directory.c_str());
      return 2;
    }
    if (!fs::is_empty(directory, ec)) {
      std::fprintf(stderr, "nerovo create: the folder %s is not empty; give a new or empty folder\n",
                   options->directory.c_str());
      return 2;
    }
  }
  // value_or builds the folder name even when --name is given. An empty result, from --name '' or
  // a root path, becomes "App".
  std::string name = options->name.value_or(baseName(directory));
  if (name.empty()) name = "App";
  std::string identifier = options->identifier.value_or(defaultIdentifier(name));
  // defaultIdentifier always yields an identifier that passes, so this check refuses only one
  // given with --id, such as "1org.example".
  if (!isReverseDNS(identifier)) {
    std::fprintf(stderr,
                 "nerovo create: the identifier \"%s\" is not reverse-DNS: give two or more parts of letters, digits "
                 "and \"-\" joined by dots, like org.example.app\n",
                 identifier.c_str());
    return 2;
  }
  if (!templatesDirectory) {
    std::fprintf(stderr, "nerovo create: the templates were not found (is nerovo installed with its share folder?)\n");
    return 2;
  }
  fs::path source = fs::path(*templatesDirectory) / options->templateName;
  // The name must be one plain entry of the templates folder. A slash or a leading dot, as in
  // "../templates/blank" or "..", is refused before the folder is looked at.
  if (options->templateName.find('/') != std::string::npos || options->templateName.starts_with(".") ||
      !fs::is_directory(source, ec)) {
    std::fprintf(stderr, "nerovo create: there is no template \"%s\" (blank, showcase)\n",
                 options->templateName.c_str());
    return 2;
  }

  std::string port = std::to_string(portForIdentifier(identifier));
  // Nothing is created until every check above has passed, so a refused run leaves no folder
  // behind.
  fs::create_directories(directory, ec);
  // The loop stops at the first error the iterator leaves in ec, and the check after the loop
  // reports it with status 1.
  for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path relative = it->path().lexically_relative(source);
    fs::path target = directory / relative;
    if (it->is_directory()) {
      fs::create_directories(target, ec);
      continue;
    }
    auto text = NROReadFile(it->path().string());
    if (!text) {
      std::fprintf(stderr, "nerovo create: cannot read the template file %s\n", it->path().c_str());
      return 1;
    }
    std::string extension = it->path().extension().string();
    // Only the name is escaped, and only in these markup files: "Notes & <Co>" becomes "Notes
    // &amp; &lt;Co&gt;" in config.xml but stays as given in README.md. The identifier holds only
    // letters, digits, "-" and dots, and the port only digits.
    bool markup = extension == ".xml" || extension == ".plist" || extension == ".html";
    replaceAll(*text, "@NERO_NAME@", markup ? NROEscapeMarkup(name) : name);
    replaceAll(*text, "@NERO_ID@", identifier);
    replaceAll(*text, "@NERO_PORT@", port);
    fs::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary);
    out << *text;
    // Closing first means a failure while flushing the last bytes also shows in the stream state
    // checked next.
    out.close();
    if (!out) {
      std::fprintf(stderr, "nerovo create: cannot write %s\n", target.c_str());
      return 1;
    }
  }
  if (ec) {
    std::fprintf(stderr, "nerovo create: %s: %s\n", options->directory.c_str(), ec.message().c_str());
    return 1;
  }
  std::printf("Created %s (%s, %s) from the %s template. Run it with: nerovo run %s\n", options->directory.c_str(),
              name.c_str(), identifier.c_str(), options->templateName.c_str(), options->directory.c_str());
  return 0;
}
