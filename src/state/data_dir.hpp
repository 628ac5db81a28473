#pragma once
#include <filesystem>

namespace ov {

// The application data directory: "orvanta-parts" under XDG_DATA_HOME (when
// absolute), else under ~/.local/share, else under the current directory.
// Created (with its parents) on every call; creation errors are ignored.
// Folders it makes in another user's folder are given to that user (as root).
std::filesystem::path app_data_dir();

}  // namespace ov
