#include "lib/runtime.hpp"

#include <system_error>

#include "lib/threads.hpp"

namespace ov {

// A concurrency hint of 1 lets the scheduler of a one-thread pool skip some locking.
ThreadPool::ThreadPool(int threads)
    : boost::asio::io_context(threads == 1 ? 1 : 0), work_(boost::asio::make_work_guard(*this)) {
  threads_.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) threads_.push_back(start_thread([this] { run(); }));
}

ThreadPool::~ThreadPool() {
  stop();
  join();
}

void ThreadPool::join() {
  work_.reset();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

TaskThreads::TaskThreads(std::size_t limit) : limit_(limit < 1 ? 1 : limit) {}

TaskThreads::~TaskThreads() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  waiting_.clear();
  idle_.wait(lock, [this] { return running_ == 0; });
  join_ended(lock);
}

void TaskThreads::post(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (stopping_) return;
  join_ended(lock);
  if (running_ >= limit_) {
    waiting_.push_back(std::move(task));
    return;
  }
  // Entered under the lock: the thread's end, which moves it to ended_, waits for it.
  std::thread t;
  try {
    t = start_thread([this, task]() mutable { run(std::move(task)); });
  } catch (const std::system_error&) {
    // No thread to be had now: the task waits for a running one, if any.
    if (running_ == 0) throw;
    waiting_.push_back(std::move(task));
    return;
  }
  ++running_;
  auto id = t.get_id();
  live_.emplace(id, std::move(t));
}

void TaskThreads::run(std::function<void()> task) {
  for (;;) {
    task();
    task = nullptr;  // what the task held goes before the next one starts
    std::lock_guard lock(mu_);
    if (!stopping_ && !waiting_.empty()) {
      task = std::move(waiting_.front());
      waiting_.pop_front();
      continue;
    }
    --running_;
    auto self = live_.find(std::this_thread::get_id());
    ended_.push_back(std::move(self->second));
    live_.erase(self);
    idle_.notify_all();
    return;
  }
}

void TaskThreads::join() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0 && waiting_.empty(); });
  join_ended(lock);
}

std::size_t TaskThreads::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

// The threads in ended_ have left their tasks and only return; they are
// joined without the lock, which they no longer take.
void TaskThreads::join_ended(std::unique_lock<std::mutex>& lock) {
  if (ended_.empty()) return;
  std::vector<std::thread> done = std::move(ended_);
  ended_.clear();
  lock.unlock();
  for (auto& t : done) t.join();
  lock.lock();
}

}  // namespace ov
