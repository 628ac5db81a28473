/*
 * Starts child processes through posix_spawnp and, where asked, collects their output under a time
 * limit. Both spawn_detached and run_captured go through spawn_process, which prepares arguments,
 * environment, descriptors and signal state; they differ in who reaps the child, a background
 * thread or the call itself. run_captured loops over reaping, a deadline check, poll and drain
 * until the child and both pipes are finished, and leaves cleanup on every early return to
 * CapturedChild. The list of withheld variables is shared by all threads and guarded by its mutex.
 */
#include "lib/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string_view>

#include "lib/threads.hpp"

extern char** environ;

namespace ov {

namespace {
std::mutex withheld_mutex;
std::vector<std::string> withheld;  // "KEY=value"
}  // namespace

void withhold_from_children(const std::string& name, const std::string& value) {
  std::lock_guard lock(withheld_mutex);
  std::string kv = name + "=" + value;
  // Name and value are matched together: with A=1 withheld, an environment that holds A=2 still
  // passes it on. The search keeps repeated calls from growing the list.
  if (std::find(withheld.begin(), withheld.end(), kv) == withheld.end()) withheld.push_back(std::move(kv));
}

std::vector<std::string> child_environment() {
  std::lock_guard lock(withheld_mutex);
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    if (std::find(withheld.begin(), withheld.end(), kv) == withheld.end()) out.emplace_back(kv);
  }
  return out;
}

Result<pid_t> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return Error{os_error_text(EINVAL)};
  std::vector<char*> args;
  for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  // A named copy, since envp points into its strings and they must last until posix_spawnp has
  // returned.
  const std::vector<std::string> env = options.env ? *options.env : child_environment();
  std::vector<char*> envp;
  for (const auto& s : env) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int targets[3] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
  for (int fd = 0; fd < 3; ++fd) {
    if (targets[fd] >= 0) posix_spawn_file_actions_adddup2(&fa, targets[fd], fd);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE has to be reset explicitly.
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.own_process_group) {
    // Group 0 means a new group numbered by the child's own pid, which is what lets
    // kill_group_and_reap address it as -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) return Error{os_error_text(rc)};
  return pid;
}

std::optional<std::string> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options) {
  auto pid = spawn_process(argv, options);
  if (!pid) return pid.error();
  pid_t child = pid.value();
  start_thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

namespace {

// The child of one run_captured call and its two output pipes. Whatever way
// the call ends, the destructor leaves no child unreaped and no descriptor open:
// a child still running then is killed with its whole group.
class CapturedChild {
 public:
  ~CapturedChild() {
    if (pid > 0 && !reaped) kill_group_and_reap();
    for (int* fd : {&out, &err, &pidfd}) close_fd(*fd);
  }
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void kill_group_and_reap() {
    // The group outlives the child when a grandchild is still in it.
    ::kill(-pid, SIGKILL);
    if (!reaped) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      reaped = true;
    }
  }
  // Checks for the child's exit without blocking. Once reaped is set, waitpid is not called again,
  // because the pid may by then belong to another process.
  bool try_reap() {
    if (reaped) return true;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) reaped = true;
    if (r < 0 && errno == ECHILD) reaped = lost = true;  // someone else reaped it: its status is gone
    return reaped;
  }

  pid_t pid = -1;
  int out = -1, err = -1, pidfd = -1;
  bool reaped = false;
  bool lost = false;
  int status = 0;
};

// Appends what is readable on fd without blocking: 1 when it may hold more
// later, 0 at its end (fd is then closed), -1 with errno on failure.
int drain(int& fd, std::string& into, std::size_t max_output) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // Room left under the cap: with max_output 10 and 8 bytes held, a read of 5 keeps 2. Reading
      // goes on at room 0, so the child does not block on a full pipe.
      std::size_t room = into.size() < max_output ? max_output - into.size() : 0;
      into.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) {
      CapturedChild::close_fd(fd);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 1;
    return -1;
  }
}

}  // namespace

CapturedRun run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         std::size_t max_output) {
  using Clock = std::chrono::steady_clock;
  CapturedRun run;
  auto failed = [&run](int err) {
    run.end = CapturedRun::End::Failed;
    run.error = os_error_text(err);
    return run;
  };
  CapturedChild child;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these ends out of children started meanwhile on other threads, which could
  // hold a write end open and delay the end of output. The dup2 in our child yields descriptors
  // without the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return failed(errno);
  child.out = out_pipe[0];
  int out_w = out_pipe[1];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out_w);
    return failed(e);
  }
  child.err = err_pipe[0];
  int err_w = err_pipe[1];
  int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in < 0) {
    int e = errno;
    ::close(out_w);
    ::close(err_w);
    return failed(e);
  }
  SpawnOptions options;
  options.stdin_fd = null_in;
  options.stdout_fd = out_w;
  options.stderr_fd = err_w;
  options.own_process_group = true;
  // Our copies of the write ends are closed right after this, whether or not it succeeded: while
  // one stayed open here, drain would not see the end of the output.
  auto pid = spawn_process(argv, options);
  ::close(null_in);
  ::close(out_w);
  ::close(err_w);
  if (!pid) {
    run.end = CapturedRun::End::Failed;
    run.error = pid.error();
    return run;
  }
  child.pid = pid.value();
  const auto deadline = Clock::now() + limit;
  // Only the read ends become non-blocking, as drain requires; the child's write ends are separate
  // open files and keep blocking as programs expect.
  for (int* fd : {&child.out, &child.err}) ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) | O_NONBLOCK);
#ifdef SYS_pidfd_open
  // Readable once the child has exited; without it the wait polls.
  child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
#endif

  for (;;) {
    child.try_reap();
    // Tested before the deadline, so a child that has finished by the time the limit passes is
    // still reported with its own status.
    if (child.reaped && child.out < 0 && child.err < 0) break;
    auto now = Clock::now();
    if (now >= deadline) {
      child.kill_group_and_reap();
      run.end = CapturedRun::End::TimedOut;
      return run;
    }
    // Rounded up: with 0.4 ms left, rounding down would give poll a timeout of 0 and spin until
    // the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd fds[3];
    nfds_t n = 0;
    if (child.out >= 0) fds[n++] = {child.out, POLLIN, 0};
    if (child.err >= 0) fds[n++] = {child.err, POLLIN, 0};
    // A pidfd stays readable after the exit, so once the child is reaped it is left out, or poll
    // would return at once while a grandchild still holds a pipe.
    bool watch_exit = !child.reaped && child.pidfd >= 0;
    if (watch_exit) fds[n++] = {child.pidfd, POLLIN, 0};
    // The cap makes the value fit poll's int; a longer limit just takes more rounds, each working
    // out the time left anew.
    int wait_ms = static_cast<int>(std::min<long long>(left, 60'000));
    // No descriptor reports the exit here, so the loop wakes at least every 20 ms to call
    // try_reap.
    if (!child.reaped && child.pidfd < 0) wait_ms = std::min(wait_ms, 20);
    int rc = ::poll(fds, n, wait_ms);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    // Drained without looking at revents: an idle pipe just gives EAGAIN, and a hangup reported
    // without POLLIN is still read to its end.
    if (child.out >= 0 && drain(child.out, run.out, max_output) < 0) return failed(errno);
    if (child.err >= 0 && drain(child.err, run.err, max_output) < 0) return failed(errno);
  }
  if (child.lost) return failed(ECHILD);
  if (WIFEXITED(child.status)) {
    run.end = CapturedRun::End::Exited;
    run.code = WEXITSTATUS(child.status);
  } else {
    run.end = CapturedRun::End::Signaled;
    run.code = WIFSIGNALED(child.status) ? WTERMSIG(child.status) : -1;
  }
  return run;
}

}  // namespace ov
