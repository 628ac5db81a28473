#pragma once
// Opening an address in the user's browser (or mail / phone program) through
// the desktop opener.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::platform {

// Why an address must not be handed to the opener, or nothing when it may:
// only http, https, mailto and tel addresses are opened, never one that
// begins with "-" (the opener would read it as an option) or holds control
// characters.
std::optional<std::string> shell_open_refusal(std::string_view address);

// Checks the address and starts the first desktop opener that starts, with
// the address as its last argument (an argument list, no shell), detached and
// with its standard streams on /dev/null: "wslview" first under Windows
// Subsystem for Linux, then "xdg-open", "gio open", "gnome-open" and
// "kde-open". When none starts, the error text of the last attempt.
std::optional<std::string> shell_open(const std::string& address);

// The opener commands shell_open tries, in order.
std::vector<std::vector<std::string>> opener_commands(const std::string& address, bool wsl);
bool running_under_wsl();

}  // namespace ov::platform
