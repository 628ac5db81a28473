// The catalog commands run on the database thread: one at a time, never on
// the caller's (the window's) thread. A search page waiting there starts
// before the lists and facets that came before it and have not started;
// commands of one kind keep the order in which they were sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatch.hpp"
#include "gencatalog.hpp"
#include "support/catalog_fixture.hpp"
#include "support/harness.hpp"

namespace {

using ov::json;
using namespace std::chrono_literals;

TEST(CatalogThread, AnswersKeepTheOrderOfInvocationWithinEachKind) {
  ovtest::TempDir dir;
  auto path = dir / "k.sqlite3";
  ASSERT_FALSE(ovgen::generate({.out = path.string(), .parts = 20000, .seed = 2}));
  auto core = ovtest::core_with({{"k", path}});

  // A slow statement first (a LIKE scan of every part), quick ones after it:
  // answered out of order if the commands ran side by side. The searches may
  // start before the lists waiting with them, but the searches among
  // themselves, and the lists among themselves, keep their order.
  const std::vector<std::pair<std::string, json>> commands = {
      {"search_parts", {{"query", "no-such-text.at.all"}}},
      {"get_part", {{"lcsc", 1}}},
      {"get_category_facets", {{"category", "Resistors"}}},
      {"search_parts", {{"query", "C1002"}}},
      {"get_categories", json::object()},
      {"get_manufacturers", {{"query", "resistor"}}},
      {"get_packages", {{"category", "Capacitors"}}},
      {"get_spec_value_facets", {{"key", "Tolerance"}}},
      {"get_part", {{"lcsc", "bad"}}},
      {"search_parts", {{"query", "10k 0603"}}},
  };
  std::mutex mu;
  std::vector<size_t> order;
  std::vector<std::thread::id> threads;
  std::promise<void> all;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < commands.size(); ++i) {
      size_t index = round * commands.size() + i;
      auto note = [&, index](ov::Result<std::string>) {
        std::lock_guard lock(mu);
        order.push_back(index);
        threads.push_back(std::this_thread::get_id());
        if (order.size() == 3 * commands.size()) all.set_value();
      };
      ASSERT_TRUE(ov::handle_command(*core, {commands[i].first, commands[i].second, note}));
    }
  }
  ASSERT_EQ(all.get_future().wait_for(60s), std::future_status::ready);
  // Every command is answered once, and the only one answered before a
  // command sent ahead of it is a search passing a list: never a list passing
  // a search, nor one command another of its kind.
  std::vector<size_t> each(order);
  std::sort(each.begin(), each.end());
  std::vector<size_t> sent(3 * commands.size());
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = i;
  EXPECT_EQ(each, sent);
  auto is_search = [&](size_t index) { return commands[index % commands.size()].first == "search_parts"; };
  for (size_t a = 0; a < order.size(); ++a)
    for (size_t b = a + 1; b < order.size(); ++b)
      if (order[a] > order[b])
        EXPECT_TRUE(is_search(order[a]) && !is_search(order[b])) << order[a] << " answered before " << order[b];
  for (auto id : threads) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, threads.front());  // one database thread
  }
}

TEST(CatalogThread, TheCallersThreadIsFreeWhileAQueryRuns) {
  ovtest::TempDir dir;
  ovtest::CatalogFixture f(dir / "k.sqlite3");
  f.category(1, "Resistors", "Chip").maker(1, "Kestrel").part({.lcsc = 7, .mfr = "R7", .description = "10k resistor"});
  auto core = ovtest::core_with({{"k", f.finish()}});

  // Stand-in for a slow statement: the database thread waits for the
  // libraries lock, which every catalog command holds for its whole run.
  std::unique_lock held(core->state.libraries.mutex);
  std::promise<std::string> answer;
  auto fut = answer.get_future();
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(ov::handle_command(*core, {"search_parts", {{"query", "resistor"}},
                                         [&](ov::Result<std::string> a) { answer.set_value(a.value()); }}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);
  EXPECT_EQ(fut.wait_for(300ms), std::future_status::timeout);
  // Commands that run inline are still served on this thread meanwhile.
  bool inline_answered = false;
  ov::handle_command(*core, {"detect_kicad", json::object(), [&](ov::Result<std::string>) { inline_answered = true; }});
  EXPECT_TRUE(inline_answered);
  held.unlock();
  ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(json::parse(fut.get())[0]["lcsc"], 7);
}

// The order in which the database thread starts what waits there. One task
// runs (a list or facet that takes long) while the others come; each case
// gives the kinds that arrive, in order, and the order they start in.
TEST(CatalogThread, PagesStartBeforeWaitingListsWithinBounds) {
  using Kind = ov::DatabaseLane::Kind;
  constexpr int K = ov::DatabaseLane::kMaxPassed;
  struct Sent {
    Kind kind;
    std::string name;
  };
  auto F = [](std::string n) { return Sent{Kind::FirstPage, std::move(n)}; };
  auto N = [](std::string n) { return Sent{Kind::NextPage, std::move(n)}; };
  auto L = [](std::string n) { return Sent{Kind::List, std::move(n)}; };
  auto B = [](std::string n) { return Sent{Kind::Barrier, std::move(n)}; };
  struct Case {
    const char* what;
    std::vector<Sent> sent;
    std::vector<std::string> started;
  };
  std::vector<Sent> many_pages = {L("list")};
  std::vector<std::string> pages_then_list;
  for (int i = 0; i <= K + 1; ++i) many_pages.push_back(F("page" + std::to_string(i)));
  for (int i = 0; i < K; ++i) pages_then_list.push_back("page" + std::to_string(i));
  pages_then_list.insert(pages_then_list.end(), {"list", "page" + std::to_string(K), "page" + std::to_string(K + 1)});
  std::vector<Sent> next_and_pages = {N("next"), L("list")};
  for (int i = 0; i <= K; ++i) next_and_pages.push_back(F("page" + std::to_string(i)));
  std::vector<std::string> next_after_pages;
  for (int i = 0; i < K; ++i) next_after_pages.push_back("page" + std::to_string(i));
  // Passed over K times each, the older first: the next page, then the list.
  next_after_pages.insert(next_after_pages.end(), {"next", "list", "page" + std::to_string(K)});
  const std::vector<Case> cases = {
      {"a first page before the waiting lists",
       {L("categories"), L("manufacturers"), L("packages"), F("page")},
       {"page", "categories", "manufacturers", "packages"}},
      {"first pages, then further pages, then lists, each kind in its order",
       {N("next1"), L("list1"), F("first1"), N("next2"), L("list2"), F("first2")},
       {"first1", "first2", "next1", "next2", "list1", "list2"}},
      {"a barrier starts after all before it and before all after it",
       {L("list1"), F("first1"), B("barrier"), L("list2"), F("first2")},
       {"first1", "list1", "barrier", "first2", "list2"}},
      {"a barrier first", {B("barrier"), F("first1")}, {"barrier", "first1"}},
      {"a list passed over by at most K pages", many_pages, pages_then_list},
      {"a further page passed over by at most K first pages", next_and_pages, next_after_pages},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ov::DatabaseLane lane;
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::string> started;
    std::promise<void> running;
    lane.post(Kind::List, [&] {
      running.set_value();
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release; });
    });
    running.get_future().wait();
    for (const auto& s : c.sent) {
      lane.post(s.kind, [&, name = s.name] {
        std::lock_guard lock(mu);
        started.push_back(name);
      });
    }
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    lane.join();
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(lane.started(), c.sent.size() + 1);
  }
}

// join runs what waits, also what a task posts meanwhile; a lane that ends
// without it drops what has not started and waits for the task that runs.
TEST(CatalogThread, TheDatabaseThreadEndsCleanly) {
  using Kind = ov::DatabaseLane::Kind;
  {
    ov::DatabaseLane lane;
    std::vector<int> ran;
    lane.post(Kind::List, [&] {
      ran.push_back(1);
      lane.post(Kind::FirstPage, [&] { ran.push_back(3); });
    });
    lane.post(Kind::List, [&] { ran.push_back(2); });
    lane.join();
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 2}));
  }
  auto lane = std::make_unique<ov::DatabaseLane>();
  std::promise<void> running, go, dropped;
  std::shared_future<void> going = go.get_future().share();
  bool finished = false, dropped_ran = false;
  struct Witness {
    explicit Witness(std::promise<void>* p) : p(p) {}
    Witness(const Witness&) = delete;
    ~Witness() { p->set_value(); }
    std::promise<void>* p;
  };
  auto witness = std::make_shared<Witness>(&dropped);
  lane->post(Kind::List, [&, going] {
    running.set_value();
    going.wait();
    finished = true;
  });
  running.get_future().wait();
  lane->post(Kind::FirstPage, [witness, &dropped_ran] { dropped_ran = true; });
  witness.reset();
  std::thread ender([&] { lane.reset(); });
  // The waiting task goes as the lane begins to end, while the other still runs.
  dropped.get_future().wait();
  go.set_value();
  ender.join();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(dropped_ran);
}

// Through the dispatcher, with real commands: a list takes long (it waits for
// the libraries lock, as behind a slow statement), three lists and a further
// page wait, then a first page comes. The first page is answered before them
// all, the further page next, the lists in their order, and every answer is
// the one the command gives alone.
TEST(CatalogThread, AFirstPageIsAnsweredBeforeTheListsWaitingBeforeIt) {
  ovtest::TempDir dir;
  ovtest::CatalogFixture f(dir / "k.sqlite3");
  f.category(1, "Resistors", "Chip").category(2, "Capacitors", "MLCC").maker(1, "Kestrel").maker(2, "Osprey");
  for (int i = 1; i <= 150; ++i)
    f.part({.lcsc = i,
            .category_id = 1 + i % 2,
            .manufacturer_id = 1 + i % 3 % 2,
            .mfr = std::to_string(i).insert(0, 1, 'R'),
            .description = "10k resistor",
            .stock = 1000 - i});
  f.facet(1, "Resistance", "numeric", "Ω", 75);
  auto core = ovtest::core_with({{"k", f.finish()}});

  const std::vector<std::pair<std::string, json>> commands = {
      {"get_categories", {{"query", "resistor"}}},
      {"get_manufacturers", {{"query", "resistor"}}},
      {"get_packages", {{"query", "resistor"}}},
      {"search_parts", {{"query", "resistor"}, {"limit", 100}, {"offset", 100}}},
      {"get_category_facets", {{"category", "Resistors"}}},
      {"search_parts", {{"query", "10k"}, {"limit", 100}, {"offset", 0}}},
  };
  std::mutex mu;
  std::vector<size_t> order;
  std::map<size_t, std::vector<std::string>> answers;
  std::promise<void> all;
  auto send = [&](size_t i) {
    ASSERT_TRUE(ov::handle_command(*core, {commands[i].first, commands[i].second, [&, i](ov::Result<std::string> a) {
                                             std::lock_guard lock(mu);
                                             order.push_back(i);
                                             answers[i].push_back(a ? a.value() : "error: " + a.error());
                                             if (order.size() == commands.size()) all.set_value();
                                           }}));
  };
  {
    std::unique_lock held(core->state.libraries.mutex);
    send(0);
    // Bounded only against a hang: the first list has started and waits for the lock.
    for (auto until = std::chrono::steady_clock::now() + 20s; core->runtime.database.started() < 1;) {
      ASSERT_LT(std::chrono::steady_clock::now(), until);
      std::this_thread::yield();
    }
    for (size_t i = 1; i < commands.size(); ++i) send(i);
  }
  ASSERT_EQ(all.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<size_t>{0, 5, 3, 1, 2, 4}));
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i].first);
    auto alone = ovtest::call(*core, commands[i].first, commands[i].second);
    ASSERT_TRUE(alone.ok) << alone.error;
    EXPECT_EQ(answers[i], std::vector<std::string>{alone.raw});
  }
  EXPECT_EQ(json::parse(answers[5][0]).size(), 100u);
  EXPECT_EQ(json::parse(answers[3][0]).size(), 50u);
}

}  // namespace
