/*
 * Checks an address and hands it to the first desktop opener that can be started. The check comes
 * before any process is started, and the candidates are then tried in order until one spawns.
 * Success therefore means that an opener was started, not that the address was shown.
 */
#include "platform/shell.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "lib/spawn.hpp"

namespace ov::platform {

std::optional<std::string> shell_open_refusal(std::string_view address) {
  if (address.empty()) return "Refusing to open an empty address";
  if (address.front() == '-') return "Refusing to open an address that begins with \"-\"";
  // Read as unsigned, so the bytes of UTF-8 text, 0x80 and up, do not count as control characters.
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7f) return "Refusing to open an address that holds control characters";
  }
  static constexpr std::string_view kSchemes[] = {"http://", "https://", "mailto:", "tel:"};
  for (auto scheme : kSchemes) {
    // A bare scheme such as "mailto:" is refused, as something must follow it. This also keeps the
    // index below inside the address.
    if (address.size() <= scheme.size()) continue;
    bool same = true;
    for (size_t i = 0; i < scheme.size(); ++i) {
      // The table is in lower case, so only the address is folded: "MAILTO:a" passes.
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

bool running_under_wsl() {
  // The variable's presence is enough, whatever its value. Otherwise the kernel's release text
  // decides, and an unreadable file leaves that text empty, which means no.
  if (std::getenv("WSL_DISTRO_NAME")) return true;
  std::ifstream in("/proc/sys/kernel/osrelease");
  std::string release((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::transform(release.begin(), release.end(), release.begin(), [](unsigned char c) { return std::tolower(c); });
  return release.find("microsoft") != std::string::npos;
}

std::vector<std::vector<std::string>> opener_commands(const std::string& address, bool wsl) {
  std::vector<std::vector<std::string>> out;
  if (wsl) out.push_back({"wslview", address});
  out.push_back({"xdg-open", address});
  out.push_back({"gio", "open", address});
  out.push_back({"gnome-open", address});
  out.push_back({"kde-open", address});
  return out;
}

std::optional<std::string> shell_open(const std::string& address) {
  if (auto refusal = shell_open_refusal(address)) return refusal;
  // The opener's chatter does not belong in our output.
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  SpawnOptions options;
  options.stdin_fd = options.stdout_fd = options.stderr_fd = null_fd;
  std::string last_error = "no desktop opener";
  for (const auto& argv : opener_commands(address, running_under_wsl())) {
    // Not waited for; the helper reaps it, so no zombie stays behind.
    auto err = spawn_detached(argv, options);
    if (!err) {
      // An empty text marks success for the test after the loop. Until then it holds the latest
      // failure, so the caller sees the last one.
      last_error.clear();
      break;
    }
    last_error = *err;
  }
  if (null_fd >= 0) ::close(null_fd);
  if (!last_error.empty())
    return "no desktop opener could be started (xdg-open, gio open, gnome-open, kde-open): " + last_error;
  return std::nullopt;
}

}  // namespace ov::platform
