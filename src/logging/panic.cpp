#include "logging/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ov::logging {

void install_panic_hook() {}

void fatal(std::string_view message, std::source_location where) {
  std::string line = "fatal error at " + std::string(where.file_name()) + ":" +
                     std::to_string(where.line()) + ": " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::abort();
}

}  // namespace ov::logging
