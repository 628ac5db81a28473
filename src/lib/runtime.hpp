#pragma once
// The asynchronous runtime: worker threads for command tasks, a separate pool
// for blocking work (file operations, child processes), and one database
// thread on which the catalog commands run one at a time, in arrival order.
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <future>
#include <type_traits>

namespace ov {

struct Runtime {
  boost::asio::thread_pool workers{4};
  boost::asio::thread_pool blocking{8};
  boost::asio::thread_pool database{1};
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
