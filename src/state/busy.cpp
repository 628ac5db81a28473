/*
 * Keeps one process-wide count of live guards under a mutex; the guard that brings it to zero
 * wakes all waiters.
 */
#include "state/busy.hpp"

#include <condition_variable>
#include <mutex>

#include "lib/threads.hpp"

namespace ov {
namespace {

std::mutex g_mutex;
std::condition_variable g_idle;
std::size_t g_count = 0;

}  // namespace

BusyGuard::BusyGuard() {
  std::lock_guard lock(g_mutex);
  ++g_count;
}

BusyGuard::~BusyGuard() {
  std::lock_guard lock(g_mutex);
  if (--g_count == 0) g_idle.notify_all();
}

std::size_t busy_count() {
  std::lock_guard lock(g_mutex);
  return g_count;
}

bool wait_until_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_mutex);
  // A count already at zero returns true without waiting.
  return g_idle.wait_for(lock, limit, [] { return g_count == 0; });
}

void when_idle(std::chrono::milliseconds limit, std::function<void(bool idle)> then) {
  // The thread is detached, so whatever the callback refers to must outlive the caller's scope.
  start_thread([limit, then = std::move(then)] { then(wait_until_idle(limit)); }).detach();
}

}  // namespace ov
