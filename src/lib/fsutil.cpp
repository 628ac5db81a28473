#include "lib/fsutil.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/owner_rules.hpp"
#include "lib/result.hpp"

namespace ov::fsutil {

namespace {

// Gives the folder just made at `prefix` (a path this process owns the
// buffer of) the owner and group of the folder that holds it (rule 1 of
// owner_rules.hpp). The new folder is opened without following a link, so
// that nothing put in its place is given away. Async-signal-safe.
void give_new_folder(char* prefix, size_t len) noexcept {
  int fd = ::open(prefix, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  size_t slash = len;
  while (slash > 0 && prefix[slash - 1] != '/') --slash;
  struct stat parent{};
  int got;
  if (slash == 0) {
    got = ::stat(".", &parent);
  } else if (slash == 1) {
    got = ::stat("/", &parent);
  } else {
    prefix[slash - 1] = 0;
    got = ::stat(prefix, &parent);
    prefix[slash - 1] = '/';
  }
  if (got == 0) (void)owners::give_to_folder_owner(fd, parent);
  ::close(fd);
}

}  // namespace

int make_dirs_raw(const char* dir) noexcept {
  // Create each prefix in turn, like mkdir -p. A prefix too long for the
  // buffer is too long for the system as well.
  char prefix[4096];
  size_t n = std::strlen(dir);
  if (n == 0) return 0;
  for (size_t i = 1; i <= n; ++i) {
    if (i != n && dir[i] != '/') continue;
    if (dir[i - 1] == '/') continue;
    if (i >= sizeof prefix) return ENAMETOOLONG;
    std::memcpy(prefix, dir, i);
    prefix[i] = 0;
    if (::mkdir(prefix, 0777) == 0) {
      give_new_folder(prefix, i);
      continue;
    }
    if (errno == EEXIST) continue;
    int err = errno;
    struct stat st{};
    if (::stat(prefix, &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return err;
  }
  struct stat st{};
  if (::stat(dir, &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return EEXIST;
  return 0;
}

std::optional<std::string> make_dirs(const std::filesystem::path& dir) {
  // Made where the path leads only when every link on the way may be followed.
  const owners::Resolved at = owners::resolve(dir.string());
  if (!at.refused.empty()) return owners::planted_link_text(at.refused);
  if (at.error != 0) return os_error_text(at.error);
  if (int err = make_dirs_raw(at.path.c_str())) return os_error_text(err);
  return std::nullopt;
}

namespace {
std::atomic<unsigned> g_counter{0};
}  // namespace

bool ours_in(const struct stat& file, const struct stat& folder) noexcept {
  // As give_to_folder_owner makes them: given away only as root.
  return file.st_uid == ::geteuid() || (::geteuid() == 0 && file.st_uid == folder.st_uid);
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

bool write_all(int fd, std::string_view data) noexcept {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::optional<std::string> not_regular_file_error(const std::filesystem::path& path) {
  if (const owners::Followed chain = owners::follow_links(path.string()); chain.refused)
    return owners::planted_link_text(chain.refused_link);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return "not a regular file: " + path.string();
}

namespace {

int kind_error(mode_t mode) { return S_ISREG(mode) ? 0 : S_ISDIR(mode) ? EISDIR : EINVAL; }

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string size_text(std::uint64_t bytes) {
  if (bytes != 0 && bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

Opened open_following_links(const std::filesystem::path& path, int flags, bool regular, mode_t mode) {
  Opened out;
  const owners::Followed chain = owners::follow_links(path.string());
  out.linked = chain.is_link;
  out.end = chain.path;
  if (chain.refused) {
    out.refused = true;
    out.refused_link = chain.refused_link;
    out.error = EPERM;
    return out;
  }
  if (chain.error != 0) {
    out.error = chain.error;
    return out;
  }
  struct stat st{};
  if (regular) {
    if (::stat(chain.path.c_str(), &st) != 0) {
      out.error = errno;
      return out;
    }
    if (int err = kind_error(st.st_mode)) {
      out.error = err;
      return out;
    }
  }
  // A file made here is made anew (not one put there meanwhile), and is
  // given away at once (rule 1), before the chain is judged again against it.
  int fd = -1;
  bool made = false;
  if ((flags & O_CREAT) != 0 && (flags & O_EXCL) == 0) {
    fd = ::open(chain.path.c_str(), flags | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    made = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(chain.path.c_str(), (flags & ~O_CREAT) | O_NOFOLLOW | O_CLOEXEC);
  } else {
    fd = ::open(chain.path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  }
  if (fd < 0) {
    out.error = errno;
    return out;
  }
  if (made) {
    if (int err = owners::give_to_owner_of(fd, folder_of(chain.path).c_str())) {
      ::close(fd);
      ::unlink(chain.path.c_str());
      out.error = err;
      return out;
    }
  }
  {
    // A link or a folder on the way may have changed between the look and
    // the open: the way must still be allowed, and lead to the file opened.
    const owners::Followed again = owners::follow_links(path.string());
    struct stat end{};
    if (again.refused || again.error != 0 || again.path != chain.path || ::fstat(fd, &st) != 0 ||
        ::stat(again.resolved.c_str(), &end) != 0 || st.st_dev != end.st_dev || st.st_ino != end.st_ino) {
      ::close(fd);  // a file made is left as it is: its name may lead elsewhere now
      out.refused = again.refused;
      out.refused_link = again.refused_link;
      out.error = again.error != 0 ? again.error : EPERM;
      return out;
    }
  }
  out.fd = fd;
  return out;
}

int read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& out) {
  out.clear();
  // The kind is checked first so that a FIFO or a device is never opened at
  // all, and again on the descriptor in case the name changed in between.
  Opened opened = open_following_links(path, O_RDONLY | O_NONBLOCK, true);
  FdCloser file{opened.fd};
  if (file.fd < 0) return opened.error;
  struct stat st{};
  if (::fstat(file.fd, &st) != 0) return errno;
  if (int err = kind_error(st.st_mode)) return err;
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) return EFBIG;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    // The file may grow while it is read: the cap holds for what is read.
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) {
      out.clear();
      return EFBIG;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

namespace {

// What a replacement keeps of the regular file it replaces.
struct KeptFile {
  mode_t mode;  // the permission bits, set-id bits left out
  uid_t uid;
  gid_t gid;
};

// For ReplaceOver::kRegularFileKeepingMode: nullopt when `path` names a
// regular file (what is kept of it in `kept`) or nothing; else the refusal.
std::optional<std::string> refuse_unless_regular(const std::filesystem::path& path, std::optional<KeptFile>& kept) {
  kept.reset();
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::nullopt : std::optional(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return os_error_text(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file: " + path.string();
  kept = KeptFile{static_cast<mode_t>(st.st_mode & 0777), st.st_uid, st.st_gid};
  return std::nullopt;
}

// Gives the new file `fd` the owner and group of the one it replaces, as
// root can. Where that is not allowed, the file is replaced as this user's
// only when it is this user's already, or when the folder that holds it is
// (a file that an earlier run as root left in this user's own data folder);
// another user's file in another user's folder is refused. `ours` tells
// whether the new file ends up owned by this process's user.
std::optional<std::string> keep_owner(int fd, const KeptFile& kept, const std::filesystem::path& path,
                                      const std::filesystem::path& dir, bool& ours) {
  struct stat now{};
  if (::fstat(fd, &now) != 0) return os_error_text(errno);
  ours = true;
  if (now.st_uid == kept.uid && now.st_gid == kept.gid) return std::nullopt;
  if (::fchown(fd, kept.uid, kept.gid) == 0) {
    ours = kept.uid == ::geteuid();
    return std::nullopt;
  }
  // EINVAL: an owner that this user namespace cannot name.
  if (errno != EPERM && errno != EINVAL) return os_error_text(errno);
  if (kept.uid == ::geteuid()) return std::nullopt;
  struct stat folder{};
  if (::stat(dir.c_str(), &folder) != 0) return os_error_text(errno);
  if (folder.st_uid == ::geteuid()) return std::nullopt;
  return path.string() + " belongs to another user; not replaced";
}

// Gives the new file `fd` what it keeps of the one it replaces. Owner and
// group first, then the bits: a change of owner clears set-id bits, and none
// is carried over anyway. A file that stays this user's gets read and write
// for its owner so that it reads back; one that keeps another owner keeps its
// bits exactly.
std::optional<std::string> take_over(int fd, const KeptFile& kept, const std::filesystem::path& path,
                                     const std::filesystem::path& dir) {
  bool ours = true;
  if (auto refused = keep_owner(fd, kept, path, dir, ours)) return refused;
  if (::fchmod(fd, ours ? kept.mode | S_IRUSR | S_IWUSR : kept.mode) != 0) return os_error_text(errno);
  return std::nullopt;
}

bool same_kept(const KeptFile& a, const KeptFile& b) { return a.mode == b.mode && a.uid == b.uid && a.gid == b.gid; }

// The refusal of a folder reached through a link that may not be followed
// (owner_rules.hpp), or nullopt.
std::optional<std::string> refused_way(const std::filesystem::path& dir) {
  const owners::Resolved at = owners::resolve(dir.string());
  if (at.refused.empty()) return std::nullopt;
  return owners::planted_link_text(at.refused);
}

// The text of a failure of a step on the temporary file by its name: one
// that another process removed meanwhile is said to be so.
std::string temp_file_error(int err, const std::filesystem::path& tmp, const std::filesystem::path& path) {
  if (err != ENOENT) return os_error_text(err);
  return tmp.string() + ", the new content of " + path.string() + ", was removed before it could replace it (" +
         os_error_text(err) + ")";
}

#ifdef OV_TEST_BUILD
// Test builds: OV_TEST_BEFORE_REPLACE, a shell command, runs right before a
// replacement that keeps what the old file had takes its last look at that
// file, so that a test can change the file in between.
void test_before_last_look() {
  if (const char* cmd = std::getenv("OV_TEST_BEFORE_REPLACE"); cmd && *cmd) (void)std::system(cmd);
}
#endif

}  // namespace

std::optional<std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                   unsigned mode, ReplaceOver over) {
  const bool only_regular = over == ReplaceOver::kRegularFileKeepingMode;
  std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (auto refused = refused_way(dir)) return refused;
  std::optional<KeptFile> kept;
  if (only_regular) {
    if (auto refused = refuse_unless_regular(path, kept)) return refused;
  }
  // Appended piece by piece: GCC 12 at -O3 takes `"." + std::string&&` for an overlapping copy (-Wrestrict).
  std::string tmp_name = ".";
  tmp_name.append(path.filename().string()).append(".tmp-").append(std::to_string(::getpid())).append("-");
  tmp_name.append(std::to_string(g_counter.fetch_add(1)));
  std::filesystem::path tmp = dir / tmp_name;
  // The new file's mode is `mode` less the umask, never the old file's: a
  // file that this user cannot read must not be carried over.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return os_error_text(errno);
  // Locked before anything else is done with it. The lock lives as long as a
  // descriptor of this open file does: the duplicate keeps it until the
  // rename is done.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  FdCloser lock{::fcntl(fd, F_DUPFD_CLOEXEC, 0)};
  if (kept) {
    if (auto refused = take_over(fd, *kept, path, dir)) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return refused;
    }
  } else if (int err = owners::give_to_owner_of(fd, dir.c_str())) {
    // A new file in another user's folder is that user's.
    ::close(fd);
    ::unlink(tmp.c_str());
    return os_error_text(err);
  }
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return os_error_text(err);
  };
  if (!write_all(fd, content)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_error_text(err);
  }
  // What the next reader will get: opened by name, as this user.
  std::string back;
  int err = read_regular_file(tmp, content.size(), back);
  if (err == 0 && back != content) err = EIO;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return temp_file_error(err, tmp, path);
  }
  // What the name holds may have changed while the file was written.
  std::optional<KeptFile> now;
  if (only_regular) {
#ifdef OV_TEST_BUILD
    test_before_last_look();
#endif
    if (auto refused = refuse_unless_regular(path, now)) {
      ::unlink(tmp.c_str());
      return refused;
    }
    // Another file in its place (or one where there was none): the new file
    // keeps what that one has, or the write is refused for it.
    if (now && !(kept && same_kept(*now, *kept))) {
      FdCloser again{lock.fd >= 0 ? -1 : ::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
      const int at = lock.fd >= 0 ? lock.fd : again.fd;
      std::optional<std::string> refused =
          at < 0 ? std::optional(os_error_text(errno)) : take_over(at, *now, path, dir);
      if (refused) {
        ::unlink(tmp.c_str());
        return refused;
      }
    }
  }
  // And the way to the folder, which a link put on it meanwhile would change.
  if (auto refused = refused_way(dir)) {
    ::unlink(tmp.c_str());
    return refused;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return temp_file_error(err, tmp, path);
  }
  sync_directory(dir);  // makes the rename itself durable
  return std::nullopt;
}

bool is_replacement_temp_name(std::string_view name, std::string_view target) {
  std::string prefix = "." + std::string(target) + ".tmp-";
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = name.substr(prefix.size());
  auto digits = [](std::string_view d) {
    return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  auto dash = rest.find('-');
  return dash != std::string_view::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

std::optional<std::vector<std::string>> list_directory(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

bool remove_unlocked_file(const std::filesystem::path& path, const std::function<bool(int fd)>& accept) {
  if (owners::follow_links(path.string()).refused) return false;  // a folder on the way that is not to be followed
  FdCloser file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0) return false;
  struct stat st{};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) return false;  // its writer is still at work
  if (accept && !accept(file.fd)) return false;
  return ::unlink(path.c_str()) == 0;
}

std::vector<std::filesystem::path> remove_stale_replacement_files(const std::filesystem::path& dir,
                                                                  std::string_view target) {
  std::vector<std::filesystem::path> removed;
  for (const auto& name : list_directory(dir).value_or(std::vector<std::string>{})) {
    if (is_replacement_temp_name(name, target) && remove_unlocked_file(dir / name)) removed.push_back(dir / name);
  }
  return removed;
}

}  // namespace ov::fsutil
