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

DatabaseLane::~DatabaseLane() {
  std::deque<Waiting> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(waiting_);
  }
  pool_.stop();
  // What the dropped tasks hold goes now, not after the running task.
  dropped.clear();
}

void DatabaseLane::post(Kind kind, std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    waiting_.push_back(Waiting{kind, 0, std::move(task)});
  }
  boost::asio::post(pool_, [this] {
    if (auto task = take_next()) task();
  });
}

std::size_t DatabaseLane::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

// The task due now: a barrier at the front; else, among the tasks before the
// first barrier, the first of the most urgent kind, unless a task that came
// before it has been passed over kMaxPassed times already (the first such
// task is due then). Every task that came before the one taken is passed over
// once more. The first of a kind has been passed over at least as often as
// any later one of the kind, so tasks of one kind keep their order.
std::function<void()> DatabaseLane::take_next() {
  std::lock_guard lock(mu_);
  if (waiting_.empty()) return {};  // dropped as the lane ends
  std::size_t end = 0;
  while (end < waiting_.size() && waiting_[end].kind != Kind::Barrier) ++end;
  std::size_t pick = 0;
  if (end > 0) {
    for (std::size_t i = 1; i < end; ++i)
      if (waiting_[i].kind < waiting_[pick].kind) pick = i;
    for (std::size_t i = 0; i < pick; ++i) {
      if (waiting_[i].passed >= kMaxPassed) {
        pick = i;
        break;
      }
    }
    for (std::size_t i = 0; i < pick; ++i) ++waiting_[i].passed;
  }
  auto task = std::move(waiting_[pick].task);
  waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(pick));
  ++started_;
  return task;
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
