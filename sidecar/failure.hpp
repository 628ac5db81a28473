#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace ovimport {

// Why the import cannot go on: a whole sentence for the user. Usage errors
// (bad command line) end the tool with exit code 2, everything else with 1.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& reason, int exit_code = 1) : std::runtime_error(reason), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

// A name or path for a message: in double quotes, with backslash, double quote
// and every control character escaped, so the message stays one plain line.
std::string show(std::string_view text);

}  // namespace ovimport
