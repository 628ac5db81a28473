#pragma once
// Work that must not be cut in half when the program ends for a restart: an
// import running its tool, a library download. Each holds a BusyGuard while
// it runs; a restart waits (bounded) until none is held.
#include <chrono>
#include <cstddef>
#include <functional>

namespace ov {

class BusyGuard {
 public:
  BusyGuard();
  ~BusyGuard();
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
};

// How many guards are held right now.
std::size_t busy_count();

// Waits until no guard is held, at most `limit`; true when none is held.
bool wait_until_idle(std::chrono::milliseconds limit);

// Calls then(idle) from a thread of its own once no guard is held, or once
// `limit` has passed (idle is then false). Returns at once.
void when_idle(std::chrono::milliseconds limit, std::function<void(bool idle)> then);

}  // namespace ov
