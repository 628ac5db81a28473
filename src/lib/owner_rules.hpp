// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whose a file is where this process works among other users' files (run as
// root with a user's HOME, or importing into another user's project): the
// rules that the app and the import tool share. Header only, and free of the
// app's other code, since the import tool links none of it.
//
// 1. What this process makes new (a file or a folder) inside a folder of
//    another user is that user's: it takes the folder's owner and group,
//    set on the new descriptor before the file takes its name (a folder at
//    once after its mkdir). Where that is not allowed (not root), it stays
//    this process's, as it always was.
// 2. A symbolic link is followed only when it belongs to the running user,
//    to the owner of the file it leads to (as the kernel's
//    fs.protected_symlinks does in sticky folders), or to root. Another
//    user's link to a file that is not theirs leads nowhere: a write through
//    it is refused before anything is written, a read finds nothing. A link
//    of root's was planted by no other user, and root may write where it
//    leads anyway: refusing it would protect nothing and would break the
//    links an administrator or the distribution made (/srv/parts leading to
//    a user's folder, say). Every link on the way is judged, not the last
//    name's alone: those of the folders above it, and those inside where a
//    link leads, so that a folder link cannot take a write where a file link
//    could not.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace ov::owners {

// Rule 1 for a new file or folder open at `fd`, made inside the folder whose
// status is `folder`. 0, or the errno of a failure other than "not allowed"
// (EPERM; EINVAL for an owner this user namespace cannot name), which leaves
// the new file this process's. Async-signal-safe.
inline int give_to_folder_owner(int fd, const struct stat& folder) noexcept {
  if (folder.st_uid == ::geteuid()) return 0;
  if (::fchown(fd, folder.st_uid, folder.st_gid) == 0) return 0;
  return (errno == EPERM || errno == EINVAL) ? 0 : errno;
}

// Rule 1 by the folder's path: looks the folder up (following links) and
// gives the new descriptor its owner. A folder that cannot be looked at
// leaves the file as it is (0).
inline int give_to_owner_of(int fd, const char* folder) noexcept {
  struct stat st{};
  if (::stat(folder, &st) != 0) return 0;
  return give_to_folder_owner(fd, st);
}

// Rule 2 for one link (its own status, from lstat) that leads to a file owned
// by `target_uid`.
inline bool may_follow(const struct stat& link, uid_t target_uid) noexcept {
  return link.st_uid == ::geteuid() || link.st_uid == target_uid || link.st_uid == 0;
}

// The text of a refusal by rule 2; `path` is the name this process was asked
// to open.
inline std::string planted_link_text(const std::string& path) {
  return path + ": a link of another user's to a file not theirs; not followed";
}

// Where a path leads, with every symbolic link on the way judged by rule 2.
// `path`: absolute, with no link left in it (from the first name not taken
// yet on, the rest as given, for the system to resolve or not as it would);
// `refused`: the first link that may not be followed, as a path with no link
// before its last name; `error`: the errno of a link that could not be read
// (ELOOP: too many).
struct Resolved {
  std::string path;
  std::string refused;
  int error = 0;
};

namespace detail {

constexpr int kMaxLinks = 40;  // as the system follows them

inline std::string joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

inline std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Whose the file at `end` (a path with no link in it) is, for rule 2; for a
// name not taken yet, whose a new file there would be: the folder owner's
// where this process gives it away (rule 1, as root), else this user's.
inline uid_t owner_for_links(const std::string& end) {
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
inline bool walk(std::string& at, std::string_view rest, int& hops, Resolved& out) {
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
      // Not there, or not to be looked at: the rest as given.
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
    if (!may_follow(st, owner_for_links(end))) {
      out.refused = next;
      return false;
    }
    at = end;
  }
  return true;
}

}  // namespace detail

inline Resolved resolve(const std::string& path) {
  Resolved out;
  if (!path.empty() && path[0] == '/') {
    out.path = "/";
  } else {
    std::string cwd(256, '\0');
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) {
        out.error = errno;
        return out;
      }
      cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    out.path = cwd;
  }
  int hops = 0;
  detail::walk(out.path, path, hops, out);
  return out;
}

// Where the name `path` leads through its own chain of symbolic links, with
// every link on the way judged by rule 2 as resolve() does.
struct Followed {
  std::string path;          // where the chain ends, as its links name it: `path` itself when it is no link
  std::string resolved;      // the same place as resolve() gives it, with no link left in it
  bool is_link = false;      // `path` is a symbolic link
  bool refused = false;      // a link on the way may not be followed
  std::string refused_link;  // that link
  int error = 0;             // errno of a link that could not be read (ELOOP: too many)
};

inline Followed follow_links(const std::string& path) {
  Followed out;
  out.path = path;
  for (int hop = 0;; ++hop) {
    struct stat st{};
    if (::lstat(out.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hop == detail::kMaxLinks) {
      out.error = ELOOP;
      return out;
    }
    out.is_link = true;
    std::string next(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(out.path.c_str(), next.data(), next.size());
    if (n < 0) {
      out.error = errno;
      return out;
    }
    if (static_cast<std::size_t>(n) >= next.size()) {  // changed while it was read
      out.error = ENAMETOOLONG;
      return out;
    }
    next.resize(static_cast<std::size_t>(n));
    if (!next.empty() && next[0] == '/') {
      out.path = next;
    } else {
      auto slash = out.path.rfind('/');
      out.path = slash == std::string::npos ? next : out.path.substr(0, slash + 1) + next;
    }
  }
  Resolved r = resolve(path);
  out.resolved = std::move(r.path);
  if (!r.refused.empty()) {
    out.refused = true;
    out.refused_link = std::move(r.refused);
  } else if (r.error != 0) {
    out.error = r.error;
  }
  return out;
}

}  // namespace ov::owners
