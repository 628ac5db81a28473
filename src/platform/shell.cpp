#include "platform/shell.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <thread>

#include "lib/result.hpp"

extern char** environ;

namespace ov::platform {

std::optional<std::string> shell_open_refusal(std::string_view address) {
  if (address.empty()) return "Refusing to open an empty address";
  if (address.front() == '-') return "Refusing to open an address that begins with \"-\"";
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7f) return "Refusing to open an address that holds control characters";
  }
  static constexpr std::string_view kSchemes[] = {"http://", "https://", "mailto:", "tel:"};
  for (auto scheme : kSchemes) {
    if (address.size() <= scheme.size()) continue;
    bool same = true;
    for (size_t i = 0; i < scheme.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) {
        same = false;
        break;
      }
    }
    if (same) return std::nullopt;
  }
  return "Refusing to open " + std::string(address) +
         ": only http, https, mailto and tel addresses are opened";
}

std::optional<std::string> shell_open(const std::string& address) {
  if (auto refusal = shell_open_refusal(address)) return refusal;

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, default SIGPIPE (we ignore it), nothing blocked.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(address.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, prog.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return "failed to start xdg-open: " + os_error_text(rc);

  // Not waited for; only reaped, so it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

}  // namespace ov::platform
