#pragma once
// Every thread the process starts is started through start_thread (or holds a
// SignalStackGuard itself when it needs a stack size of its own): it then has
// an alternate signal stack for its whole life, so a crash on it, a stack
// overflow included, still writes its panic record.
#include <cstddef>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace ov {

// The size of every alternate signal stack, the main thread's included.
inline constexpr std::size_t kAltStackSize = 256 * 1024;

// An alternate signal stack for the calling thread while the object lives.
// The fault handlers run on it, so a fault still writes its record when the
// thread's own stack is used up (a stack overflow); without one the kernel
// ends the process silently. Every thread the process starts holds one from
// its start to its end (see start_thread below). A thread that
// has one already (the main thread; under the sanitizers, every thread the
// sanitizer runtime set up) keeps it, and the guard does nothing.
class SignalStackGuard {
 public:
  SignalStackGuard() noexcept;
  ~SignalStackGuard();
  SignalStackGuard(const SignalStackGuard&) = delete;
  SignalStackGuard& operator=(const SignalStackGuard&) = delete;

 private:
  void* mapping_ = nullptr;  // the stack and the guard page below it
  std::size_t mapping_size_ = 0;
};

// Tests only: while a limit is set, at most that many more threads are
// started through start_thread; each start after them fails as std::thread
// fails when the system has no thread to give (the thread limit reached):
// std::system_error with resource_unavailable_try_again. nullopt lifts it.
void set_thread_start_limit(std::optional<std::size_t> more);

namespace detail {
// Counts one start against the limit; throws as above when none is left.
void count_thread_start();
}  // namespace detail

// Throws std::system_error when no thread can be started.
template <class F>
std::thread start_thread(F&& fn) {
  detail::count_thread_start();
  return std::thread([fn = std::decay_t<F>(std::forward<F>(fn))]() mutable {
    SignalStackGuard signal_stack;
    fn();
  });
}

// Runs a task on a thread of its own, or here at once when no thread can be
// started; joined when it goes out of scope. The task throws nothing.
class Beside {
 public:
  template <class F>
  explicit Beside(F task) {
    try {
      thread_ = start_thread(task);
    } catch (...) {
      task();  // nothing was started
    }
  }
  ~Beside() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

 private:
  std::thread thread_;
};

}  // namespace ov
