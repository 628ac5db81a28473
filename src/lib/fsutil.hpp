#pragma once
// Small file helpers: directory creation with parents, writing a whole buffer
// to a descriptor, reading a small regular file, and the safe way to replace a
// file's whole content.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::fsutil {

// Creates the directory and every missing parent with mode 0777 (less the
// umask); an existing directory is fine. A folder made inside a folder of
// another user is given that folder's owner and group at once, where this
// process may (owner_rules.hpp); nothing is made where the way goes through a
// link that may not be followed (its text, as owner_rules.hpp gives it). The
// system error text on other failures.
std::optional<std::string> make_dirs(const std::filesystem::path& dir);

// make_dirs for the crash path: async-signal-safe (no allocation, no lock).
// 0 on success, else the errno of the failure.
int make_dirs_raw(const char* dir) noexcept;

// Writes all of data to fd, retrying short writes and EINTR. False with errno
// set on failure. Async-signal-safe.
bool write_all(int fd, std::string_view data) noexcept;

// Whether a file owned as `file` says, in the folder `folder`, is one this
// process takes for its own there: its user's, or, where it gives what it
// makes to the folder's owner (root in another user's folder), that owner's.
// The only owners whose files the program appends its records to or takes
// its own kept data from, where another user could have left one.
// Async-signal-safe.
bool ours_in(const struct stat& file, const struct stat& folder) noexcept;

// The folder that holds `path` ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& path);

// Opens `path` as open(2) does with `flags` (and `mode` for O_CREAT),
// following symbolic links only where every link on the way may be followed
// (owner_rules.hpp: the running user's link, root's, or one of the owner of
// the file it leads to), and the file at the end of the chain without
// following anything more. Once the file is open the way is looked at again
// and must still lead to that file. A file that O_CREAT makes gets the owner
// a new file in its folder gets (owner_rules.hpp) before that second look.
// `regular` refuses anything but a regular file before it is opened (EISDIR
// for a directory, EINVAL for another kind), so that a FIFO or a device is
// never opened.
struct Opened {
  int fd = -1;           // the open file, or -1
  int error = 0;         // errno of the failure (EPERM for a refused link)
  bool refused = false;  // a link of another user's to a file not theirs, on the way
  std::string refused_link;  // that link
  bool linked = false;   // the name is a symbolic link
  std::string end;       // the file the chain ends at: the name itself when it is no link
};
Opened open_following_links(const std::filesystem::path& path, int flags, bool regular = false, mode_t mode = 0);

// Flushes a directory's entries (a rename into it) to disk; errors are ignored.
void sync_directory(const std::filesystem::path& dir);

// "not a regular file: PATH" when the path (after symbolic links) names a
// directory, a FIFO, a device or a socket. No reader may open those: the open
// of a FIFO blocks until a writer comes, and a device may never end. A link
// that may not be followed (owner_rules.hpp) is refused with its own text.
// nullopt for a regular file and for a path that cannot be examined (whoever
// opens it then reports why).
std::optional<std::string> not_regular_file_error(const std::filesystem::path& path);

// A size as messages write it: whole mebibytes as "256 MiB", any other as
// "262144 bytes".
std::string size_text(std::uint64_t bytes);

// Reads the whole of a regular file of at most max_bytes, following symbolic
// links as open_following_links does. Anything else is refused without
// blocking on it: the kind is checked before the open and again on the
// descriptor, which is opened non-blocking. 0 on success, else the errno of
// the failure (EISDIR for a directory, EINVAL for another kind that is not a
// regular file, EFBIG for a file over the cap, EPERM for a link of another
// user's to a file not theirs).
int read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& out);

// What replace_file_atomically may put its file in the place of.
enum class ReplaceOver {
  // Whatever the name holds (a directory fails the rename); the new file gets
  // `mode` less the umask, whatever the old one had, and the owner a new file
  // in that folder gets (this process's, or, in another user's folder, that
  // user's where this process may give it).
  kAnything,
  // Only a regular file, or nothing yet: a FIFO, a device, a socket or a
  // symbolic link there is refused ("not a regular file: PATH"), a directory
  // with the system's "Is a directory", before anything is written and again
  // right before the rename. The new file keeps the owner, the group and
  // the permission bits (never set-id bits) of the one it replaces; one that
  // ends up this process's user's gets read and write for its owner added so
  // that it reads back. Where the owner cannot be kept (not root), another
  // user's file is replaced as this user's only in a folder of this user's,
  // and refused elsewhere ("PATH belongs to another user; not replaced").
  // What the rename takes the place of is looked at again right before it:
  // another file put there meanwhile is the one whose owner, group and bits
  // are kept, or refused for. A new name gets `mode` less the umask and the
  // owner a new file in that folder gets, as kAnything.
  kRegularFileKeepingMode,
};

// Replaces the whole content of `path`: the bytes go to a temporary file in
// the same directory, which is flushed to disk, read back and renamed over
// `path`. The new file's mode follows `over`; a result that this process
// could not read back is refused as an error. A folder reached through a link
// that may not be followed (owner_rules.hpp) is refused with its text, looked
// at first and again right before the rename. On failure the old file stays
// whole and the system error text is returned.
// The writer holds a lock (flock) on the temporary file until the rename, so
// that a start-up that clears stale temporary files can tell it is in use.
std::optional<std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                   unsigned mode, ReplaceOver over = ReplaceOver::kAnything);

// Whether `name` is a temporary file name of replace_file_atomically for a
// file named `target`: "." target ".tmp-" PID "-" COUNTER.
bool is_replacement_temp_name(std::string_view name, std::string_view target);

// The names of the directory's entries; nullopt when it cannot be listed.
std::optional<std::vector<std::string>> list_directory(const std::filesystem::path& dir);

// Removes a file left behind by a writer that is gone: only a regular file
// (a symbolic link or anything else stays, and so does a file reached
// through a link that may not be followed), only when no process holds a
// lock on it (a writer that is still at work does), and only when `accept`,
// given the file opened for reading, agrees. True when it was removed.
bool remove_unlocked_file(const std::filesystem::path& path, const std::function<bool(int fd)>& accept = {});

// Removes the temporary files of replace_file_atomically for dir/target that
// interrupted writes left behind; the paths removed.
std::vector<std::filesystem::path> remove_stale_replacement_files(const std::filesystem::path& dir,
                                                                  std::string_view target);

}  // namespace ov::fsutil
