#pragma once
// Small file helpers of the shell: directory creation with parents, and the
// safe way to replace a file's whole content.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::fsutil {

// Creates the directory and every missing parent with mode 0777 (less the
// umask); an existing directory is fine. The system error text on failure.
std::optional<std::string> make_dirs(const std::filesystem::path& dir);

// Writes all of data to fd, retrying short writes and EINTR. False with errno
// set on failure.
bool write_all(int fd, std::string_view data);

// Flushes a directory's entries (a rename into it) to disk; errors are ignored.
void sync_directory(const std::filesystem::path& dir);

// Replaces the whole content of `path`: the bytes go to a temporary file in
// the same directory, which is flushed to disk and renamed over `path`. A new
// file gets `mode` (less the umask); an existing one keeps its permissions.
// On failure the old file stays whole and the system error text is returned.
std::optional<std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                   unsigned mode);

}  // namespace ov::fsutil

namespace ov::logging {
// The names in `dir` of rotated logs ("orvanta-parts-" ... ".log", valid
// UTF-8), in listing order; nullopt when the directory cannot be listed.
std::optional<std::vector<std::string>> rotated_log_names(const std::filesystem::path& dir);
}  // namespace ov::logging
