// Reading a whole file into memory, for the bundle's own files (plists, config.xml, scripts,
// assets). Callers choose the path; this decides only what counts as a readable file.
#pragma once

#include <optional>
#include <string>

// The bytes of a regular file, unchanged (binary-safe). Anything else (a directory, a FIFO,
// a device, a socket) is refused without being read, so a planted FIFO cannot block the
// caller and a device cannot feed it without end. On failure `error`, when given, says why
// in the words of the system ("No such file or directory", "not a regular file").
std::optional<std::string> NROReadFile(const std::string& path, std::string* error = nullptr);
