// The catalog commands run on the database thread: one at a time, answered in
// the order they were sent, never on the caller's (the window's) thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "commands/dispatch.hpp"
#include "gencatalog.hpp"
#include "support/catalog_fixture.hpp"
#include "support/harness.hpp"

namespace {

using ov::json;
using namespace std::chrono_literals;

TEST(CatalogThread, AnswersKeepTheOrderOfInvocation) {
  ovtest::TempDir dir;
  auto path = dir / "k.sqlite3";
  ASSERT_FALSE(ovgen::generate({.out = path.string(), .parts = 20000, .seed = 2}));
  auto core = ovtest::core_with({{"k", path}});

  // A slow statement first (a LIKE scan of every part), quick ones after it:
  // answered out of order if the commands ran side by side.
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
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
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

}  // namespace
