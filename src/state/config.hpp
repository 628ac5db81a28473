#pragma once
// The user configuration record kept in "config.json".
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace ov {

struct InstalledDb {
  std::optional<std::string> version;
  std::optional<std::string> updated_at;
  std::optional<std::string> schema_version;
  std::optional<std::string> min_client_version;
};

struct AppConfig {
  std::optional<std::string> kicad_path;
  std::optional<std::string> kicad_version;
  std::vector<std::string> installed_libraries;
  std::vector<std::string> recent_projects;
  bool auto_update_app = false;
  bool auto_update_db = false;
  std::map<std::string, std::string> library_versions;
  std::map<std::string, InstalledDb> installed_db;
  bool import_link_mouser = true;
  bool import_link_digikey = true;
  bool import_field_lcsc = true;
};

// The JSON form answered by "get_app_config".
json config_to_json(const AppConfig& config);

// Reads a configuration record given as a JSON value (the "config" argument
// of "save_app_config"). Throws std::invalid_argument with the reason.
AppConfig config_from_json(const json& value);

// Reads "config.json"; the defaults on any failure, never an error.
// The retired library key is migrated in memory.
AppConfig load_config(const std::filesystem::path& file);

// Writes the whole record to the file, replacing it atomically.
// Returns the error text on failure; the old file then stays whole.
std::optional<std::string> save_config(const std::filesystem::path& file, const AppConfig& config);

}  // namespace ov
