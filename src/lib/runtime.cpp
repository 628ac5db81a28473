#include "lib/runtime.hpp"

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

}  // namespace ov
