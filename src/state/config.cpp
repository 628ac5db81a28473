#include "state/config.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "lib/fsutil.hpp"
#include "lib/owner_rules.hpp"
#include "lib/result.hpp"
#include "state/config_lock.hpp"
#include "state/data_dir.hpp"

namespace ov {
namespace {

// Nesting deeper than this is refused, so a hostile file cannot exhaust the stack.
constexpr std::size_t kMaxDepth = 128;

// A file may repeat a key inside a map (the later entry wins) or inside a
// value that is skipped; the records refuse their own fields given twice.
// Nesting past the limit is cut, not refused, so that a key this version does
// not know is skipped however deep it goes; under a field it refuses the file.
constexpr JsonReadRules kFileRules{.max_depth = kMaxDepth, .repeated_keys = true, .cut_too_deep = true};

// The four fields, in the order of the array form; every one may be left out.
constexpr JsonField<InstalledDb> kInstalledDbFields[] = {
    {"version", false, [](InstalledDb& d, const JsonIn& v) { d.version = read_json_opt_string(v.value()); }},
    {"updated_at", false, [](InstalledDb& d, const JsonIn& v) { d.updated_at = read_json_opt_string(v.value()); }},
    {"schema_version", false,
     [](InstalledDb& d, const JsonIn& v) { d.schema_version = read_json_opt_string(v.value()); }},
    {"min_client_version", false,
     [](InstalledDb& d, const JsonIn& v) { d.min_client_version = read_json_opt_string(v.value()); }},
};
constexpr JsonRecord<InstalledDb> kInstalledDb{"InstalledDb", kInstalledDbFields, 0};

InstalledDb read_installed_db(const JsonIn& v) { return read_json_record(v, kInstalledDb); }

// The eleven fields, in the order of the file and of the array form. The
// object form needs only "installed_libraries"; the array form its first three.
constexpr JsonField<AppConfig> kConfigFields[] = {
    {"kicad_path", false, [](AppConfig& c, const JsonIn& v) { c.kicad_path = read_json_opt_string(v.value()); }},
    {"kicad_version", false, [](AppConfig& c, const JsonIn& v) { c.kicad_version = read_json_opt_string(v.value()); }},
    {"installed_libraries", true,
     [](AppConfig& c, const JsonIn& v) { c.installed_libraries = read_json_strings(v.value()); }},
    {"recent_projects", false, [](AppConfig& c, const JsonIn& v) { c.recent_projects = read_json_strings(v.value()); }},
    {"auto_update_app", false, [](AppConfig& c, const JsonIn& v) { c.auto_update_app = read_json_bool(v.value()); }},
    {"auto_update_db", false, [](AppConfig& c, const JsonIn& v) { c.auto_update_db = read_json_bool(v.value()); }},
    {"library_versions", false,
     [](AppConfig& c, const JsonIn& v) {
       c.library_versions = read_json_map<std::string>(v, [](const JsonIn& e) { return read_json_string(e.value()); });
     }},
    {"installed_db", false,
     [](AppConfig& c, const JsonIn& v) { c.installed_db = read_json_map<InstalledDb>(v, read_installed_db); }},
    {"import_link_mouser", false,
     [](AppConfig& c, const JsonIn& v) { c.import_link_mouser = read_json_bool(v.value()); }},
    {"import_link_digikey", false,
     [](AppConfig& c, const JsonIn& v) { c.import_link_digikey = read_json_bool(v.value()); }},
    {"import_field_lcsc", false,
     [](AppConfig& c, const JsonIn& v) { c.import_field_lcsc = read_json_bool(v.value()); }},
};
constexpr JsonRecord<AppConfig> kAppConfig{"AppConfig", kConfigFields, 3};

// Refuses nesting past the limit (or cut for it) in the fields of a config;
// the values of keys it does not know are skipped unread, at any depth.
void check_config_depth(const json& v) {
  if (!v.is_object()) return check_json_depth(v, kMaxDepth);
  for (auto it = v.begin(); it != v.end(); ++it)
    for (const auto& field : kConfigFields)
      if (it.key() == field.name) check_json_depth(it.value(), kMaxDepth - 1);
}

}  // namespace

void to_json(json& j, const InstalledDb& db) {
  j = {{"version", json_or_null(db.version)},
       {"updated_at", json_or_null(db.updated_at)},
       {"schema_version", json_or_null(db.schema_version)},
       {"min_client_version", json_or_null(db.min_client_version)}};
}

void to_json(json& j, const AppConfig& c) {
  j = {{"kicad_path", json_or_null(c.kicad_path)},
       {"kicad_version", json_or_null(c.kicad_version)},
       {"installed_libraries", c.installed_libraries},
       {"recent_projects", c.recent_projects},
       {"auto_update_app", c.auto_update_app},
       {"auto_update_db", c.auto_update_db},
       {"library_versions", c.library_versions},
       {"installed_db", c.installed_db},
       {"import_link_mouser", c.import_link_mouser},
       {"import_link_digikey", c.import_link_digikey},
       {"import_field_lcsc", c.import_field_lcsc}};
}

json config_to_json(const AppConfig& config) { return config; }

std::string config_to_text(const AppConfig& config) { return dump_json(config, 2); }

AppConfig config_from_json(const json& value) {
  check_config_depth(value);
  return read_json_record(JsonIn(value), kAppConfig);
}

AppConfig config_from_text(std::string_view text) {
  JsonDocument doc = read_json_document(text, kFileRules);
  check_config_depth(doc.value);
  return read_json_record(JsonIn(doc), kAppConfig);
}

void migrate_config(AppConfig& c) {
  auto& libs = c.installed_libraries;
  if (std::find(libs.begin(), libs.end(), "ov-search") == libs.end()) return;
  libs.erase(std::remove(libs.begin(), libs.end(), "ov-search"), libs.end());
  if (std::find(libs.begin(), libs.end(), "orvanta-search") == libs.end()) libs.emplace_back("orvanta-search");
  c.library_versions.erase("ov-search");
  c.installed_db.erase("ov-search");
}

std::filesystem::path config_file_path() { return app_data_dir() / "config.json"; }

namespace {
// Far above any real configuration, which is a few kilobytes.
constexpr size_t kMaxConfigFileBytes = size_t{16} << 20;
}  // namespace

std::optional<AppConfig> read_config_file(const std::filesystem::path& file) {
  // Anything but a regular file of at most the cap is no record: no open
  // that blocks on a FIFO, no endless read of a device.
  std::string text;
  if (fsutil::read_regular_file(file, kMaxConfigFileBytes, text) != 0) return std::nullopt;
  try {
    AppConfig c = config_from_text(text);
    migrate_config(c);
    return c;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

AppConfig load_config(const std::filesystem::path& file) { return read_config_file(file).value_or(AppConfig{}); }

namespace {

// The file a save replaces: the given one, or, when that is a symbolic link
// (config.json kept in a dotfiles checkout), the file its chain of links ends
// at, so that the links stay and the file they name gets the new content. A
// link may be dangling: the save then creates the file it names. Where the
// chain ends at something other than a regular file (a device, a FIFO, a
// socket, a directory) the save is refused: that is nobody's configuration.
// So is a chain with a link of another user's to a file not theirs, before
// anything is written.
Result<std::filesystem::path> save_target(const std::filesystem::path& file) {
  const owners::Followed chain = owners::follow_links(file.string());
  if (chain.refused) return Error{owners::planted_link_text(chain.refused_link)};
  if (chain.error != 0) return Error{os_error_text(chain.error)};
  return std::filesystem::path(chain.path);
}

}  // namespace

std::optional<std::string> save_config(const std::filesystem::path& file, const AppConfig& config) {
  auto target = save_target(file);
  if (!target) return target.error();
  // The file keeps its permission bits: a configuration made private stays so.
  return fsutil::replace_file_atomically(target.value(), config_to_text(config), 0666,
                                         fsutil::ReplaceOver::kRegularFileKeepingMode);
}

namespace {

template <auto Field>
void copy_field(AppConfig& onto, const AppConfig& from) {
  onto.*Field = from.*Field;
}

// Each field's copy, in the order of kConfigFields.
struct FieldCopy {
  std::string_view name;
  void (*copy)(AppConfig& onto, const AppConfig& from);
};
constexpr FieldCopy kFieldCopies[] = {
    {"kicad_path", copy_field<&AppConfig::kicad_path>},
    {"kicad_version", copy_field<&AppConfig::kicad_version>},
    {"installed_libraries", copy_field<&AppConfig::installed_libraries>},
    {"recent_projects", copy_field<&AppConfig::recent_projects>},
    {"auto_update_app", copy_field<&AppConfig::auto_update_app>},
    {"auto_update_db", copy_field<&AppConfig::auto_update_db>},
    {"library_versions", copy_field<&AppConfig::library_versions>},
    {"installed_db", copy_field<&AppConfig::installed_db>},
    {"import_link_mouser", copy_field<&AppConfig::import_link_mouser>},
    {"import_link_digikey", copy_field<&AppConfig::import_link_digikey>},
    {"import_field_lcsc", copy_field<&AppConfig::import_field_lcsc>},
};
static_assert(std::size(kFieldCopies) == std::size(kConfigFields) && ConfigFields{}.size() == std::size(kConfigFields));
static_assert([] {
  for (std::size_t i = 0; i < std::size(kConfigFields); ++i)
    if (kFieldCopies[i].name != kConfigFields[i].name) return false;
  return true;
}());

}  // namespace

ConfigChange change_config(const ConfigDirLock& held, const std::filesystem::path& file, const AppConfig& current,
                           const std::vector<ConfigEdit>& unsaved, ConfigEdit& change) {
  ConfigChange out{current, std::nullopt};
  if (auto now = read_config_file(file)) {
    out.record = std::move(*now);
    for (std::size_t i = 0; i < unsaved.size(); ++i)
      if (!unsaved[i].again(out.record)) out.dropped.push_back(i);
  }
  change(out.record);
  // Without the lock nothing is written: the change ends as one whose write
  // failed, made over the file as it was read.
  out.error = held.failure() ? *held.failure() + "; not saved" : save_config(file, out.record);
  return out;
}

ConfigFields config_fields_from_json(const json& names) {
  if (!names.is_array()) throw JsonError(json_invalid_type(names, "a sequence"));
  ConfigFields out;
  for (const auto& name : names) {
    if (!name.is_string()) throw JsonError(json_invalid_type(name, "a string"));
    const auto& text = name.get_ref<const std::string&>();
    auto field = std::find_if(std::begin(kFieldCopies), std::end(kFieldCopies),
                              [&](const FieldCopy& f) { return f.name == text; });
    if (field == std::end(kFieldCopies)) {
      std::string known;
      for (const auto& f : kFieldCopies) known.append(known.empty() ? "`" : ", `").append(f.name).append("`");
      throw JsonError("unknown field `" + text + "`, expected one of " + known);
    }
    out.set(static_cast<std::size_t>(field - std::begin(kFieldCopies)));
  }
  return out;
}

void copy_config_fields(AppConfig& onto, const AppConfig& sent, ConfigFields fields) {
  for (std::size_t i = 0; i < std::size(kFieldCopies); ++i)
    if (fields.test(i)) kFieldCopies[i].copy(onto, sent);
}

}  // namespace ov
