// The library commands: the list of downloadable libraries, one library's
// status, download and installation, and removal.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "commands/bodies.hpp"
#include "db/db.hpp"
#include "db/kept_load.hpp"
#include "download/download.hpp"
#include "download/index.hpp"
#include "download/listing.hpp"
#include "download/version.hpp"
#include "logging/log.hpp"
#include "state/busy.hpp"
#include "state/data_dir.hpp"
#include "state/library_file.hpp"

namespace ov::cmd {
namespace {

namespace fs = std::filesystem;
using logging::Level;

bool is_installed(const AppConfig& config, const std::string& key) {
  const auto& list = config.installed_libraries;
  return std::find(list.begin(), list.end(), key) != list.end();
}

// A download or a removal of `key` as a change of the record. What it touches:
// whether the record lists the key, the key's two version records, and
// whether the library's file is on disk, which the download wrote and the
// removal deleted before the record changes. Kept after a failed write, the
// change is made again only where all four are still as they were when it
// was made. Where another process downloaded the library again in between
// (newer records, or the same ones with its file back on disk) or removed it,
// what that process did stays; where it changed other keys or fields, the
// change is made again.
ConfigEdit library_change(const std::string& key, std::function<void(AppConfig&)> make) {
  return ConfigEdit(std::move(make), [key, file = library_file_path(key)](const AppConfig& config) {
    auto version = config.library_versions.find(key);
    auto record = config.installed_db.find(key);
    struct stat st{};
    return json::array({is_installed(config, key),
                        version == config.library_versions.end() ? json(nullptr) : json(version->second),
                        record == config.installed_db.end() ? json(nullptr) : json(record->second),
                        ::stat(file.c_str(), &st) == 0});
  });
}

// Runs a command body that answers an error text or nothing inside its span:
// a failure is logged once, as an error event of the span, and becomes the answer.
json run_in_span(const char* name, const std::string& key, const std::function<std::optional<std::string>()>& body) {
  logging::Span span(Level::Info, logging::kCommands, name, {{"key", key}});
  std::optional<std::string> error;
  try {
    error = body();
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error) {
    logging::error(logging::kCommands, std::string(name) + " failed", {{"error", *error}});
    throw CommandError(*error);
  }
  return nullptr;
}

std::optional<std::string> install_library(Core& core, const std::string& key) {
  auto start = std::chrono::steady_clock::now();
  // The file is named after the key, so the key must name a file.
  if (auto bad = library_key_error(key)) return bad;
  auto claim = DownloadClaim::acquire(key);
  if (!claim) return "Library '" + key + "' is already downloading";
  BusyGuard busy;  // a restart for an update waits for the download to end

  auto fetched = fetch_library_metadata();
  if (!fetched) return fetched.error();
  const LibraryMetadata& index = fetched.value();
  // Stored under the key's own name, where start-up, status and removal look.
  fs::path dest = library_file_path(key);

  auto it = std::find_if(index.databases.begin(), index.databases.end(),
                         [&](const RemoteLibrary& e) { return e.key == key; });
  if (it == index.databases.end()) return "Database '" + key + "' not found in metadata";
  const RemoteLibrary& entry = *it;

  if (auto required = required_client_version(index, entry); app_update_required(required))
    return "This parts library requires Orvanta Parts " + *required + " or newer, but you're running " +
           std::string(kAppVersion) + ". Please update the app, then try again.";
  if (!schema_compatible(entry)) return unsupported_schema_error(*entry.schema_version);
  if (auto bad = filename_error(entry.filename)) return bad;

  logging::info(logging::kCommands, "downloading library",
                {{"dest", dump_json(json(dest.string()))},
                 {"size_bytes", entry.size_bytes},
                 {"version", entry.version.value_or("unversioned")}});

  // The new file must be a whole database that opens as a parts library
  // before it replaces the old one.
  VerifyFn verify = [](const fs::path& temp) -> std::optional<std::string> {
    if (auto bad = sqlite_file_error(temp)) return bad;
    auto db = open_parts_db(temp.string());
    if (!db) return db.error();
    return std::nullopt;
  };
  if (auto failed = download_file(entry.download_url, dest, core.handle, key, entry.size_bytes, verify))
    return failed;

  auto opened = open_parts_db(dest.string());
  if (!opened) return opened.error();
  {
    std::lock_guard lock(core.state.libraries.mutex);
    auto previous = insert_library(core.state.libraries.value, key, opened.take());
    if (previous) previous->close();
  }
  {
    // Recorded over the file as it is now: another process may have changed
    // it while this one downloaded.
    InstalledDb record{entry.version, entry.updated_at, entry.schema_version, entry.min_client_version};
    auto failed = record_config_change(
        core.state.config, library_change(key, [key, updated_at = entry.updated_at, record](AppConfig& config) {
          if (!is_installed(config, key)) config.installed_libraries.push_back(key);
          config.library_versions[key] = updated_at;
          config.installed_db[key] = record;
        }));
    if (failed) return failed;
  }
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  logging::info(logging::kCommands, "library installed",
                {{"elapsed_s", static_cast<std::uint64_t>(secs < 0 ? 0 : secs)}});
  return std::nullopt;
}

// A name longer than the file system can hold names no file: such a key has
// no library file to remove, which is not an error.
bool no_such_file(int err) { return err == ENOENT || err == ENAMETOOLONG; }

// Removes a file when it is there; the system's text when it is there and stays.
std::optional<std::string> remove_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || no_such_file(errno)) return std::nullopt;
  return os_error_text(errno);
}

std::optional<std::string> remove_library(Core& core, const std::string& key) {
  if (auto bad = library_key_error(key)) return bad;
  app_data_dir();
  {
    std::lock_guard lock(core.state.libraries.mutex);
    auto& open = core.state.libraries.value;
    if (auto it = open.find(key); it != open.end()) {
      it->second.close();
      open.erase(it);
    }
  }
  fs::path path = library_file_path(key);
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    auto failed = run_blocking(core.runtime, [&]() -> std::optional<std::string> {
      if (::unlink(path.c_str()) != 0) return os_error_text(errno);
      return std::nullopt;
    });
    if (failed) return failed;
  }
  // A journal left beside a later file of the same name would be read into it.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path companion = path.string() + suffix;
    if (auto failed = run_blocking(core.runtime, [&] { return remove_if_present(companion); })) return failed;
  }
  // The load data kept beside a large library is of no use without it.
  {
    fs::path kept = accel::kept_load_path(path.string());
    if (auto failed = run_blocking(core.runtime, [&] { return remove_if_present(kept); })) return failed;
  }
  {
    auto failed = record_config_change(core.state.config, library_change(key, [key](AppConfig& config) {
                                         auto& list = config.installed_libraries;
                                         list.erase(std::remove(list.begin(), list.end(), key), list.end());
                                         config.library_versions.erase(key);
                                         config.installed_db.erase(key);
                                       }));
    if (failed) return failed;
  }
  logging::info(logging::kCommands, "library deleted");
  return std::nullopt;
}

}  // namespace

json get_library_status(Core& core, const Args& a) {
  std::string key = a.text("key");
  if (auto bad = library_key_error(key)) throw CommandError(*bad);
  std::lock_guard lock(core.state.config.mutex);
  fs::path path = library_file_path(key);
  bool installed = is_installed(core.state.config.value, key);
  double size_mb = 0.0;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (::stat(path.c_str(), &st) != 0) throw CommandError(os_error_text(errno));
    size_mb = std::ldexp(static_cast<double>(st.st_size), -20);
  }
  return json(LibraryStatus{.key = key, .installed = installed, .size_mb = size_mb, .path = path.string()});
}

json get_available_libraries(Core& core, const Args&) {
  auto index = fetch_library_metadata();  // no lock is held across the request
  if (!index) throw CommandError(index.error());
  std::lock_guard lock(core.state.config.mutex);
  return json(library_listing(index.value(), core.state.config.value));
}

json download_library(Core& core, const Args& a) {
  std::string key = a.text("key");
  return run_in_span("download_library", key, [&] { return install_library(core, key); });
}

json delete_library(Core& core, const Args& a) {
  std::string key = a.text("key");
  return run_in_span("delete_library", key, [&] { return remove_library(core, key); });
}

}  // namespace ov::cmd
