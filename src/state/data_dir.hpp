#pragma once
#include <filesystem>

namespace ov {

// The application data directory: "orvanta-parts" under XDG_DATA_HOME (when
// absolute), else under ~/.local/share, else under the current directory.
// Created (with its parents) on every call; creation errors are ignored.
std::filesystem::path app_data_dir();

// The home directory: HOME when set and non-empty, else the password
// database's entry for the real user; empty when neither is known.
std::filesystem::path home_dir();

}  // namespace ov
