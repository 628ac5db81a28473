#pragma once
// The user's own directories, as the environment and the password database
// name them.
#include <filesystem>
#include <optional>

namespace ov {

// The user's base data directory: XDG_DATA_HOME when it is absolute, else
// ~/.local/share; nullopt when no home directory is known either.
std::optional<std::filesystem::path> data_base_dir();

// The home directory: HOME when set and non-empty, else the password
// database's entry for the real user; empty when neither is known.
std::filesystem::path home_dir();

}  // namespace ov
