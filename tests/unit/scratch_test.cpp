// SPDX-License-Identifier: GPL-3.0-or-later
// A test's scratch folder goes without reaching past it: links that a test
// leaves in it, to files, folders and nodes of another folder, are removed,
// and what they name keeps its bytes, inode, owner, mode and change time; a
// folder that the test locked goes all the same.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/harness.hpp"

namespace scratch_test {

namespace fs = std::filesystem;

// What a removal must leave as it was.
struct Seen {
  ino_t ino = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  long ctime_s = 0, ctime_ns = 0;
  std::string bytes;               // a file's
  std::vector<std::string> names;  // a folder's
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  os << "inode " << s.ino << ", mode " << std::oct << s.mode << std::dec << ", owner " << s.uid << ":" << s.gid
     << ", ctime " << s.ctime_s << "." << s.ctime_ns << ", " << s.bytes.size() << " bytes, " << s.names.size()
     << " names";
  return os;
}

Seen seen(const fs::path& p) {
  Seen s;
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return s;
  s = {st.st_ino, st.st_mode, st.st_uid, st.st_gid, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, "", {}};
  if (S_ISREG(st.st_mode)) s.bytes = ovtest::read_file(p);
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_IRUSR)) {
    for (const auto& e : fs::directory_iterator(p)) s.names.push_back(e.path().filename().string());
    std::sort(s.names.begin(), s.names.end());
  }
  return s;
}

TEST(TempDir, ItsRemovalFollowsNoLinkAndTakesLockedFoldersAlong) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    mode_t mode;
  } rows[] = {
      {"a private file", [](const fs::path& p) { ovtest::write_file(p, "private\n"); }, 0600},
      {"a read-only file", [](const fs::path& p) { ovtest::write_file(p, "read-only\n"); }, 0444},
      {"a folder without write access",
       [](const fs::path& p) {
         fs::create_directory(p);
         ovtest::write_file(p / "inside", "kept\n");
       },
       0555},
      {"a locked folder", [](const fs::path& p) { fs::create_directory(p); }, 0},
      {"an endless device (a FIFO without root)", [](const fs::path& p) { ovtest::make_endless_node(p); }, 0666},
  };
  ovtest::TempDir elsewhere;
  std::vector<fs::path> targets;
  std::vector<Seen> before;
  fs::path gone;
  {
    ovtest::TempDir scratch;
    gone = scratch.path();
    fs::create_directory(scratch / "locked");
    for (size_t i = 0; i < std::size(rows); ++i) {
      const fs::path target = elsewhere / ("target-" + std::to_string(i));
      rows[i].make(target);
      ASSERT_EQ(::chmod(target.c_str(), rows[i].mode), 0) << rows[i].name;
      // Each one linked from the folder itself and from a folder in it that
      // the test locks.
      fs::create_symlink(target, scratch / ("link-" + std::to_string(i)));
      fs::create_symlink(target, scratch / "locked" / ("link-" + std::to_string(i)));
      targets.push_back(target);
      before.push_back(seen(target));
    }
    ASSERT_EQ(::chmod((scratch / "locked").c_str(), 0), 0);
  }
  struct stat st{};
  EXPECT_NE(::lstat(gone.c_str(), &st), 0) << gone << " is still there";
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(seen(targets[i]), before[i]) << rows[i].name;
}

}  // namespace scratch_test
