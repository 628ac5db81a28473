#pragma once
// Opening an address in the user's browser (or mail / phone program) through
// the desktop opener.
#include <optional>
#include <string>
#include <string_view>

namespace ov::platform {

// Why an address must not be handed to the opener, or nothing when it may:
// only http, https, mailto and tel addresses are opened, never one that
// begins with "-" (the opener would read it as an option) or holds control
// characters.
std::optional<std::string> shell_open_refusal(std::string_view address);

// Checks the address and starts "xdg-open" with it as its one argument (an
// argument list, no shell), without waiting for it. The error text on failure.
std::optional<std::string> shell_open(const std::string& address);

}  // namespace ov::platform
