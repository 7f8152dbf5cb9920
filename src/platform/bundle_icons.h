// The app's icon files, as its Info.plist names them: "CFBundleIcons" ->
// "CFBundlePrimaryIcon" -> "CFBundleIconFiles", a top-level "CFBundleIconFiles", and the
// single "CFBundleIconFile", in that order. A name is a path inside the bundle; a name
// without ".png" also stands for "<name>.png", "<name>@2x.png" and "<name>@3x.png", the
// scaled variants bundles keep beside the plain one. The names come from the bundle and
// are not trusted: one that leads outside the bundle folder (through ".." or a link) is
// left out. Any thread; reads the file system, no state.
#pragma once

#include <string>
#include <vector>

class NROBundle;

class NROBundleIcons {
 public:
  // One name the Info.plist gives and the paths inside the bundle it stands for.
  struct Named {
    std::string name;
    std::vector<std::string> candidates;
  };
  // Each non-empty name, once, in the order above; nothing is looked up on disk.
  static std::vector<Named> names(const NROBundle& bundle);

  // The real paths of the existing regular files named, in the order above, each once;
  // empty when the bundle names none or none exists.
  static std::vector<std::string> files(const NROBundle& bundle);
};
