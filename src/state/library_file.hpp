#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace ov {

// The error text for a library key that cannot name a file (a "/", "\",
// "..", a NUL or another control character), naming the key as a JSON
// string; nullopt for a usable key.
std::optional<std::string> library_key_error(const std::string& key);

// The library file of a key: the data directory joined with key + ".sqlite3".
// The key must have passed library_key_error.
std::filesystem::path library_file_path(const std::string& key);

}  // namespace ov
