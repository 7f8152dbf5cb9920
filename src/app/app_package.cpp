#include "app/app_package.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "bridge/preferences.h"
#include "host/xml_parser.h"
#include "platform/ascii.h"
#include "platform/bundle.h"
#include "platform/bundle_icons.h"
#include "platform/bundle_identifier.h"

namespace fs = std::filesystem;

namespace {

// The parts of config.xml a package needs: the widget's own <name>, <description>,
// <author> and <license>, and the preferences (read as the host reads them: names without
// case, the last one wins, one without a value removes it).
class PackageConfigReader : public NROXMLParserDelegate {
 public:
  // depth_ counts open elements, so the widget's own children sit at depth 2, while a preference
  // is taken at any depth. A preference without a name is ignored. Keys are lowercased, so "Foo"
  // and "foo" are one setting and the later element overwrites the earlier one.
  void didStartElement(const std::string& name, const Attributes& attributes) override {
    ++depth_;
    if (name == "preference") {
      auto key = attributes.find("name");
      if (key == attributes.end()) return;
      auto value = attributes.find("value");
      if (value == attributes.end()) {
        settings_.erase(NROLowercase(key->second));
      } else {
        settings_[NROLowercase(key->second)] = value->second;
      }
      return;
    }
    // While a text is being captured, foundCharacters appends everything, so the text of elements
    // nested inside it joins the captured text.
    if (depth_ != 2 || text_) return;
    if (name == "name" || name == "description" || name == "author" || name == "license") {
      // A repeated element at depth 2 starts its text over, so the last one wins.
      text_ = &elements_[name];
      text_->clear();
      textDepth_ = depth_;
      if (name == "author") {
        auto email = attributes.find("email");
        // Only the last <author>'s email is kept, and an author without one clears it.
        authorEmail_ = email == attributes.end() ? std::nullopt : std::optional<std::string>(email->second);
      }
    }
  }
  void didEndElement(const std::string& /*name*/) override {
    // Only the end at the captured element's own depth stops the capture; the ends of nested
    // elements leave it running.
    if (text_ && depth_ == textDepth_) text_ = nullptr;
    --depth_;
  }
  void foundCharacters(const std::string& text) override {
    if (text_) *text_ += text;
  }
  // This "line L col C" text is what read quotes in its not-well-formed message.
  void parseErrorOccurred(long line, long column) override { error_ = fmt::format("line {} col {}", line, column); }

  NROPreferences preferences() const {
    NROPreferences preferences;
    // setNerovoSetting takes the value first and the key second.
    for (const auto& [key, value] : settings_) preferences.setNerovoSetting(value, key);
    return preferences;
  }
  // The element's text with its white space runs made single spaces, or nothing.
  std::optional<std::string> element(const std::string& name) const {
    auto found = elements_.find(name);
    if (found == elements_.end()) return std::nullopt;
    // A space is only added after a non-space, so leading white space is dropped and each run
    // becomes one space; the trailing one goes at the end. For example, "  Jane\n  Doe " becomes
    // "Jane Doe".
    std::string collapsed;
    for (char c : found->second) {
      bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
      if (space) {
        if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
      } else {
        collapsed += c;
      }
    }
    if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    return collapsed;
  }
  const std::optional<std::string>& authorEmail() const { return authorEmail_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  int depth_ = 0;
  int textDepth_ = 0;
  std::string* text_ = nullptr;
  std::map<std::string, std::string> elements_;
  std::map<std::string, std::string> settings_;
  std::optional<std::string> authorEmail_;
  std::optional<std::string> error_;
};

// Texts from the bundle go into messages; control characters must not reach the terminal.
std::string shown(const std::string& text) {
  std::string out;
  // Bytes below 0x20 and DEL become '?', and bytes from 0x80 up pass unchanged.
  for (char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  return out;
}

// ASCII letters and digits only, whatever the locale.
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// An empty text passes, so callers test emptiness or the first character themselves.
bool allOf(const std::string& text, const char* extra) {
  return std::all_of(text.begin(), text.end(), [extra](char c) {
    return isAlnum(c) || (c != '\0' && std::string_view(extra).find(c) != std::string_view::npos);
  });
}

// A preference's text, or nothing when it is absent or empty.
std::optional<std::string> textSetting(const NROPreferences& preferences, std::string_view key) {
  auto value = preferences.nerovoSettingForKey(key);
  // A preference that is not a string counts as absent.
  if (!value || !value->is_string() || value->get<std::string>().empty()) return std::nullopt;
  return value->get<std::string>();
}

// Words wrapped to lines of at most the width, for Debian's folded fields.
std::vector<std::string> wrapped(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  // Words are split on single spaces, and the empty words left by runs of spaces are skipped. A
  // word longer than the width stays whole on a line of its own.
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    // A line breaks when the space plus the next word would pass the width. For example, at width
    // 72, a 70-character line and a 2-character word make 73, so the word starts a new line.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string folded(const std::string& text) {
  std::string out;
  // Each line gets a leading space, and a line that is only "." is written as "..", so no folded
  // line is a lone dot. An empty text gives an empty string.
  for (const auto& line : wrapped(text, 72)) out += " " + (line == "." ? std::string("..") : line) + "\n";
  return out;
}

// A value of a desktop entry's string key.
std::string desktopEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  // Only a leading space is escaped, as \s, and later spaces stay literal. For example, " Notes"
  // becomes "\sNotes".
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

}  // namespace

// The upstream part is everything before the first dash. A later dash fails the revision's allOf,
// because "-" is not in its extra set. So "1.2.0" and "1.2-3" pass, while "1.2-", "1-2-3" and "v1"
// fail.
bool NROAppPackage::isDebianVersion(const std::string& version) {
  if (version.empty() || !(version[0] >= '0' && version[0] <= '9')) return false;
  size_t dash = version.find('-');
  std::string upstream = version.substr(0, dash);
  if (!allOf(upstream, ".+~")) return false;
  if (dash == std::string::npos) return true;
  std::string revision = version.substr(dash + 1);
  return !revision.empty() && allOf(revision, ".+~");
}

std::variant<NROAppPackage, std::string> NROAppPackage::read(const std::string& bundlePath) {
  std::error_code ec;
  if (!fs::is_directory(bundlePath, ec)) return fmt::format("{} is not a bundle folder", shown(bundlePath));
  if (!fs::is_regular_file(fs::path(bundlePath) / "Info.plist", ec))
    return fmt::format("{} has no Info.plist: a bundle holds Info.plist, config.xml and www/ (nerovo create makes one)",
                       shown(bundlePath));
  auto bundle = NROBundle::open(bundlePath);
  if (!bundle) return fmt::format("{} is not a bundle folder", shown(bundlePath));

  NROAppPackage p;
  p.bundlePath_ = bundlePath;
  p.identifier_ = bundle->bundleIdentifier();
  // An empty identifier is tested first so it gets its own message before the stricter format
  // checks.
  if (p.identifier_.empty())
    return "Info.plist has no CFBundleIdentifier: add one in reverse-DNS form, like "
           "<key>CFBundleIdentifier</key><string>org.example.notes</string>";
  // Besides both validators, the identifier must contain a dot and start with an ASCII letter or
  // digit.
  if (!NROIsValidBundleIdentifier(p.identifier_) || p.identifier_.find('.') == std::string::npos ||
      !g_application_id_is_valid(p.identifier_.c_str()) || !isAlnum(p.identifier_[0]))
    return fmt::format(
        "the CFBundleIdentifier \"{}\" in Info.plist is not reverse-DNS: give two or more parts of letters, digits, "
        "\"-\" and \"_\" joined by dots, each starting with a letter, like org.example.notes",
        shown(p.identifier_));
  // For example, "org.Example.my_notes" becomes the package name "org.example.my-notes".
  p.packageName_ = NROLowercase(p.identifier_);
  std::replace(p.packageName_.begin(), p.packageName_.end(), '_', '-');

  // versionKey records which key supplied the version, so the error message names it.
  std::string versionKey = "CFBundleShortVersionString";
  p.version_ = bundle->infoString(versionKey);
  if (p.version_.empty()) {
    versionKey = "CFBundleVersion";
    p.version_ = bundle->infoString(versionKey);
  }
  if (p.version_.empty())
    return "Info.plist has no version: add CFBundleShortVersionString, like "
           "<key>CFBundleShortVersionString</key><string>1.0.0</string>";
  if (!isDebianVersion(p.version_))
    return fmt::format(
        "the version \"{}\" ({} in Info.plist) is not a Debian version: start with a digit and use letters, digits, "
        "\".\", \"+\" and \"~\" (a \"-\" only before a revision), like 1.2.0",
        shown(p.version_), versionKey);

  std::string configPath = bundlePath + "/config.xml";
  auto parser = NROXMLParser::initWithContentsOfFile(configPath);
  if (!parser) return fmt::format("{} has no config.xml (nerovo create makes one)", shown(bundlePath));
  PackageConfigReader config;
  if (!parser->parse(config))
    return fmt::format("config.xml is not well-formed XML ({}): fix it, then package again", *config.error());
  NROPreferences preferences = config.preferences();

  auto author = config.element("author");
  auto email = config.authorEmail();
  // Both the author's text and its email attribute are needed to build the Maintainer field.
  if (!author || !email)
    return "config.xml names no maintainer: add <author email=\"you@example.org\">Your Name</author> inside <widget>";
  // The maintainer is written as "Name <email>", so "<", ">" and "," in the name are refused.
  if (author->empty() || author->find_first_of("<>,") != std::string::npos)
    return fmt::format(
        "the <author> in config.xml has no usable name (\"{}\"): write the maintainer's name between the tags, "
        "without \"<\", \">\" or \",\"",
        shown(*author));
  size_t at = email->find('@');
  if (at == std::string::npos || at == 0 || email->find('@', at + 1) != std::string::npos ||
      email->find('.', at) == std::string::npos || email->back() == '.' ||
      email->find_first_of(" <>,\t\r\n") != std::string::npos)
    return fmt::format(
        "the <author> email \"{}\" in config.xml is not an e-mail address: give the maintainer's, like "
        "you@example.org",
        shown(*email));
  p.author_ = *author;
  p.maintainer_ = *author + " <" + *email + ">";

  p.license_ = config.element("license").value_or("");

  // The default command name is the identifier's last dot part, lowercased: "org.example.Notes"
  // gives "notes". A set NerovoCommandName replaces it, and either is then checked.
  p.commandName_ = NROLowercase(p.identifier_.substr(p.identifier_.rfind('.') + 1));
  if (auto named = textSetting(preferences, "NerovoCommandName")) p.commandName_ = *named;
  if (p.commandName_.size() > 64 || !isAlnum(p.commandName_[0]) || !allOf(p.commandName_, "._+-"))
    return fmt::format(
        "the command name \"{}\" cannot name a file in /usr/bin: set the preference NerovoCommandName in config.xml "
        "to letters, digits, \".\", \"_\", \"+\" and \"-\", starting with a letter or digit",
        shown(p.commandName_));

  // The section defaults to misc and must already be lowercase: "Utils" is refused, "utils"
  // passes.
  p.section_ = textSetting(preferences, "NerovoPackageSection").value_or("misc");
  if (!isAlnum(p.section_[0]) || !allOf(p.section_, "/+.-") || p.section_ != NROLowercase(p.section_))
    return fmt::format(
        "the preference NerovoPackageSection \"{}\" in config.xml is not a Debian section: use one like utils, web "
        "or misc",
        shown(p.section_));
  p.categories_ = textSetting(preferences, "NerovoDesktopCategories").value_or("Utility;");
  // A missing final ';' is added before the checks, so "Utility;Network" becomes
  // "Utility;Network;". An empty category (";;") or a leading ';' is refused.
  if (p.categories_.back() != ';') p.categories_ += ';';
  if (p.categories_.find(";;") != std::string::npos || p.categories_.front() == ';' || !allOf(p.categories_, ";-"))
    return fmt::format(
        "the preference NerovoDesktopCategories \"{}\" in config.xml is not a list of desktop categories: use names "
        "joined by \";\", like Utility;Network;",
        shown(p.categories_));

  // The display name falls back from CFBundleDisplayName to config.xml's <name>, then to the
  // command name.
  p.displayName_ = bundle->infoString("CFBundleDisplayName");
  if (p.displayName_.empty()) p.displayName_ = config.element("name").value_or("");
  if (p.displayName_.empty()) p.displayName_ = p.commandName_;
  // The name also goes into one-line fields (the changelog's entry, the desktop entry).
  for (char& c : p.displayName_)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';

  std::string description = config.element("description").value_or("");
  if (description.empty()) {
    p.synopsis_ = p.displayName_ + ", an app that runs in Nerovo";
    p.longDescription_ = p.displayName_ + " is a web application shown by Nerovo, a host for hybrid applications.";
  } else {
    // The first sentence is the synopsis, without its full stop; the whole text follows.
    size_t stop = description.find(". ");
    // The first ". " ends the first sentence; a description without one is all one sentence.
    std::string first = stop == std::string::npos ? description : description.substr(0, stop);
    if (!first.empty() && first.back() == '.') first.pop_back();
    // A synopsis over 79 characters is cut at the last space at or before position 76, or hard at
    // 76 when there is none, and "..." is added, so it never passes 79.
    if (first.size() > 79) {
      size_t cut = first.rfind(' ', 76);
      first = first.substr(0, cut == std::string::npos || cut == 0 ? 76 : cut) + "...";
    }
    p.synopsis_ = first;
    p.longDescription_ = description;
  }

  // Schemes are lowercased and kept once each, in order of first appearance. Malformed type
  // entries are skipped, but any single bad scheme entry fails the whole read.
  if (auto types = bundle->objectForInfoDictionaryKey("CFBundleURLTypes"); types && types->is_array()) {
    for (const auto& type : *types) {
      if (!type.is_object() || !type.contains("CFBundleURLSchemes") || !type["CFBundleURLSchemes"].is_array()) continue;
      for (const auto& entry : type["CFBundleURLSchemes"]) {
        std::string scheme = entry.is_string() ? NROLowercase(entry.get<std::string>()) : std::string();
        if (scheme.empty() || !(scheme[0] >= 'a' && scheme[0] <= 'z') || !allOf(scheme, "+.-"))
          return fmt::format(
              "the URL scheme \"{}\" in Info.plist (CFBundleURLTypes, CFBundleURLSchemes) is not a scheme: use a "
              "letter followed by letters, digits, \"+\", \"-\" or \".\", like notes",
              shown(entry.is_string() ? entry.get<std::string>() : entry.dump()));
        if (std::find(p.schemes_.begin(), p.schemes_.end(), scheme) == p.schemes_.end()) p.schemes_.push_back(scheme);
      }
    }
  }
  p.iconFiles_ = NROBundleIcons::files(*bundle);
  return p;
}

std::string NROAppPackage::controlText(const std::string& nerovoVersion, unsigned long installedSizeKiB) const {
  // The caller supplies the installed size in KiB and the minimum nerovo version for Depends.
  return fmt::format(
      "Package: {}\nVersion: {}\nArchitecture: all\nMaintainer: {}\nInstalled-Size: {}\nDepends: nerovo (>= {})\n"
      "Section: {}\nPriority: optional\nDescription: {}\n{}",
      packageName_, version_, maintainer_, installedSizeKiB, nerovoVersion, section_, synopsis_,
      folded(longDescription_));
}

std::string NROAppPackage::launcherText() const {
  // "$@" passes the launcher's arguments on to nerovo run.
  return fmt::format("#!/bin/sh\n# Starts {} in the installed nerovo.\nexec /usr/bin/nerovo run {} \"$@\"\n",
                     packageName_, installedBundlePath());
}

std::string NROAppPackage::desktopEntryText() const {
  // The identifier serves as both the icon name and StartupWMClass; the command name takes %u for
  // a URL.
  std::string text = fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.4\nName={}\nComment={}\nIcon={}\nExec={} %u\nTerminal=false\n"
      "StartupWMClass={}\nCategories={}\n",
      desktopEscaped(displayName_), desktopEscaped(synopsis_), identifier_, commandName_, identifier_, categories_);
  // The MimeType line appears only with schemes, each written as x-scheme-handler/<scheme>;.
  if (!schemes_.empty()) {
    text += "MimeType=";
    for (const auto& scheme : schemes_) text += "x-scheme-handler/" + scheme + ";";
    text += "\n";
  }
  return text;
}

std::string NROAppPackage::changelogFileName() const {
  // Debian names a native package's changelog (a version without revision) changelog.gz.
  return version_.find('-') == std::string::npos ? "changelog.gz" : "changelog.Debian.gz";
}

std::string NROAppPackage::copyrightText(int year) const {
  // With no <license>, a fixed note takes its place, folded like the licence text.
  std::string license = license_.empty() ? "The author named no licence in config.xml (<license>)." : license_;
  return fmt::format(
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: {}\n"
      "Upstream-Contact: {}\n\nFiles: *\nCopyright: {} {}\nLicense: other\n{}",
      packageName_, maintainer_, year, author_, folded(license));
}

std::string NROAppPackage::changelogText(const std::string& date) const {
  // The date is inserted exactly as given, after two spaces following the maintainer.
  return fmt::format(
      "{} ({}) unstable; urgency=medium\n\n  * Version {} of {}, packaged by nerovo package.\n\n -- {}  {}\n",
      packageName_, version_, version_, displayName_, maintainer_, date);
}
