// What `nerovo package` makes of a bundle: the Debian package's name, version, maintainer
// and description, the command that starts the app, its desktop entry and the URL schemes
// it handles, all read from Info.plist and config.xml and checked against the rules of
// Debian and of desktop entries before anything is written. The texts of the package's
// files (control, launcher, desktop entry, copyright, changelog) are made here; laying
// them out and building the archive is the command line's part.
//
// Where each value comes from:
//   package     CFBundleIdentifier, lower-cased, "_" as "-"
//   version     CFBundleShortVersionString, else CFBundleVersion
//   maintainer  config.xml <author email="...">Name</author>
//   description config.xml <description> (first line: the synopsis), else a line made from
//               the app's name
//   name        CFBundleDisplayName, else config.xml <name>, else the command's name
//   command     the preference NerovoCommandName, else the identifier's last part
//   section     the preference NerovoPackageSection (default "misc")
//   categories  the preference NerovoDesktopCategories (default "Utility;")
//   schemes     every CFBundleURLSchemes entry of Info.plist's CFBundleURLTypes
//
// Any thread; the value is immutable once read.
#pragma once

#include <string>
#include <variant>
#include <vector>

class NROAppPackage {
 public:
  // The package of the bundle folder, or a one-line message saying what is missing or
  // invalid and how to fix it (the folder, Info.plist or config.xml).
  static std::variant<NROAppPackage, std::string> read(const std::string& bundlePath);

  const std::string& bundlePath() const { return bundlePath_; }
  const std::string& identifier() const { return identifier_; }
  const std::string& packageName() const { return packageName_; }
  const std::string& version() const { return version_; }
  const std::string& maintainer() const { return maintainer_; }
  const std::string& displayName() const { return displayName_; }
  const std::string& commandName() const { return commandName_; }
  const std::vector<std::string>& schemes() const { return schemes_; }
  // The real paths of the bundle's icon files (not yet checked to be PNG images).
  const std::vector<std::string>& iconFiles() const { return iconFiles_; }

  // The folder the bundle is installed in, "/usr/share/<identifier>".
  std::string installedBundlePath() const { return "/usr/share/" + identifier_; }

  // DEBIAN/control, depending on the given version of nerovo.
  std::string controlText(const std::string& nerovoVersion, unsigned long installedSizeKiB) const;
  // /usr/bin/<command>: a shell script that runs the installed bundle with its arguments.
  std::string launcherText() const;
  // /usr/share/applications/<identifier>.desktop.
  std::string desktopEntryText() const;
  // The copyright file, the author's notice dated with the year given.
  std::string copyrightText(int year) const;
  // "changelog.gz" for a native version (no revision), else "changelog.Debian.gz".
  std::string changelogFileName() const;
  // The changelog of the one version, dated with the RFC 5322 date given.
  std::string changelogText(const std::string& date) const;

  // Whether the text is a Debian version this command accepts: an upstream version that
  // starts with a digit, of letters, digits, ".", "+" and "~", with at most one "-" that
  // starts a revision of the same characters (no epoch, which a file name cannot carry).
  static bool isDebianVersion(const std::string& version);

 private:
  NROAppPackage() = default;
  std::string bundlePath_;
  std::string identifier_;
  std::string packageName_;
  std::string version_;
  std::string maintainer_;
  std::string author_;
  std::string displayName_;
  std::string synopsis_;
  std::string longDescription_;
  std::string license_;
  std::string commandName_;
  std::string section_;
  std::string categories_;
  std::vector<std::string> schemes_;
  std::vector<std::string> iconFiles_;
};
