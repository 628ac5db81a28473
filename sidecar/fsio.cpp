#include "fsio.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../src/lib/owner_rules.hpp"
#include "failure.hpp"

namespace fs = std::filesystem;

namespace ovimport::fsio {
namespace {

std::string err_text(int err) { return std::strerror(err); }

bool write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = 0;
  if (::fsync(fd) != 0 && errno != EINVAL) rc = errno;
  ::close(fd);
  return rc;
}

fs::path parent_of(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

// Where a path leads, with every symbolic link on the way judged by the owner
// rules: the links of the folders above its last name and those inside where
// a link leads, not its last name's alone. `path`: absolute, with no link
// left in it (from the first name not taken yet on, as given); `refused`: the
// first link that may not be followed; `error`: the errno of a link that
// could not be read (ELOOP: too many).
struct Resolved {
  std::string path;
  std::string refused;
  int error = 0;
};

constexpr int kMaxLinks = 40;  // as the system follows them

std::string joined(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Whose the file at `end` (a path with no link in it) is, for the owner rules;
// for a name not taken yet, whose a new file there would be.
uid_t owner_for_links(const std::string& end) {
  struct stat st {};
  if (::stat(end.c_str(), &st) == 0) return st.st_uid;
  struct stat dir {};
  if (::stat(folder_of(end).c_str(), &dir) == 0 && dir.st_uid != ::geteuid()) {
    return ::geteuid() == 0 ? dir.st_uid : ::geteuid();
  }
  return ::geteuid();
}

// Walks the names of `rest` from `at` (a path with no link in it), judging
// every link on the way; `at` ends where they lead. false: stopped, with
// `out.refused` or `out.error` set.
bool walk(std::string& at, std::string_view rest, int& hops, Resolved& out) {
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    const std::string name(rest.substr(i, j - i));
    i = j + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      at = folder_of(at);
      continue;
    }
    const std::string next = joined(at, name);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      // Not there, or not to be looked at: the rest as given, for the
      // system to resolve (or not) as it would.
      at = next + std::string(rest.substr(j));
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      at = next;
      continue;
    }
    if (++hops > kMaxLinks) {
      out.error = ELOOP;
      return false;
    }
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {  // too long: changed while it was read
      out.error = n < 0 ? errno : ENAMETOOLONG;
      return false;
    }
    target.resize(static_cast<std::size_t>(n));
    std::string end = !target.empty() && target[0] == '/' ? "/" : at;
    if (!walk(end, target, hops, out)) return false;
    if (!ov::owners::may_follow(st, owner_for_links(end))) {
      out.refused = next;
      return false;
    }
    at = end;
  }
  return true;
}

Resolved resolve(const fs::path& path) {
  Resolved out;
  const std::string& text = path.native();
  if (!text.empty() && text[0] == '/') {
    out.path = "/";
  } else {
    std::error_code ec;
    out.path = fs::current_path(ec).string();
    if (ec) {
      out.error = ec.value();
      return out;
    }
  }
  int hops = 0;
  walk(out.path, text, hops, out);
  return out;
}

std::string planted(const std::string& link) { return ov::owners::planted_link_text(show(link)); }

// Opens `path` for reading, following links only where the owner rules let
// it: another user's link to a file not theirs, anywhere on the way, is
// refused (Failure). The descriptor, or -1 with errno set.
int open_followed(const fs::path& path, int flags) {
  const Resolved first = resolve(path);
  if (!first.refused.empty()) throw Failure(planted(first.refused));
  if (first.error != 0) {
    errno = first.error;
    return -1;
  }
  // The place judged has no link in it; one put there since is not followed.
  int fd = ::open(first.path.c_str(), flags | O_NOFOLLOW);
  if (fd < 0) return fd;
  // The file opened must be the one judged: a link or a folder on the way
  // changed meanwhile is judged again.
  const Resolved again = resolve(path);
  struct stat opened {};
  struct stat now {};
  if (again.refused.empty() && again.error == 0 && ::fstat(fd, &opened) == 0 &&
      ::stat(again.path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
    return fd;
  }
  ::close(fd);
  if (!again.refused.empty()) throw Failure(planted(again.refused));
  errno = EAGAIN;
  return -1;
}

// Reads the file in pieces, handing each to `take` until it answers false.
// 0, or the errno of the failure (ENOENT for a missing file). `size` is the
// file's size as its status gives it, before anything is read.
template <typename Start, typename Take>
int read_pieces(const fs::path& path, std::size_t max_bytes, Start&& start, Take&& take) {
  int fd = open_followed(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return e;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return EINVAL;
  }
  if (static_cast<std::size_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return EFBIG;
  }
  if (!start(static_cast<std::size_t>(st.st_size))) {
    ::close(fd);
    return 0;
  }
  std::size_t total = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (total > max_bytes) {
      ::close(fd);
      return EFBIG;
    }
    if (!take(std::string_view(buf, static_cast<std::size_t>(n)))) break;
  }
  ::close(fd);
  return 0;
}

// 0 and the content, or the errno of the failure (ENOENT for a missing file).
int read_whole(const fs::path& path, std::string& out, std::size_t max_bytes) {
  out.clear();
  return read_pieces(
      path, max_bytes,
      [&](std::size_t size) {
        out.reserve(size);
        return true;
      },
      [&](std::string_view piece) {
        out.append(piece);
        return true;
      });
}

std::string read_error(std::string_view what, const fs::path& path, int err, std::size_t max_bytes) {
  std::string why = err == EINVAL  ? std::string("it is not a regular file")
                    : err == EFBIG ? "it is larger than " + std::to_string(max_bytes >> 20) + " MiB"
                                   : err_text(err);
  return "cannot read " + std::string(what) + " " + show(path.string()) + ": " + why;
}

}  // namespace

std::optional<std::string> read_if_exists(const fs::path& path, std::string_view what, std::size_t max_bytes) {
  std::string out;
  int err = read_whole(path, out, max_bytes);
  if (err == ENOENT) {
    // A dangling symbolic link is not "missing": writing would replace the link.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) throw Failure(read_error(what, path, err, max_bytes));
    return std::nullopt;
  }
  if (err != 0) throw Failure(read_error(what, path, err, max_bytes));
  return out;
}

std::optional<bool> same_content(const fs::path& path, std::string_view data, std::string_view what,
                                 std::size_t max_bytes) {
  bool same = true;
  std::size_t at = 0;
  int err = read_pieces(
      path, max_bytes,
      [&](std::size_t size) {
        same = size == data.size();
        return same;
      },
      [&](std::string_view piece) {
        same = at + piece.size() <= data.size() && data.substr(at, piece.size()) == piece;
        at += piece.size();
        return same;
      });
  if (err == ENOENT) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) throw Failure(read_error(what, path, err, max_bytes));
    return std::nullopt;
  }
  if (err != 0) throw Failure(read_error(what, path, err, max_bytes));
  return same && at == data.size();
}

std::string read_required(const fs::path& path, std::string_view what, std::size_t max_bytes) {
  std::string out;
  int err = read_whole(path, out, max_bytes);
  if (err != 0) throw Failure(read_error(what, path, err, max_bytes));
  return out;
}

bool is_temp_name_for(std::string_view name, std::string_view target) {
  const std::size_t want = 1 + target.size() + kTempMarker.size() + 6;
  if (name.size() != want || name[0] != '.') return false;
  if (name.substr(1, target.size()) != target) return false;
  return name.substr(1 + target.size(), kTempMarker.size()) == kTempMarker;
}

bool is_temp_name(std::string_view name) {
  if (name.size() < 1 + kTempMarker.size() + 6 + 1 || name[0] != '.') return false;
  const std::size_t at = name.size() - 6 - kTempMarker.size();
  return name.substr(at, kTempMarker.size()) == kTempMarker;
}

void remove_stale_temps(const fs::path& dir, std::string_view only_target) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    bool match = only_target.empty() ? is_temp_name(name) : is_temp_name_for(name, only_target);
    if (!match) continue;
    struct stat st {};
    fs::path p = dir / std::string(name);
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(p.c_str());
  }
  ::closedir(d);
}

namespace {

// The file a write replaces: the path, or the file a symbolic link there
// names, where the owner rules let every link on the way be followed
// (another user's link to a file not theirs is refused). The end itself is
// not looked through again.
fs::path write_target(const fs::path& path) {
  const Resolved r = resolve(path);
  if (!r.refused.empty()) throw Failure(planted(r.refused));
  if (r.error != 0) throw Failure("cannot follow the link " + show(path.string()) + ": " + err_text(r.error));
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return path;
  return r.path;
}

// Gives the new file `fd` the owner and group of the file `old` describes, as
// root can. Where that is not allowed, the file is written as this user's
// only when it is this user's already, or when the folder that holds it is;
// another user's file in another user's folder is refused. 0, else the errno
// of a failure; `refused` tells the refusal.
int keep_owner(int fd, const struct stat& old, const fs::path& dir, bool& refused) {
  refused = false;
  struct stat now {};
  if (::fstat(fd, &now) != 0) return errno;
  if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return 0;
  if (::fchown(fd, old.st_uid, old.st_gid) == 0) return 0;
  // EINVAL: an owner that this user namespace cannot name.
  if (errno != EPERM && errno != EINVAL) return errno;
  if (old.st_uid == ::geteuid()) return 0;
  struct stat folder {};
  if (::stat(dir.c_str(), &folder) != 0) return errno;
  refused = folder.st_uid != ::geteuid();
  return 0;
}

std::string refusal(const fs::path& path) { return show(path.string()) + " belongs to another user; not replaced"; }

// A temporary file beside `path` for write_atomically; its descriptor, and
// its name in `tmpl`.
int make_temp(const fs::path& path, std::string& tmpl) {
  tmpl = (parent_of(path) / ("." + path.filename().string() + std::string(kTempMarker) + "XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw Failure("cannot write " + show(path.string()) + ": " + err_text(errno));
  return fd;
}

#ifdef OV_TEST_BUILD
// Test builds: OV_TEST_BEFORE_REPLACE, a shell command, runs right before a
// write takes its last look at the file it replaces, so that a test can
// change the file in between.
void test_before_last_look() {
  if (const char* cmd = std::getenv("OV_TEST_BEFORE_REPLACE"); cmd && *cmd) (void)std::system(cmd);
}
#endif

}  // namespace

void check_replaceable(const fs::path& path_in) {
  const fs::path path = write_target(path_in);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid == ::geteuid()) return;
  // Whether the owner can be kept is known only by trying, on a file of our
  // own beside it that nobody reads.
  std::string tmpl;
  int fd = make_temp(path, tmpl);
  bool refused = false;
  int err = keep_owner(fd, st, parent_of(path), refused);
  ::close(fd);
  ::unlink(tmpl.c_str());
  if (refused) throw Failure(refusal(path));
  if (err != 0) throw Failure("cannot write " + show(path.string()) + ": " + err_text(err));
}

void write_atomically(const fs::path& path_in, std::string_view data) {
  const fs::path path = write_target(path_in);
  const fs::path dir = parent_of(path);

  std::optional<struct stat> old;
  mode_t mode;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) throw Failure("cannot write " + show(path.string()) + ": it is not a regular file");
    old = st;
    mode = st.st_mode & 0777;  // set-id bits are not carried over
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  std::string tmpl;
  int fd = make_temp(path, tmpl);
  // Leaves nothing behind: the temporary file goes, and the file replaced
  // stays as it is.
  auto give_up = [&](const std::string& why) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    throw Failure(why);
  };
  auto fail = [&](int err) { give_up("cannot write " + show(path.string()) + ": " + err_text(err)); };
  // The new file takes the owner and group of `of`, or the write is refused.
  auto keep_owner_of = [&](const struct stat& of) {
    bool refused = false;
    if (int e = keep_owner(fd, of, dir, refused); e != 0) fail(e);
    if (refused) give_up(refusal(path));
  };
  // The owner and group of the file replaced, then its bits (a change of
  // owner clears set-id bits), all before a byte is written. A new file in
  // another user's folder is that user's, where this process may give it.
  if (old) {
    keep_owner_of(*old);
  } else if (int e = ov::owners::give_to_owner_of(fd, dir.c_str()); e != 0) {
    fail(e);
  }
  if (::fchmod(fd, mode) != 0) fail(errno);
  if (!write_all(fd, data)) fail(errno);
  if (::fsync(fd) != 0) fail(errno);
  // What the name holds may have changed while the file was written: another
  // file put there meanwhile is the one whose owner, group and bits are kept,
  // or the write is refused for it. The look is at what the rename replaces,
  // the name itself: a link put there is not followed but refused.
#ifdef OV_TEST_BUILD
  test_before_last_look();
#endif
  if (struct stat now {}; ::lstat(path.c_str(), &now) == 0) {
    if (S_ISLNK(now.st_mode) && ov::owners::follow_links(path.string()).refused) give_up(planted(path.string()));
    if (!S_ISREG(now.st_mode)) give_up("cannot write " + show(path.string()) + ": it is not a regular file");
    if (!old || now.st_uid != old->st_uid || now.st_gid != old->st_gid ||
        (now.st_mode & 0777) != (old->st_mode & 0777)) {
      keep_owner_of(now);
      if (::fchmod(fd, now.st_mode & 0777) != 0) fail(errno);
    }
  }
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) fail(errno);
  if (::rename(tmpl.c_str(), path.c_str()) != 0) fail(errno);
  if (int e = sync_dir(dir); e != 0) {
    throw Failure("cannot flush the directory of " + show(path.string()) + " to disk: " + err_text(e));
  }
}

void ensure_directory(const fs::path& dir) {
  const fs::path parent = parent_of(dir);
  if (::mkdir(dir.c_str(), 0777) == 0) {
    // A new folder in another user's folder is that user's, where this
    // process may give it: given on the folder made, never through a link
    // put in its place, nor to a folder someone else put there.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw Failure("cannot create the directory " + show(dir.string()) + ": " + err_text(errno));
    struct stat st {};
    int e = ::fstat(fd, &st) != 0      ? errno
            : st.st_uid == ::geteuid() ? ov::owners::give_to_owner_of(fd, parent.c_str())
                                       : 0;
    ::close(fd);
    if (e != 0) throw Failure("cannot create the directory " + show(dir.string()) + ": " + err_text(e));
    if (int flushed = sync_dir(parent); flushed != 0) {
      throw Failure("cannot flush the new directory " + show(dir.string()) + " to disk: " + err_text(flushed));
    }
    return;
  }
  int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  if (err == EEXIST)
    throw Failure("cannot create the directory " + show(dir.string()) + ": a file of that name is in the way");
  throw Failure("cannot create the directory " + show(dir.string()) + ": " + err_text(err));
}

void ensure_directories(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) ensure_directories(parent);
  ensure_directory(dir);
}

bool is_regular_file(const fs::path& path) {
  const Resolved r = resolve(path);
  struct stat st {};
  return r.refused.empty() && r.error == 0 && ::stat(r.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void check_link(const fs::path& path) {
  if (const Resolved r = resolve(path); !r.refused.empty()) throw Failure(planted(r.refused));
}

DirLock::DirLock(const fs::path& dir) {
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw Failure("cannot lock the output directory " + show(dir.string()) + ": " + err_text(errno));
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    throw Failure("cannot lock the output directory " + show(dir.string()) + ": " + err_text(e));
  }
}

DirLock::~DirLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ovimport::fsio
