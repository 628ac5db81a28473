#include "platform/shell.hpp"

#include <cctype>

#include "lib/spawn.hpp"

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
  // Not waited for; the helper reaps it, so no zombie stays behind.
  if (auto err = spawn_detached({"xdg-open", address})) return "failed to start xdg-open: " + *err;
  return std::nullopt;
}

}  // namespace ov::platform
