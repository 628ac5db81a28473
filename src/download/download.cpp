#include "download/download.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

#include "download/http.hpp"
#include "lib/fsutil.hpp"
#include "lib/owner_rules.hpp"
#include "lib/result.hpp"
#include "logging/log.hpp"
#include "state/config_lock.hpp"

namespace ov {
namespace fs = std::filesystem;

std::string download_request_url(const std::string& download_url, const std::string& base) {
  if (download_url.rfind("http", 0) == 0) return download_url;
  return base + download_url;
}

bool download_url_permitted(const std::string& request_url, const std::string& base) {
  std::string prefix = base + "/";
  return request_url.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::string> filename_error(const std::string& filename) {
  if (filename.empty() || filename == "." || filename.find('/') != std::string::npos ||
      filename.find('\\') != std::string::npos || filename.find("..") != std::string::npos)
    return "Invalid filename in metadata: " + filename;
  return std::nullopt;
}

fs::path temporary_path(const fs::path& dest) {
  std::string name = dest.filename().string();
  auto dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return dest.parent_path() / (stem + ".tmp");
}

namespace {
const char kSqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
}  // namespace

std::optional<std::string> sqlite_file_error(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  struct stat st{};
  unsigned char h[100];
  ssize_t got = 0;
  if (::fstat(fd, &st) == 0) got = ::pread(fd, h, sizeof h, 0);
  int err = errno;
  ::close(fd);
  if (got < 0) return os_error_text(err);
  if (got < static_cast<ssize_t>(sizeof h) || std::memcmp(h, kSqliteMagic, sizeof kSqliteMagic) != 0)
    return std::string("The downloaded file is not a parts library");
  auto be32 = [&](int at) {
    return (std::uint32_t{h[at]} << 24) | (std::uint32_t{h[at + 1]} << 16) | (std::uint32_t{h[at + 2]} << 8) |
           std::uint32_t{h[at + 3]};
  };
  std::uint64_t page_size = (std::uint32_t{h[16]} << 8) | h[17];
  if (page_size == 1) page_size = 65536;
  std::uint64_t pages = be32(28);
  // The page count in the header counts only when it is current: its change
  // counter matches the one stored with it.
  if (pages != 0 && be32(24) == be32(92)) {
    std::uint64_t expected = page_size * pages;
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < expected)
      return "The downloaded library file is incomplete: " + std::to_string(size) + " of " +
             std::to_string(expected) + " bytes";
  }
  return std::nullopt;
}

void remove_sqlite_companions(const fs::path& db) {
  ::unlink((db.string() + "-wal").c_str());
  ::unlink((db.string() + "-shm").c_str());
}

namespace {

// KEY.tmp, the temporary name of a download into KEY.sqlite3 (a key with
// dots in it keeps them: a.b.sqlite3 -> a.b.tmp).
bool is_library_temp_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  return name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

// Empty, or beginning with (as much as there is of) the SQLite header: what
// a download writes, whenever it was cut off.
bool holds_start_of_database(int fd) {
  char head[sizeof kSqliteMagic];
  ssize_t got = ::pread(fd, head, sizeof head, 0);
  return got >= 0 && std::memcmp(head, kSqliteMagic, static_cast<size_t>(got)) == 0;
}

}  // namespace

std::vector<fs::path> remove_stale_download_files(const fs::path& dir) {
  std::vector<fs::path> removed;
  // Nothing is removed in a folder reached through a link that may not be followed.
  if (!owners::resolve(dir.string()).refused.empty()) return removed;
  auto names = fsutil::list_directory(dir).value_or(std::vector<std::string>{});
  for (const auto& name : names) {
    if (is_library_temp_name(name) && fsutil::remove_unlocked_file(dir / name, holds_start_of_database))
      removed.push_back(dir / name);
  }
  // Companions after their databases, so that those just removed leave theirs behind as well.
  for (const auto& name : names) {
    std::string_view n = name;
    if (n.size() < 4 || (n.substr(n.size() - 4) != "-wal" && n.substr(n.size() - 4) != "-shm")) continue;
    std::string_view base = n.substr(0, n.size() - 4);
    struct stat st{};
    if (!is_library_temp_name(base) || ::lstat((dir / std::string(base)).c_str(), &st) == 0) continue;
    if (::lstat((dir / name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink((dir / name).c_str()) == 0)
      removed.push_back(dir / name);
  }
  return removed;
}

namespace {
std::mutex g_claims_mutex;
std::set<std::string> g_claims;
}  // namespace

std::optional<DownloadClaim> DownloadClaim::acquire(const std::string& key) {
  std::lock_guard lock(g_claims_mutex);
  if (!g_claims.insert(key).second) return std::nullopt;
  return DownloadClaim(key);
}

DownloadClaim::~DownloadClaim() {
  if (!held_) return;
  std::lock_guard lock(g_claims_mutex);
  g_claims.erase(key_);
}

namespace {

// Opens the temporary file of a download for writing from its start: a new
// file, or one that an earlier download left. A link there is followed only
// where links may be followed (owner_rules.hpp), and what it ends at must be
// a regular file; anything else is refused before a byte is written. The file
// gets the owner and group of the folder it is in, where this process may
// give them (run as root in another user's data folder): it becomes that
// user's library. -1 with `error` set on failure.
int open_temporary(const fs::path& temp, std::optional<std::string>& error) {
  // Not blocking: a FIFO in its place fails at once instead of waiting for a reader.
  fsutil::Opened opened = fsutil::open_following_links(temp, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, false, 0666);
  if (opened.refused) {
    error = owners::planted_link_text(opened.refused_link);
    return -1;
  }
  if (opened.fd < 0) {
    error = os_error_text(opened.error);
    return -1;
  }
  const int fd = opened.fd;
  struct stat st{};
  int err = 0;
  if (::fstat(fd, &st) != 0) err = errno;
  else if (!S_ISREG(st.st_mode)) error = "not a regular file: " + temp.string();
  else if (::fcntl(fd, F_SETFL, 0) != 0 || ::ftruncate(fd, 0) != 0) err = errno;
  else err = owners::give_to_owner_of(fd, fsutil::folder_of(opened.end).c_str());
  if (err != 0) error = os_error_text(err);
  if (error) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint64_t whole_seconds_since(std::chrono::steady_clock::time_point start) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// The body of download_file, without its span and error event.
std::optional<std::string> fetch_into(const std::string& url, const fs::path& dest, AppHandle* handle,
                                      const std::string& key, std::uint64_t total, const VerifyFn& verify) {
  auto start = std::chrono::steady_clock::now();
  std::string base = http::api_base_url();
  std::string request_url = download_request_url(url, base);
  if (!download_url_permitted(request_url, base)) return "Download URL is not permitted: " + request_url;

  fs::path temp = temporary_path(dest);
  int fd = -1;
  int lock_fd = -1;
  struct LockRelease {
    int& fd;
    ~LockRelease() {
      if (fd >= 0) ::close(fd);
    }
  } release_lock{lock_fd};
  long refused_status = 0;
  std::optional<std::string> file_error;  // creating the directory or the file, or a write
  std::uint64_t stated = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t last_tenth = 0;

  http::HeadFn on_head = [&](long status, std::uint64_t stated_length) {
    // Only a success answer is written anywhere; any other leaves the disk alone.
    if (status < 200 || status > 299) {
      refused_status = status;
      return false;
    }
    stated = stated_length;
    if (dest.has_parent_path()) {
      if (auto err = fsutil::make_dirs(dest.parent_path())) {
        file_error = *err;
        return false;
      }
    }
    // Made and locked under the lock of the folder, under which the start of
    // another instance removes the temporary files that nobody holds: that
    // start never finds this one made and not yet locked.
    ConfigDirLock folder(temp.has_parent_path() ? temp.parent_path() : fs::path("."));
    if (folder.failure()) {
      file_error = *folder.failure() + "; not downloaded";
      return false;
    }
    fd = open_temporary(temp, file_error);
    if (fd < 0) return false;
    // Marks the file as in use for that start. The duplicate keeps the lock
    // until the rename, after the file itself is closed.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return true;
  };
  http::ChunkFn on_chunk = [&](const char* data, std::size_t n) {
    if (!fsutil::write_all(fd, std::string_view(data, n))) {
      file_error = os_error_text(errno);
      return false;
    }
    downloaded += n;
    if (handle) {
      try {
        json progress = json::object();
        progress["key"] = key;
        progress["phase"] = "downloading";
        progress["downloaded"] = downloaded;
        progress["total"] = total;
        handle->emit("download-progress", progress);
      } catch (...) {
        // A progress event that cannot be sent never stops the download.
      }
    }
    if (stated > 0) {
      std::uint64_t tenth = downloaded * 10 / stated;
      if (tenth > last_tenth) {
        last_tenth = tenth;
        logging::debug(logging::kDownload, "download progress",
                       {{"pct", tenth * 10}, {"downloaded", downloaded}, {"total", stated}});
      }
    }
    return true;
  };

  http::Outcome out = http::stream_get(request_url, on_head, on_chunk);

  auto discard_temp = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
    ::unlink(temp.c_str());
  };
  if (refused_status != 0) return "Download failed: HTTP " + std::to_string(refused_status);
  if (file_error) {
    if (fd >= 0) discard_temp();
    return file_error;
  }
  if (!out.ok) {
    if (fd >= 0) discard_temp();
    return out.error;
  }
  if (fd < 0) return std::string("error decoding response body");  // no head was ever seen

  // On disk before it can replace anything, so a crash never leaves a
  // half-written library under the real name.
  if (::fsync(fd) != 0) {
    auto text = os_error_text(errno);
    discard_temp();
    return text;
  }
  if (::close(fd) != 0) {
    fd = -1;
    auto text = os_error_text(errno);
    ::unlink(temp.c_str());
    return text;
  }
  fd = -1;
  // The file written must still be the one under its name: a process that
  // removed it (or put another in its place) is named, not only the system's
  // "No such file or directory" of the next step.
  auto replaced_text = [&]() -> std::optional<std::string> {
    struct stat mine{};
    struct stat named{};
    if (lock_fd < 0 || ::fstat(lock_fd, &mine) != 0) return std::nullopt;
    int err = ::stat(temp.c_str(), &named) != 0 ? errno : 0;
    if (err == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino) return std::nullopt;
    return temp.string() + ", the downloaded library, was removed before it could replace " + dest.string() +
           (err ? " (" + os_error_text(err) + ")" : std::string(" (another file is in its place)"));
  };
  if (auto gone = replaced_text()) return gone;
  if (verify) {
    if (auto bad = verify(temp)) {
      ::unlink(temp.c_str());
      remove_sqlite_companions(temp);
      return bad;
    }
    remove_sqlite_companions(temp);
  }
  if (::rename(temp.c_str(), dest.c_str()) != 0) {
    int err = errno;
    if (auto gone = replaced_text()) return gone;
    return os_error_text(err);
  }
  fsutil::sync_directory(dest.parent_path());
  // The journal and shared-memory index beside dest belong to the file just
  // replaced: the new file must not read them. A database still open on the
  // old file keeps its own open handles.
  remove_sqlite_companions(dest);
  logging::debug(logging::kDownload, "download complete",
                 {{"bytes", downloaded}, {"elapsed_s", whole_seconds_since(start)}});
  return std::nullopt;
}

}  // namespace

std::optional<std::string> download_file(const std::string& url, const fs::path& dest, AppHandle* handle,
                                         const std::string& key, std::uint64_t total, const VerifyFn& verify) {
  logging::Span span(logging::Level::Info, logging::kDownload, "download_file",
                     {{"url", url}, {"dest", dest.string()}});
  auto error = fetch_into(url, dest, handle, key, total, verify);
  if (error) logging::error(logging::kDownload, "download failed", {{"error", *error}});
  return error;
}

}  // namespace ov
