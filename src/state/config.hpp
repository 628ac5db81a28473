#pragma once
// The user configuration record kept in "config.json".
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace ov {

struct InstalledDb {
  std::optional<std::string> version;
  std::optional<std::string> updated_at;
  std::optional<std::string> schema_version;
  std::optional<std::string> min_client_version;
  bool operator==(const InstalledDb&) const = default;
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
  bool operator==(const AppConfig&) const = default;
};

// The JSON forms: every key in order, absent texts as null. The record's is
// the answer of "get_app_config" and, indented, the content of "config.json".
void to_json(json& j, const InstalledDb& db);
void to_json(json& j, const AppConfig& config);
json config_to_json(const AppConfig& config);

// The exact bytes written to "config.json": two-space indentation, no final
// line feed, non-ASCII written raw.
std::string config_to_text(const AppConfig& config);

// Reads a configuration record given as a JSON value (the "config" argument
// of "save_app_config"): object or array form. Throws JsonError (an
// std::invalid_argument) with the reason ("missing field `installed_libraries`", ...).
AppConfig config_from_json(const json& value);

// Reads the text of "config.json" strictly, by the same rules: a byte-order
// mark, text after the value, a field given twice, invalid UTF-8 or a value of
// the wrong kind all throw JsonError. A map that gives a key twice keeps the
// later entry. No migration here.
AppConfig config_from_text(std::string_view text);

// Replaces the retired library key "ov-search" by "orvanta-search" (in
// memory only) and drops its version records.
void migrate_config(AppConfig& config);

// "config.json" in the application data directory (which this creates).
std::filesystem::path config_file_path();

// Reads "config.json" as it is now: nullopt when it cannot be read or does
// not hold a record (nothing logged). Only a regular file (a symbolic link to
// one is followed) of at most 16 MiB is read. The retired library key is
// migrated in memory. Takes no lock: a save renames a whole file into place.
std::optional<AppConfig> read_config_file(const std::filesystem::path& file);

// read_config_file, or the defaults on any failure, never an error.
AppConfig load_config(const std::filesystem::path& file);

// Writes the whole record to the file, replacing it atomically (temporary
// file in the same directory, flushed, read back, renamed over the old one).
// A symbolic link is followed to the file its chain ends at, which must be a
// regular file or a name not taken yet; anything else there is refused and
// left as it is. The new file keeps the old one's permission bits (with read
// and write for the owner); a new file has mode 0666 less the umask. Returns
// the error text ("Is a directory (os error 21)", "not a regular file: PATH",
// "Permission denied (os error 13)" for a file this user could not read back)
// on failure; the old file then stays whole. Takes no lock: every change goes
// through change_config, which holds the locks across the read and the write.
std::optional<std::string> save_config(const std::filesystem::path& file, const AppConfig& config);

// The outcome of change_config: the record as changed, and the write's error
// text when it could not be saved.
struct ConfigChange {
  AppConfig record;
  std::optional<std::string> error;
};

// One change of the record, as a function that makes it.
using ConfigEdit = std::function<void(AppConfig&)>;

class ConfigDirLock;

// Makes one change to "config.json" without undoing what another process
// wrote there since this one last read it: under `held`, the lock of the
// directory that holds the file (ConfigDirLock), which every process that
// changes it takes, the file is read as it is now, `unsaved` (this process's
// earlier changes whose write failed, in their order) and then `change` are
// applied to that record, and the result is written with save_config before
// the lock goes. When the file cannot be read (missing, malformed, not a
// regular file), the change applies to `current`, this process's own record,
// which holds the unsaved ones already, as a save always did. When the lock
// could not be had, nothing is read or written: the change applies to
// `current` and the error says why. Readers need no lock.
// The caller takes the lock first and then the config mutex, which it holds
// across the call, and takes the result as its record; no network request
// may run under it.
ConfigChange change_config(const ConfigDirLock& held, const std::filesystem::path& file, const AppConfig& current,
                           const std::vector<ConfigEdit>& unsaved, const ConfigEdit& change);

// Sets each field of `onto` in which `sent` differs from `seen` to its value
// in `sent`: what a whole record from the page changed, applied over a record
// that may hold other processes' changes to the fields it left alone.
void apply_changed_fields(AppConfig& onto, const AppConfig& sent, const AppConfig& seen);

}  // namespace ov
