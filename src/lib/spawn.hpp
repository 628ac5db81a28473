#pragma once
// Starting child processes: always from an argv (never through a shell),
// found on PATH, with SIGPIPE back at its default and no blocked signals
// (the application ignores SIGPIPE; a child must not inherit that), and in a
// process group of its own so a caller can end the whole group at a time limit.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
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
  // The whole environment ("KEY=value"); nullopt inherits ours, without the
  // variables withheld from children.
  std::optional<std::vector<std::string>> env;
  // A process group of its own (kill(-pid, sig) then reaches the group).
  bool own_process_group = true;
};

// Marks a variable of our environment, at the value we gave it, as set for the
// processes of our own window (the page's web process) and not meant for the
// programs we start: spawn_process leaves it out of an inherited environment
// while it holds that value. A browser opened for a link, the import tool or
// the program restarted after an update then see the environment we were
// started with.
void withhold_from_children(const std::string& name, const std::string& value);

// Our environment ("KEY=value") without the variables withheld from children.
std::vector<std::string> child_environment();

// Starts argv[0] with argv. Returns the child's pid, or the system error text
// ("No such file or directory (os error 2)") when it cannot be started.
// The caller must reap the child (waitpid).
Result<pid_t> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Starts argv and does not wait for it; a background thread reaps it when it
// ends, so no zombie stays. nullopt when started, else the error text.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// The end of a child run by run_captured.
struct CapturedRun {
  enum class End {
    Exited,    // exited by itself; code holds its exit status
    Signaled,  // ended by a signal (not ours)
    TimedOut,  // still running or holding its outputs at the limit: its group was killed
    Failed,    // could not be started, or reading its outputs failed; error holds why
  };
  End end = End::Failed;
  int code = -1;
  std::string out;    // standard output (Exited, Signaled)
  std::string err;    // standard error (Exited, Signaled)
  std::string error;  // Failed: the system error text
};

// Runs argv (spawn_process: no shell, a process group of its own, SIGPIPE at
// its default) with standard input from /dev/null and both outputs captured,
// and waits until it has exited AND both outputs are at their end, so a
// background process it leaves holding them is waited for as well. At the
// limit the whole process group is killed with SIGKILL (a grandchild that
// keeps writing dies too), the child is reaped and the outcome is TimedOut.
// At most max_output bytes of each output are kept; the rest is read and
// dropped. The child never outlives the call unreaped, whatever happens.
CapturedRun run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         std::size_t max_output = std::size_t{16} << 20);

}  // namespace ov
