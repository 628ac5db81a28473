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
//    or to the owner of the file it leads to (as the kernel's
//    fs.protected_symlinks does in sticky folders). Another user's link to a
//    file that is not theirs leads nowhere: a write through it is refused
//    before anything is written, a read finds nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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
  return link.st_uid == ::geteuid() || link.st_uid == target_uid;
}

// The text of a refusal by rule 2; `path` is the name this process was asked
// to open.
inline std::string planted_link_text(const std::string& path) {
  return path + ": a link of another user's to a file not theirs; not followed";
}

// Where `path` leads through its chain of symbolic links, with rule 2 judged
// for every link of the chain against the file the chain ends at (for a
// chain that ends at a name not taken yet, against the folder that would
// hold the new file, whose owner it would get by rule 1). Only the last
// component's links are followed here; the folders on the way are taken as
// the system resolves them.
struct Followed {
  std::string path;      // where the chain ends: `path` itself when it is no link
  bool is_link = false;  // `path` is a symbolic link
  bool refused = false;  // a link of the chain may not be followed
  int error = 0;         // errno of a link that could not be read (ELOOP: too many)
};

inline Followed follow_links(const std::string& path) {
  constexpr int kMaxLinks = 40;  // as the system follows them
  Followed out;
  out.path = path;
  std::vector<uid_t> link_owners;
  for (int hop = 0;; ++hop) {
    struct stat st{};
    if (::lstat(out.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hop == kMaxLinks) {
      out.error = ELOOP;
      return out;
    }
    out.is_link = true;
    link_owners.push_back(st.st_uid);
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
  if (link_owners.empty()) return out;
  uid_t target_uid = ::geteuid();
  struct stat end{};
  if (::stat(out.path.c_str(), &end) == 0) {
    target_uid = end.st_uid;
  } else {
    auto slash = out.path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : out.path.substr(0, slash);
    struct stat dir{};
    if (::stat(folder.c_str(), &dir) == 0 && dir.st_uid != ::geteuid()) {
      // A new file there would be the folder owner's (rule 1) only where
      // this process may give it away; otherwise it would be this user's.
      target_uid = ::geteuid() == 0 ? dir.st_uid : ::geteuid();
    }
  }
  for (uid_t owner : link_owners) {
    struct stat link{};
    link.st_uid = owner;
    if (!may_follow(link, target_uid)) out.refused = true;
  }
  return out;
}

}  // namespace ov::owners
