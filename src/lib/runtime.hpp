#pragma once
// The asynchronous runtime: a thread of its own for each command task and for
// each blocking step of one (file operations, child processes), one database
// thread on which the catalog commands run one at a time, search pages before
// the lists queued ahead of them, and one on which the configuration
// commands run in their order.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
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

// Runs each task posted to it on a thread of its own (started with
// start_thread), so a task that waits for the network, the browser or a child
// process holds up no other. The threads are a bound on resources, not a
// queue in normal use: only beyond `limit` tasks at once does a further task
// wait for one of them to end, and such tasks then start in the order they came.
// An exception that leaves a task ends the process through the panic hook.
class TaskThreads {
 public:
  explicit TaskThreads(std::size_t limit);
  // Tasks not yet started are dropped; waits for the running ones to end.
  ~TaskThreads();
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;
  void post(std::function<void()> task);
  // Waits until every posted task (and every task those post) has run.
  void join();
  // Tasks running now (tests).
  std::size_t running() const;

 private:
  void run(std::function<void()> task);
  void join_ended(std::unique_lock<std::mutex>& lock);

  const std::size_t limit_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> waiting_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::map<std::thread::id, std::thread> live_;
  std::vector<std::thread> ended_;  // their tasks are done; joined by the next post or join
};

// The database thread: runs the tasks posted to it one at a time. Among the
// tasks waiting between two barriers, a first page of results starts before
// further pages, and a page before the list and facet commands, so that the
// page the window waits for does not queue behind the facet lists of an
// earlier text that have not started (a running task is never interrupted).
// Tasks of one kind start in the order they came, and a task is passed over
// at most kMaxPassed times, so that pages sent without pause still let the
// lists through. A barrier (every task posted without a kind) keeps its place:
// it starts after every task that came before it and before every task that
// came after it.
class DatabaseLane {
 public:
  enum class Kind {
    FirstPage,  // a search's first page
    NextPage,   // a further page of a search
    List,       // a list, facet or single-part lookup
    Barrier,
  };
  // How many tasks that came later may start before a waiting one.
  static constexpr int kMaxPassed = 4;

  DatabaseLane() = default;
  // Drops the tasks not yet started at once, then waits for the one running.
  ~DatabaseLane();
  DatabaseLane(const DatabaseLane&) = delete;
  DatabaseLane& operator=(const DatabaseLane&) = delete;
  void post(Kind kind, std::function<void()> task);
  void post(std::function<void()> task) { post(Kind::Barrier, std::move(task)); }
  // Waits until every posted task (and every task those post) has run, then
  // lets the thread end.
  void join() { pool_.join(); }
  // Tasks started so far (tests).
  std::size_t started() const;

 private:
  struct Waiting {
    Kind kind;
    int passed;
    std::function<void()> task;
  };
  std::function<void()> take_next();

  // Before the pool, which ends first: its thread takes from the queue.
  mutable std::mutex mu_;
  std::deque<Waiting> waiting_;
  std::size_t started_ = 0;
  bool stopping_ = false;
  // One turn is posted to the pool for each task; a turn runs the task that
  // is due then, not necessarily the one it was posted with.
  ThreadPool pool_{1};
};

// Tasks running at once, of each kind, before a further one waits: far more
// than a window starts (a few sign-ins, downloads and imports), few enough for
// the descriptors and stacks they hold.
inline constexpr std::size_t kMaxTasks = 64;

// The members end in the reverse order: the tasks first, while the blocking
// threads and the database thread they may still use are there.
struct Runtime {
  DatabaseLane database;
  // The configuration commands, one at a time in the order they came: a
  // change that waits for another process's lock holds up the later ones,
  // never the window.
  ThreadPool config{1};
  TaskThreads blocking{kMaxTasks};  // the tasks' blocking steps (file operations, child processes)
  TaskThreads tasks{kMaxTasks};     // the asynchronous commands
};

// Runs fn on a thread for blocking work and waits for its result on the calling task.
template <class F>
auto run_blocking(Runtime& rt, F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  std::packaged_task<R()> task(std::forward<F>(fn));
  auto fut = task.get_future();
  rt.blocking.post([&task] { task(); });
  return fut.get();
}

}  // namespace ov
