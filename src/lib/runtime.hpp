#pragma once
// The asynchronous runtime: worker threads for command tasks, a separate pool
// for blocking work (file operations, child processes), and one database
// thread on which the catalog commands run one at a time, in arrival order.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <future>
#include <thread>
#include <type_traits>
#include <vector>

namespace ov {

// A fixed number of threads that run the tasks posted to the pool with
// boost::asio::post. Its threads are started with start_thread, so each has
// an alternate signal stack.
class ThreadPool : public boost::asio::io_context {
 public:
  explicit ThreadPool(int threads);
  // Stops the threads after the tasks they are running; tasks not yet started
  // are dropped.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Waits until every posted task (and every task those post) has run, then
  // lets the threads end.
  void join();

 private:
  boost::asio::executor_work_guard<executor_type> work_;
  std::vector<std::thread> threads_;
};

struct Runtime {
  ThreadPool workers{4};
  ThreadPool blocking{8};
  ThreadPool database{1};
};

// Runs fn on the blocking pool and waits for its result on the calling task.
template <class F>
auto run_blocking(Runtime& rt, F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  std::packaged_task<R()> task(std::forward<F>(fn));
  auto fut = task.get_future();
  boost::asio::post(rt.blocking, [&task] { task(); });
  return fut.get();
}

}  // namespace ov
