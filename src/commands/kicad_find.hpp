#pragma once
// Finding the user's KiCad installation from its per-user configuration
// directory (~/.config/kicad/<version>).
#include <filesystem>
#include <optional>
#include <string>

#include "lib/json.hpp"

namespace ov {

struct KicadInfo {
  std::string path;        // always "/usr/bin/kicad" (not tested)
  std::string version;     // name of the chosen version directory, e.g. "9.0"
  std::string config_dir;  // ~/.config/kicad/<version>
  std::string lib_dir;     // ~/Documents/KiCad/<version> (not tested)
  // The two directories as paths, byte for byte (the texts above replace
  // what is not UTF-8): what files are written under.
  std::filesystem::path config_path;
  std::filesystem::path lib_path;
};

// The version directory with the greatest number wins (a name that does not
// read as a number counts as 0; among equals the first listed). Candidates are
// real directories (symbolic links not followed) whose name starts with an
// ASCII digit and holds a ".". nullopt when there is no home directory, no
// readable ~/.config/kicad or no candidate. Never fails.
std::optional<KicadInfo> find_kicad();

// {"path", "version", "config_dir", "lib_dir"} in this order.
void to_json(json& j, const KicadInfo& info);
inline json kicad_info_to_json(const KicadInfo& info) { return json(info); }

}  // namespace ov
