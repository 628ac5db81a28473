#pragma once
// Streaming download of a library file into the data directory, and the
// rules that keep it inside the parts API and inside the data directory.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/core.hpp"

namespace ov {

// The URL a download fetches: the index's download_url unchanged when it
// begins with "http", else the base URL followed directly by it.
std::string download_request_url(const std::string& download_url, const std::string& base);

// Only URLs that begin with the base URL followed by "/" are fetched.
bool download_url_permitted(const std::string& request_url, const std::string& base);

// The index's file name must be a plain file name: not empty, not "." and
// without "/", "\" or "..". The refusal text, or nullopt.
std::optional<std::string> filename_error(const std::string& filename);

// The destination with its extension replaced by "tmp" (a name without one
// gets ".tmp" appended): ov-catalog.sqlite3 -> ov-catalog.tmp.
std::filesystem::path temporary_path(const std::filesystem::path& dest);

// Checks that a file is a whole SQLite database: the header is there and the
// file is at least as long as the header says. The refusal text, or nullopt.
std::optional<std::string> sqlite_file_error(const std::filesystem::path& path);

// Removes a database file's "-wal" and "-shm" companions; errors are ignored.
void remove_sqlite_companions(const std::filesystem::path& db);

// Removes what interrupted library downloads left in the data directory:
// each temporary file KEY.tmp that holds the start of a SQLite database (or
// nothing yet) and that no running download holds (a download keeps a lock
// on its temporary file until the rename), and the "-wal" and "-shm"
// companions of a temporary file that is not there. The paths removed.
std::vector<std::filesystem::path> remove_stale_download_files(const std::filesystem::path& dir);

// At most one download per library key at a time: holding a claim marks the
// key as downloading until the claim goes away.
class DownloadClaim {
 public:
  // nullopt when a download of this key is already running.
  static std::optional<DownloadClaim> acquire(const std::string& key);
  DownloadClaim(DownloadClaim&& o) noexcept : key_(std::move(o.key_)), held_(o.held_) { o.held_ = false; }
  DownloadClaim& operator=(DownloadClaim&&) = delete;
  DownloadClaim(const DownloadClaim&) = delete;
  ~DownloadClaim();

 private:
  explicit DownloadClaim(std::string key) : key_(std::move(key)), held_(true) {}
  std::string key_;
  bool held_;
};

// Checks the finished temporary file before it replaces anything; the
// refusal text, or nullopt.
using VerifyFn = std::function<std::optional<std::string>(const std::filesystem::path& temp)>;

// Streams url (the index's download_url) into dest through its temporary file,
// sending "download-progress" after every chunk; the file is synced, verified
// and only then renamed onto dest. The error text, or nullopt on success.
std::optional<std::string> download_file(const std::string& url, const std::filesystem::path& dest,
                                         AppHandle* handle, const std::string& key, std::uint64_t total,
                                         const VerifyFn& verify);

}  // namespace ov
