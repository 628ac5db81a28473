#pragma once
#include <filesystem>
#include <optional>

namespace ov {

// The application data directory: "orvanta-parts" under XDG_DATA_HOME (when
// absolute), else under ~/.local/share, else under the current directory.
// Created (with its parents) on every call; creation errors are ignored.
std::filesystem::path app_data_dir();

// The user's base data directory: XDG_DATA_HOME when it is absolute, else
// ~/.local/share; nullopt when no home directory is known either.
std::optional<std::filesystem::path> data_base_dir();

// The home directory: HOME when set and non-empty, else the password
// database's entry for the real user; empty when neither is known.
std::filesystem::path home_dir();

}  // namespace ov
