#pragma once
// File access of the import tool: whole-file reads, atomic replacement, the
// directory lock and the removal of temporary files a killed run left behind.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovimport::fsio {

// The cap of every file the tool reads, except the 3D model's, which is the
// app's own bound (lib/model_limit.hpp).
inline constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

// Every read and write here follows a symbolic link only when it is this
// user's, or its target owner's (src/lib/owner_rules.hpp), also a link of a
// folder on the way and one inside where a link leads; another user's link to
// a file not theirs is refused with a Failure that names the link.

// The whole file; nullopt when it does not exist. Throws Failure naming `what`
// and the path for any other error (a directory, unreadable, over the cap).
std::optional<std::string> read_if_exists(const std::filesystem::path& path, std::string_view what,
                                          std::size_t max_bytes = kMaxFileBytes);

// Whether the file holds exactly `data`, read piece by piece, never whole;
// nullopt when it does not exist. Throws Failure as read_if_exists does.
std::optional<bool> same_content(const std::filesystem::path& path, std::string_view data, std::string_view what,
                                 std::size_t max_bytes = kMaxFileBytes);

// The whole file; a missing file is an error too.
std::string read_required(const std::filesystem::path& path, std::string_view what,
                          std::size_t max_bytes = kMaxFileBytes);

// Replaces the file's content: a temporary file in the same directory gets the
// bytes, is flushed to disk and renamed over the target, and the directory is
// flushed. A symbolic link is followed and the file it names is replaced. The
// target keeps its owner, its group and its permission bits (set-id bits
// left out); a new file gets 0666 less the umask, and the owner and group of
// the folder that holds it where this process may give them (root), else
// this process's.
// Where the owner cannot be kept (not root), another user's file is written
// as this user's only in a folder of this user's, and refused elsewhere. On
// any error the temporary file is removed, the target is as it was, and
// Failure names the file.
void write_atomically(const std::filesystem::path& path, std::string_view data);

// Throws the Failure that write_atomically would give for another user's
// file it may not replace, or for a link it may not follow, so that an import
// can stop before it writes anything. Nothing else is checked.
void check_replaceable(const std::filesystem::path& path);

// The temporary name write_atomically uses for `target` in the same directory
// is "." + target + kTempMarker + six random characters.
inline constexpr std::string_view kTempMarker = ".orvanta-tmp-";
bool is_temp_name_for(std::string_view name, std::string_view target);
bool is_temp_name(std::string_view name);

// Removes the temporary files of write_atomically left in `dir` by a run that
// was killed (for any target when `only_target` is empty). Call it only while
// holding the lock that every writer into `dir` holds. Errors are ignored.
void remove_stale_temps(const std::filesystem::path& dir, std::string_view only_target = {});

// Creates the directory when it is missing (its parent must exist) and flushes
// the parent's entry. A new directory takes the owner and group of its
// parent where this process may give them. Throws Failure naming the
// directory.
void ensure_directory(const std::filesystem::path& dir);

// ensure_directory for the directory and every missing one above it.
void ensure_directories(const std::filesystem::path& dir);

// Whether `path` leads to a regular file, through links the owner rules let
// be followed: one there only through another user's link to a file not
// theirs is not looked at, and is not there.
bool is_regular_file(const std::filesystem::path& path);

// Throws the Failure for `path` (a file or a folder) when it, or a folder on
// the way, is another user's link to a file or folder not theirs. Nothing
// else is checked.
void check_link(const std::filesystem::path& path);

// An exclusive flock on a directory, held until destruction. The constructor
// waits for the lock.
class DirLock {
 public:
  explicit DirLock(const std::filesystem::path& dir);
  ~DirLock();
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace ovimport::fsio
