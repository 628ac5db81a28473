// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Removing a test's scratch folder without reaching past it: a symbolic link
// in it is removed, never followed, and only a folder of its own (opened
// without following a link) gets its owner's access back when a test locked
// it, so that what it holds can be removed. Nothing outside the folder is
// read, changed or removed, whatever links a test left in it. Header only:
// the import tool's tests use it too, which link nothing of the app.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace ovtest {

namespace scratch_detail {

// The folder `name` (relative to `at`) opened for listing, never through a
// link: -1 when it is no folder. One that its owner may not list or change is
// given the owner's access first.
inline int open_own_folder(int at, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(at, name, kFlags);
  if (fd < 0 && errno == EACCES) {
    // Not even readable: change its mode by name, which never follows a link
    // (AT_SYMLINK_NOFOLLOW refuses one), then open it.
    struct stat st {};
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return -1;
    if (::fchmodat(at, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    fd = ::openat(at, name, kFlags);
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) (void)::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
  return fd;
}

// Removes everything in the open folder `fd` (closed here).
inline void empty_folder(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (int sub = open_own_folder(fd, name.c_str()); sub >= 0) empty_folder(sub);
      (void)::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      (void)::unlinkat(fd, name.c_str(), 0);  // a link itself, never what it names
    }
  }
  ::closedir(dir);
}

}  // namespace scratch_detail

// Removes the scratch folder `path` and everything in it; a link in its
// place is removed itself. Errors are ignored: what cannot go stays.
inline void remove_scratch(const std::filesystem::path& path) {
  int fd = scratch_detail::open_own_folder(AT_FDCWD, path.c_str());
  if (fd < 0) {
    (void)::unlink(path.c_str());
    return;
  }
  scratch_detail::empty_folder(fd);
  (void)::rmdir(path.c_str());
}

}  // namespace ovtest
