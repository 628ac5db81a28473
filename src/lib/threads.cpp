#include "lib/threads.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <system_error>

namespace ov {

namespace {
// The starts left under a test's limit; negative: no limit.
std::atomic<std::int64_t> g_starts_left{-1};
}  // namespace

void set_thread_start_limit(std::optional<std::size_t> more) {
  g_starts_left.store(more ? static_cast<std::int64_t>(*more) : -1);
}

void detail::count_thread_start() {
  std::int64_t left = g_starts_left.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "no thread can be started");
    if (g_starts_left.compare_exchange_weak(left, left - 1)) return;
  }
}

SignalStackGuard::SignalStackGuard() noexcept {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  // A guard page below the stack: a handler that overran it would fault
  // (and end the process) instead of writing over a neighbouring mapping.
  size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  size_t size = kAltStackSize + page;
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = static_cast<char*>(map) + page;
  ss.ss_size = kAltStackSize;
  if (::mprotect(map, page, PROT_NONE) != 0 || ::sigaltstack(&ss, nullptr) != 0) {
    ::munmap(map, size);
    return;
  }
  mapping_ = map;
  mapping_size_ = size;
}

SignalStackGuard::~SignalStackGuard() {
  if (!mapping_) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  ::munmap(mapping_, mapping_size_);
}

}  // namespace ov
