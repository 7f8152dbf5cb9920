// Property-list files (XML or binary) read into and written from JSON values: dictionaries,
// arrays, strings, integers, reals, booleans and data (the JSON binary kind). Dates come
// back as their seconds since 2001 (a real). Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The file's root value, or nothing when it is missing or not a property list.
std::optional<nlohmann::json> NROReadPlistFile(const std::string& path);
// The root value of property-list text, or nothing when it is not one.
std::optional<nlohmann::json> NROParsePlist(const std::string& data);
// Writes the value as an XML property list: temporary file, fsync, rename, so a crash
// leaves the old or the new file. False (with errno set) on failure.
bool NROWritePlistFileAtomically(const std::string& path, const nlohmann::json& value);
// Writes bytes to a file the same way (temporary file, fsync, rename). Any thread.
bool NROWriteFileAtomically(const std::string& path, const std::string& bytes);
