/*
 * Looks up per-user folders, environment first and password database last, without creating them
 * or checking that they exist.
 */
#include "lib/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ov {

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it names no limit; 16384 bytes then serve.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry also yields 0, with `found` null.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return found->pw_dir;
  return {};
}

std::optional<std::filesystem::path> data_base_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  if (auto home = home_dir(); !home.empty()) return home / ".local/share";
  return std::nullopt;
}

}  // namespace ov
