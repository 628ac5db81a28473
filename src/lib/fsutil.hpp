#pragma once
// Small file helpers: directory creation with parents, writing a whole buffer
// to a descriptor, and the safe way to replace a file's whole content.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ov::fsutil {

// Creates the directory and every missing parent with mode 0777 (less the
// umask); an existing directory is fine. The system error text on failure.
std::optional<std::string> make_dirs(const std::filesystem::path& dir);

// make_dirs for the crash path: async-signal-safe (no allocation, no lock).
// 0 on success, else the errno of the failure.
int make_dirs_raw(const char* dir) noexcept;

// Writes all of data to fd, retrying short writes and EINTR. False with errno
// set on failure. Async-signal-safe.
bool write_all(int fd, std::string_view data) noexcept;

// Flushes a directory's entries (a rename into it) to disk; errors are ignored.
void sync_directory(const std::filesystem::path& dir);

// Replaces the whole content of `path`: the bytes go to a temporary file in
// the same directory, which is flushed to disk and renamed over `path`. A new
// file gets `mode` (less the umask); an existing one keeps its permissions.
// On failure the old file stays whole and the system error text is returned.
std::optional<std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                   unsigned mode);

}  // namespace ov::fsutil
