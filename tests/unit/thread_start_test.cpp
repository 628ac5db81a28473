// Every thread the program starts has an alternate signal stack, so that a
// stack overflow on it still writes its panic record: the threads are started
// through start_thread, and nothing in the sources starts one another way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gencatalog.hpp"
#include "db/db.hpp"
#include "db/kept_load.hpp"
#include "lib/runtime.hpp"
#include "lib/threads.hpp"
#include "support/catalog_fixture.hpp"
#include "support/harness.hpp"

namespace {

namespace fs = std::filesystem;

#ifdef OV_SANITIZE
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The text with every comment and the contents of every string and character
// literal (raw strings included) made blanks, line feeds kept: what is left is
// code, on the lines it was on.
std::string code_only(const std::string& text) {
  std::string out = text;
  auto blank = [&](size_t from, size_t to) {
    for (size_t i = from; i < to && i < out.size(); ++i)
      if (out[i] != '\n') out[i] = ' ';
  };
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      size_t end = text.find('\n', i);
      if (end == std::string::npos) end = text.size();
      blank(i, end);
      i = end;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      end = end == std::string::npos ? text.size() : end + 2;
      blank(i, end);
      i = end;
    } else if (c == 'R' && i + 1 < text.size() && text[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
      size_t open = text.find('(', i + 2);
      if (open == std::string::npos) break;
      std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      size_t end = text.find(close, open);
      end = end == std::string::npos ? text.size() : end + close.size();
      blank(i + 1, end);
      i = end;
    } else if (c == '\'' && i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1]))) {
      ++i;  // a digit separator, 60'000
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != c && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
      blank(i, j + 1);
      i = j + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// The places in a source text that start a thread without start_thread, one
// "line N: text" each.
std::vector<std::string> raw_thread_starts(const std::string& source) {
  const std::string text = code_only(source);
  std::vector<std::string> source_lines;
  {
    std::istringstream in(source);
    for (std::string l; std::getline(in, l);) source_lines.push_back(l);
  }
  static const std::regex construct(R"(std::(thread|jthread)\s*(\w+\s*)?[({])");
  static const std::regex other(R"(\bpthread_create\s*\(|std::async\s*\()");
  static const std::regex vector_of(R"(std::vector<std::(thread|jthread)>\s+(\w+))");
  std::set<std::string> containers;
  for (std::sregex_iterator it(text.begin(), text.end(), vector_of), end; it != end; ++it) containers.insert((*it)[2]);
  std::vector<std::string> found;
  std::istringstream lines(text);
  std::string line;
  for (int n = 1; std::getline(lines, line); ++n) {
    const std::string& code = line;
    bool raw = std::regex_search(code, construct) || std::regex_search(code, other);
    for (const auto& c : containers) {
      auto at = code.find(c + ".emplace_back(");
      if (at != std::string::npos && code.find("start_thread", at) == std::string::npos) raw = true;
    }
    if (raw) found.push_back("line " + std::to_string(n) + ": " + source_lines[static_cast<size_t>(n - 1)]);
  }
  return found;
}

TEST(ThreadStart, TheSourcesStartEveryThreadThroughStartThread) {
  // The helper itself, and the start-up thread that needs a stack size of its
  // own and holds its SignalStackGuard first thing.
  const std::map<std::string, size_t> allowed = {{"src/lib/threads.hpp", 2}, {"src/app/run.cpp", 1}};
  std::vector<std::string> offenders;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(ovtest::source_dir() / "src")) {
    auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".c")) continue;
    ++files;
    std::string rel = fs::relative(entry.path(), ovtest::source_dir()).string();
    auto found = raw_thread_starts(ovtest::read_file(entry.path()));
    auto it = allowed.find(rel);
    if (it != allowed.end() && found.size() == it->second) continue;
    for (const auto& f : found) offenders.push_back(rel + " " + f);
  }
  EXPECT_GT(files, 50u);
  std::string list;
  for (const auto& o : offenders) list += o + "\n";
  EXPECT_TRUE(offenders.empty()) << list;
  // The start-up thread's own guard comes first in its body.
  std::string run = ovtest::read_file(ovtest::source_dir() / "src/app/run.cpp");
  EXPECT_TRUE(std::regex_search(run, std::regex(R"(pthread_create\([^;]*\{\s*SignalStackGuard \w+;)")));
}

TEST(ThreadStart, TheScanFindsEachWayOfStartingAThread) {
  struct Row {
    const char* text;
    size_t found;
  } rows[] = {
      {"thread_ = std::thread([this] { load(); });", 1},
      {"std::thread rowids([this] {", 1},
      {"std::thread t{fn};", 1},
      {"std::jthread t(fn);", 1},
      {"auto f = std::async(std::launch::async, fn);", 1},
      {"int rc = pthread_create(&t, nullptr, body, nullptr);", 1},
      {"std::vector<std::thread> threads;\nthreads.emplace_back(run, i);", 1},
      {"std::vector<std::thread> threads;\nthreads.emplace_back(start_thread([&] { run(i); }));", 0},
      {"thread_ = start_thread([this] { load(); });", 0},
      {"std::thread thread_;\nunsigned n = std::thread::hardware_concurrency();", 0},
      {"// std::thread([this] { load(); })", 0},
      // Comments and literals are not code; code after them on a line is.
      {"/* std::thread t(fn); */ int x;", 0},
      {"/**\n * Start it with std::thread t(fn);\n */", 0},
      {"log(\"std::thread(fn) is not used here\");", 0},
      {"const char* k = R\"(std::async(fn))\";", 0},
      {"char q = '\"'; std::thread t(fn);", 1},
      {"get(\"http://host/\"); std::thread t(fn);", 1},
      {"/* a */ std::thread t(fn);", 1},
      {"int n = 60'000; std::thread t(fn);", 1},
  };
  for (const auto& r : rows) EXPECT_EQ(raw_thread_starts(r.text).size(), r.found) << r.text;
}

// The asynchronous commands' tasks: each on a thread of its own with a signal
// stack, as many at once as the limit; further ones start, in the order they
// came, when a running one ends.
TEST(ThreadStart, TasksRunOnThreadsOfTheirOwnUpToTheLimit) {
  ov::TaskThreads tasks(3);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<int> started;
  size_t without_stack = 0;
  for (int i = 0; i < 5; ++i) {
    tasks.post([&, i] {
      stack_t current{};
      bool has = ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
      std::unique_lock lock(mu);
      started.push_back(i);
      without_stack += !has;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return started.size() == 3; }));
    // Three are held; the other two cannot start before one of them ends.
    EXPECT_EQ(std::set<int>(started.begin(), started.end()), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(tasks.running(), 3u);
    release = true;
    cv.notify_all();
  }
  tasks.join();
  ASSERT_EQ(started.size(), 5u);
  EXPECT_EQ(std::set<int>(started.begin() + 3, started.end()), (std::set<int>{3, 4}));
  EXPECT_EQ(without_stack, 0u);
  EXPECT_EQ(tasks.running(), 0u);
}

// A runtime that ends while tasks run waits for them, and their blocking steps
// still run meanwhile: the tasks end first, then the threads they use. Tasks
// that never started are dropped.
TEST(ThreadStart, ARuntimeEndsAfterItsRunningTasksAndTheirBlockingSteps) {
  auto rt = std::make_unique<ov::Runtime>();
  ov::Runtime* runtime = rt.get();
  // Set when the runtime drops the queued task, which it does as it begins to end.
  auto dropped = std::make_shared<std::promise<void>>();
  std::shared_future<void> ending = dropped->get_future().share();
  struct Witness {
    explicit Witness(std::shared_ptr<std::promise<void>> p) : p(std::move(p)) {}
    Witness(const Witness&) = delete;
    ~Witness() { p->set_value(); }
    std::shared_ptr<std::promise<void>> p;
  };
  std::atomic<int> blocking_answer{0};
  for (size_t i = 0; i < ov::kMaxTasks; ++i) {
    runtime->tasks.post([=, &blocking_answer] {
      ending.wait();
      if (i == 0) blocking_answer = ov::run_blocking(*runtime, [] { return 7; });
    });
  }
  auto witness = std::make_shared<Witness>(dropped);
  bool ran = false;
  runtime->tasks.post([witness, &ran] { ran = true; });
  witness.reset();
  // On a thread of its own, so that a runtime that never ends fails the test
  // instead of holding it.
  auto ended = std::make_shared<std::promise<void>>();
  auto ended_future = ended->get_future();
  std::thread([rt = std::move(rt), ended]() mutable {
    rt.reset();
    ended->set_value();
  }).detach();
  // Bounded only against a hang; the runtime ends as soon as the tasks do.
  ASSERT_EQ(ended_future.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the runtime waits for a task whose blocking step can no longer run";
  EXPECT_EQ(blocking_answer.load(), 7);
  EXPECT_FALSE(ran);
}

// Each thread that runs a statement on a parts library's connections: whether
// it had an alternate signal stack then. Recorded through a trace callback that
// every connection opened meanwhile gets.
struct StackWitness {
  std::mutex mu;
  std::map<std::thread::id, bool> threads;
  static StackWitness& get() {
    static StackWitness w;
    return w;
  }
  static int on_statement(unsigned, void*, void*, void*) {
    stack_t current{};
    bool has = ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
    auto& w = get();
    std::lock_guard lock(w.mu);
    w.threads.emplace(std::this_thread::get_id(), has);
    return 0;
  }
  static int on_open(sqlite3* db, const char**, const void*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
    return SQLITE_OK;
  }
};

TEST(ThreadStart, TheCatalogsBackgroundThreadsHaveASignalStack) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer runtime gives every thread a signal stack of its own";
  ovtest::TempDir dir;
  auto path = dir / "k.sqlite3";
  ASSERT_FALSE(ovgen::generate({.out = path.string(), .parts = 20000, .seed = 3}));
  using Entry = void (*)();
  ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<Entry>(&StackWitness::on_open)), SQLITE_OK);
  {
    auto core = ovtest::core_with({{"k", path}});
    for (auto& [key, db] : core->state.libraries.value)
      if (db.accel()) db.accel()->wait_ready();
    const std::vector<std::pair<std::string, ov::json>> calls = {
        {"search_parts", {{"query", "resistor"}}},
        {"search_parts", {{"query", ""}, {"sort", "price_asc"}}},
        {"get_categories", {{"query", "capacitor"}}},
        {"get_spec_value_facets", {{"key", "Tolerance"}}},
        {"get_manufacturers", ov::json::object()},
    };
    for (const auto& [name, args] : calls) ovtest::call(*core, name, args);
  }
  sqlite3_cancel_auto_extension(reinterpret_cast<Entry>(&StackWitness::on_open));
  auto& w = StackWitness::get();
  std::lock_guard lock(w.mu);
  w.threads.erase(std::this_thread::get_id());  // the test's own thread opened the library
  // The database thread and the background load's threads at least.
  EXPECT_GE(w.threads.size(), 3u);
  size_t without = 0;
  for (const auto& [id, has] : w.threads) without += !has;
  EXPECT_EQ(without, 0u) << "of " << w.threads.size() << " threads";
}

// With the thread limit reached, a catalog helper that cannot be started runs
// on the thread that would have started it, and a library whose background
// load gets no thread answers by its plain statements: every command answers
// the plain statements' bytes, and the process goes on.
TEST(ThreadStart, CatalogHelpersThatGetNoThreadRunWhereTheyWereStarted) {
  ovtest::TempDir dir;
  const auto path = dir / "k.sqlite3";
  ASSERT_FALSE(ovgen::generate({.out = path.string(), .parts = 3000, .seed = 5}));
  const std::vector<std::pair<std::string, ov::json>> calls = {
      {"search_parts", {{"query", "resistor"}}},
      {"search_parts", {{"query", "r"}, {"limit", 30}, {"offset", 40}}},
      {"search_parts", {{"query", "capacitor"}, {"sort", "price_asc"}}},
      {"search_parts", {{"query", "0603"}, {"sort", "stock_desc"}, {"minStock", 1}}},
      {"get_categories", ov::json::object()},
      {"get_manufacturers", {{"query", "capacitor"}}},
      {"get_spec_value_facets", {{"key", "Tolerance"}}},
  };
  auto answers = [&](ov::Core& core) {
    std::string out;
    for (const auto& [name, args] : calls) {
      auto a = ovtest::call(core, name, args);
      out += (a.ok ? a.raw : "ERR " + a.error) + "\n";
    }
    return out;
  };
  std::string plain;
  {
    auto core = ovtest::core_with({{"k", path}});
    ov::accel::set_enabled(false);
    plain = answers(*core);
    ov::accel::set_enabled(true);
  }
  // Lifted again however the test ends.
  struct Limits {
    Limits() { ov::accel::set_keep_load_parts(0); }
    ~Limits() {
      ov::set_thread_start_limit(std::nullopt);
      ov::accel::set_keep_load_parts(std::nullopt);
    }
  } limits;
  struct Row {
    const char* what;
    std::optional<std::size_t> threads;  // that may still start once the library opens
    bool kept;                           // a kept load is read back
    std::optional<std::size_t> later;    // that may still start once it is loaded
  };
  const Row rows[] = {
      {"only the load itself starts", 1, false, {}},
      {"only the read-back of the kept load starts", 1, true, {}},
      {"not even the load starts", 0, false, {}},
      // One partition on a thread of its own, the next one gets none: the
      // one started is joined however the others run.
      {"the load whole, then one more thread", std::nullopt, false, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const auto kept = ov::accel::kept_load_path(path.string());
    if (!r.kept) std::filesystem::remove(kept);  // else the one the row before wrote
    ASSERT_EQ(std::filesystem::exists(kept), r.kept);
    auto core = std::make_unique<ov::Core>();  // its own threads first
    ovtest::Taken before;
    ov::set_thread_start_limit(r.threads);
    auto db = ov::open_parts_db(path.string());
    ASSERT_TRUE(db) << db.error();
    auto* accel = db.value().accel();
    ASSERT_TRUE(accel);
    accel->wait_ready();
    ov::insert_library(core->state.libraries.value, "k", db.take());
    if (r.later) ov::set_thread_start_limit(r.later);
    const std::string got = answers(*core);
    ov::set_thread_start_limit(std::nullopt);
    EXPECT_EQ(got, plain);
    const ovtest::Taken after;
    if (r.threads != std::size_t{0}) {
      // The partitions' work, on the database thread where no thread was
      // left for it.
      EXPECT_GE(accel->partitions(), 2u);
      EXPECT_EQ(accel->loaded_from_kept(), r.kept);
      EXPECT_GT(after.since(before, ov::accel::Form::PartitionedRank) + after.since(before, ov::accel::Form::RankWalk),
                0);
      EXPECT_GT(after.since(before, ov::accel::Form::Partitioned), 0);
    } else {
      EXPECT_EQ(accel->partitions(), 0u);
      EXPECT_FALSE(accel->price());
    }
  }
}

}  // namespace
