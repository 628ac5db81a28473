#pragma once
// The user configuration record kept in "config.json".
#include <bitset>
#include <cstddef>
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

// One change of the record. `make` makes it. `touched` gives what the change
// depends on and sets, as found with a record (and beside it, such as a
// library's file), in a value that compares equal where those parts are
// alike; none where the change may be made over any record without undoing
// what another process wrote there. Making the change notes what it touched
// on the record it is made on, so that when its write fails and it is kept,
// it is made again by a later change only where the file still holds that:
// where another process changed those parts in between, that process's
// change stays and this one is dropped.
class ConfigEdit {
 public:
  explicit ConfigEdit(std::function<void(AppConfig&)> make, std::function<json(const AppConfig&)> touched = {})
      : make_(std::move(make)), touched_(std::move(touched)) {}

  // Makes the change on `record`, noting first what it touches there.
  void operator()(AppConfig& record) {
    if (touched_) before_ = touched_(record);
    make_(record);
  }
  // Makes the change again on `record`, as a change kept after its write
  // failed, when `record` holds what it touched when it was made; whether it did.
  bool again(AppConfig& record) const {
    if (touched_ && touched_(record) != before_) return false;
    make_(record);
    return true;
  }

 private:
  std::function<void(AppConfig&)> make_;
  std::function<json(const AppConfig&)> touched_;
  json before_;
};

// The outcome of change_config: the record as changed, the write's error
// text when it could not be saved, and the places in `unsaved` of the kept
// changes that were not made again (the record no longer holds them).
struct ConfigChange {
  AppConfig record;
  std::optional<std::string> error;
  std::vector<std::size_t> dropped = {};
};

class ConfigDirLock;

// Makes one change to "config.json" without undoing what another process
// wrote there since this one last read it: under `held`, the lock of the
// directory that holds the file (ConfigDirLock), which every process that
// changes it takes, the file is read as it is now, `unsaved` (this process's
// earlier changes whose write failed, in their order) are made again where it
// still holds what they touched, then `change` is made on that record, and
// the result is written with save_config before the lock goes. When the file
// cannot be read (missing, malformed, not a regular file), the change applies
// to `current`, this process's own record, which holds the unsaved ones
// already, as a save always did. When the lock could not be had, all of that
// is done but the write: the change ends as one whose write failed, and the
// error says why. Readers need no lock.
// The caller takes the lock first and then the config mutex, which it holds
// across the call, and takes the result as its record; no network request
// may run under it.
ConfigChange change_config(const ConfigDirLock& held, const std::filesystem::path& file, const AppConfig& current,
                           const std::vector<ConfigEdit>& unsaved, ConfigEdit& change);

// A set of the record's fields, each by its place in the file's order
// ("kicad_path" first, "import_field_lcsc" last).
using ConfigFields = std::bitset<11>;

// Reads a list of field names (the "changed" argument of "save_app_config"),
// each one of the eleven keys of the record, exactly. Throws JsonError with
// the reason: not an array, an entry that is no text, an unknown name.
ConfigFields config_fields_from_json(const json& names);

// Sets each field of `onto` that `fields` names to its value in `sent`: what
// a record from the page changed, written over a record that may hold other
// processes' changes to the fields it left alone.
void copy_config_fields(AppConfig& onto, const AppConfig& sent, ConfigFields fields);

}  // namespace ov
