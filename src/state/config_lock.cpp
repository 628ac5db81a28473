// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/config_lock.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lib/owner_rules.hpp"
#include "lib/result.hpp"

namespace ov {
namespace fs = std::filesystem;

std::chrono::milliseconds config_lock_wait() {
#ifdef OV_TEST_BUILD
  if (const char* env = std::getenv("OV_CONFIG_LOCK_WAIT_SECS"); env && *env) {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (*end == '\0' && v > 0) return std::chrono::seconds(v);
  }
#endif
  return kConfigLockWait;
}

namespace {

using Clock = std::chrono::steady_clock;

// The signal that ends a wait for a lock at its bound. A timer of the waiting
// thread sends it to that thread alone; its handler does nothing, and without
// SA_RESTART the waiting flock returns with EINTR.
int wake_signal() {
  static const int sig = [] {
    const int s = SIGRTMIN + 4;
    struct sigaction sa{};
    sa.sa_handler = +[](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(s, &sa, nullptr);
    return s;
  }();
  return sig;
}

timespec as_timespec(Clock::duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns < 1) ns = 1;  // 0 would disarm the timer
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Where no timer can be had: tries again every 10 ms until the deadline.
int poll_for_lock(int fd, Clock::time_point deadline) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    if (Clock::now() >= deadline) return ETIMEDOUT;
    timespec step{0, 10'000'000};
    ::nanosleep(&step, nullptr);
  }
}

// Waits in flock (so that the system lists this process as a waiter) until
// the lock is had or the deadline passes.
int wait_for_lock(int fd, Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return ETIMEDOUT;
  const int sig = wake_signal();
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = sig;
  ev._sigev_un._tid = static_cast<pid_t>(::gettid());
  timer_t timer{};
  if (::timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) return poll_for_lock(fd, deadline);
  sigset_t mine;
  sigset_t before;
  sigemptyset(&mine);
  sigaddset(&mine, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &mine, &before);
  // At the deadline, and every 10 ms after it: a signal that came between
  // two waits, before the second began, is made up for by the next.
  itimerspec at{};
  at.it_value = as_timespec(left);
  at.it_interval = timespec{0, 10'000'000};
  int err = 0;
  if (::timer_settime(timer, 0, &at, nullptr) != 0) {
    err = -1;
  } else {
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        err = errno;
        break;
      }
      if (Clock::now() >= deadline) {
        err = ETIMEDOUT;
        break;
      }
    }
  }
  // A signal of the timer that is due now is taken before the mask goes
  // back: none reaches a later call of this thread.
  ::timer_delete(timer);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (err == -1) return poll_for_lock(fd, deadline);
  return err;
}

// flock(fd, LOCK_EX) given up at the deadline: 0 once held, ETIMEDOUT, or the
// errno of another failure. A lock that nobody holds is taken at once,
// without a timer.
int lock_until(int fd, Clock::time_point deadline) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    return wait_for_lock(fd, deadline);
  }
}

// Whether the folder's mode lets a class of users make files in it (write
// and search) that may not list it (no read): their processes cannot open
// the folder to lock it and take the lock file instead.
bool writable_unlisted(mode_t mode) {
  for (int shift : {6, 3, 0}) {
    const mode_t bits = (mode >> shift) & 7;
    if ((bits & 3) == 3 && !(bits & 4)) return true;
  }
  return false;
}

// The lock file, opened for reading (all that an flock needs) and never
// through a symbolic link; made when `make` and it is missing. A new one is
// the folder owner's, with mode 0644 whatever the umask, so that every
// process that changes the configuration there can open it. -1 with `err`
// set when it cannot be had; anything but a regular file is refused.
int open_lock_file(const fs::path& dir, bool make, int& err) {
  const fs::path file = dir / kConfigLockFileName;
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(file.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && make) {
    fd = ::open(file.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      (void)::fchmod(fd, 0644);
      (void)owners::give_to_owner_of(fd, dir.c_str());
    } else if (errno == EEXIST) {
      fd = ::open(file.c_str(), kFlags);  // another process made it meanwhile
    }
  }
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ConfigDirLock::ConfigDirLock(const fs::path& dir, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  const fs::path folder = dir.empty() ? fs::path(".") : dir;
  auto held_elsewhere = [&] { return "another process holds the configuration in " + folder.string(); };

  // A folder reached through another user's link to a folder not theirs
  // (owner_rules.hpp) is not opened: nothing is written there either, and
  // the write names the link.
  if (!owners::resolve(folder.string()).refused.empty()) return;
  dir_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int dir_err = dir_fd_ < 0 ? errno : 0;
  // No folder there: nothing can be written in it, and nothing to keep apart.
  if (dir_err == ENOENT || dir_err == ENOTDIR) return;
  if (dir_fd_ >= 0) {
    if (int err = lock_until(dir_fd_, deadline)) {
      release();
      failure_ = err == ETIMEDOUT ? held_elsewhere()
                                  : "the configuration in " + folder.string() + " cannot be locked (" +
                                        os_error_text(err) + ")";
      return;
    }
  }
  struct stat st{};
  const bool needed = dir_fd_ < 0 || (::fstat(dir_fd_, &st) == 0 && writable_unlisted(st.st_mode));
  int file_err = 0;
  file_fd_ = open_lock_file(folder, needed, file_err);
  if (file_fd_ >= 0) {
    if (int err = lock_until(file_fd_, deadline)) {
      release();
      failure_ = err == ETIMEDOUT ? held_elsewhere()
                                  : "the configuration in " + folder.string() + " cannot be locked (" +
                                        (folder / kConfigLockFileName).string() + ": " + os_error_text(err) + ")";
    }
    return;
  }
  // The folder's lock alone: a process that cannot open the folder cannot
  // have this lock file either, and fails.
  if (dir_fd_ >= 0) return;
  failure_ = "the configuration in " + folder.string() + " cannot be locked (the folder cannot be opened: " +
             os_error_text(dir_err) + "; " + (folder / kConfigLockFileName).string() + ": " +
             os_error_text(file_err) + ")";
}

ConfigDirLock::~ConfigDirLock() { release(); }

void ConfigDirLock::release() {
  // Each lock goes with the last descriptor of its open file.
  if (file_fd_ >= 0) ::close(file_fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
  file_fd_ = dir_fd_ = -1;
}

}  // namespace ov
