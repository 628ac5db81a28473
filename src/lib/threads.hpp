#pragma once
// Every thread the process starts is started through start_thread (or holds a
// SignalStackGuard itself when it needs a stack size of its own): it then has
// an alternate signal stack for its whole life, so a crash on it, a stack
// overflow included, still writes its panic record.
#include <cstddef>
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

template <class F>
std::thread start_thread(F&& fn) {
  return std::thread([fn = std::decay_t<F>(std::forward<F>(fn))]() mutable {
    SignalStackGuard signal_stack;
    fn();
  });
}

}  // namespace ov
