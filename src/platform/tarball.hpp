#pragma once
// Unpacking an update package: a gzip-compressed POSIX ustar archive that
// holds only regular files and directories, with relative paths inside the
// archive ("./" in front is allowed). Anything else is refused: absolute
// paths, "..", symbolic and hard links, devices, FIFOs, GNU and pax
// extension entries, a damaged header or a short archive.
#include <filesystem>
#include <optional>
#include <string>

namespace ov::tarball {

// Unpacks `archive` into `dir`, which must not exist yet (it is created with
// mode 0755). On failure `dir` is removed again and the text says why.
std::optional<std::string> extract(const std::filesystem::path& archive, const std::filesystem::path& dir);

}  // namespace ov::tarball
