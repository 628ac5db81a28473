#pragma once
// Starting child processes: always from an argv (never through a shell),
// found on PATH, with SIGPIPE back at its default and no blocked signals
// (the application ignores SIGPIPE; a child must not inherit that), and in a
// process group of its own so a caller can end the whole group at a time limit.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace ov {

struct SpawnOptions {
  // Descriptors to install as the child's 0, 1 and 2; -1 inherits ours.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // The whole environment ("KEY=value"); nullopt inherits ours.
  std::optional<std::vector<std::string>> env;
  // A process group of its own (kill(-pid, sig) then reaches the group).
  bool own_process_group = true;
};

// Starts argv[0] with argv. Returns the child's pid, or the system error text
// ("No such file or directory (os error 2)") when it cannot be started.
// The caller must reap the child (waitpid).
Result<pid_t> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Starts argv and does not wait for it; a background thread reaps it when it
// ends, so no zombie stays. nullopt when started, else the error text.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options = {});

}  // namespace ov
