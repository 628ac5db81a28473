#include "state/config.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ov {

json config_to_json(const AppConfig& c) {
  json installed = json::object();
  for (auto& [k, v] : c.installed_db) {
    auto opt = [](const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); };
    installed[k] = json{{"version", opt(v.version)},
                        {"updated_at", opt(v.updated_at)},
                        {"schema_version", opt(v.schema_version)},
                        {"min_client_version", opt(v.min_client_version)}};
  }
  json versions = json::object();
  for (auto& [k, v] : c.library_versions) versions[k] = v;
  return json{{"kicad_path", c.kicad_path ? json(*c.kicad_path) : json(nullptr)},
              {"kicad_version", c.kicad_version ? json(*c.kicad_version) : json(nullptr)},
              {"installed_libraries", c.installed_libraries},
              {"recent_projects", c.recent_projects},
              {"auto_update_app", c.auto_update_app},
              {"auto_update_db", c.auto_update_db},
              {"library_versions", versions},
              {"installed_db", installed},
              {"import_link_mouser", c.import_link_mouser},
              {"import_link_digikey", c.import_link_digikey},
              {"import_field_lcsc", c.import_field_lcsc}};
}

AppConfig config_from_json(const json& value) {
  if (!value.is_object()) throw std::invalid_argument("invalid type: expected struct AppConfig");
  AppConfig c;
  if (value.contains("installed_libraries"))
    c.installed_libraries = value["installed_libraries"].get<std::vector<std::string>>();
  return c;
}

AppConfig load_config(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    return config_from_json(json::parse(ss.str()));
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<std::string> save_config(const std::filesystem::path& file, const AppConfig& config) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::string("cannot write config");
  out << dump_json(config_to_json(config), 2);
  return std::nullopt;
}

}  // namespace ov
