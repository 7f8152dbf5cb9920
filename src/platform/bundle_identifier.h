// The check a bundle identifier passes before it names the app's files and folders (the
// data folder, the preferences file). The identifier comes from the bundle's Info.plist,
// which is not trusted to stay inside the folders it names. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whether the identifier is a reverse-DNS name: one or more parts of ASCII letters,
// digits, "-" and "_", joined by single dots. Such a name is one plain file name.
bool NROIsValidBundleIdentifier(std::string_view identifier);

// Nothing when the identifier is valid or absent (empty: the defaults' own names are used);
// otherwise a message for the person starting the app, with the identifier's printable
// characters.
std::optional<std::string> NROBundleIdentifierProblem(std::string_view identifier);
