// `nerovo package BUNDLE [--out DIR]`: makes the app a Debian package for the machines that
// have Nerovo's own package, "<package>_<version>_all.deb" in DIR (default: the current
// folder). The package holds the bundle under /usr/share/<identifier>/ (read-only, as the
// host treats it), the command /usr/bin/<command> that runs it in the installed nerovo, a
// desktop entry that opens the app's URL schemes, its icons in the hicolor theme (Nerovo's
// default icon when the bundle has none), a copyright file and a changelog, and depends on
// this version of nerovo (see app_package.h for where each value comes from). The archive
// is made by dpkg-deb, run without a shell, with every file owned by root. Runs on the
// calling thread; writes only a temporary folder (removed again) and the package.
#pragma once

#include <optional>
#include <string>
#include <vector>

class NROPackageCommandLine {
 public:
  // 0 when the package was written (its path printed on stdout); 2 for bad arguments or a
  // bundle that lacks or has an invalid identifier, version, maintainer, command name,
  // section, categories or URL scheme (one line on stderr says which and how to fix it);
  // 1 when writing failed or dpkg-deb is missing or failed.
  static int run(const std::vector<std::string>& arguments);
};
