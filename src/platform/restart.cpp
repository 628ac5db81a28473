// Restart, for the process facility (used after an update).
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "lib/spawn.hpp"
#include "logging/log.hpp"
#include "platform/app_private.hpp"

namespace ov::platform {

// Starts the program anew (the file at our path, which an update may have
// replaced) and ends this instance.
void App::restart(CallId id) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return fail(id, "cannot find the program to restart: " + os_error_text(errno));
  std::string exe(buf, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  if (auto err = spawn_detached({exe})) return fail(id, "cannot restart " + exe + ": " + *err);
  logging::info(kTarget, "restarting", {{"program", exe}});
  answer(id, json(nullptr));
  quit(0);
}

}  // namespace ov::platform
