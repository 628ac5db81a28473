#pragma once
#include <source_location>
#include <string_view>

namespace ov::logging {

// Installs the crash handlers: uncaught exceptions, fatal signals. Runs first.
void install_panic_hook();

// A fatal error of our own: recorded with its source location, then the
// process aborts without unwinding.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace ov::logging
