#pragma once
// Every thread the process starts is started through start_thread (or holds a
// logging::SignalStackGuard itself when it needs a stack size of its own): it
// then has an alternate signal stack for its whole life, so a crash on it,
// a stack overflow included, still writes its panic record.
#include <thread>
#include <type_traits>
#include <utility>

#include "logging/panic.hpp"

namespace ov {

template <class F>
std::thread start_thread(F&& fn) {
  return std::thread([fn = std::decay_t<F>(std::forward<F>(fn))]() mutable {
    logging::SignalStackGuard signal_stack;
    fn();
  });
}

}  // namespace ov
