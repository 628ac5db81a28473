// A restart for an update waits for running imports and library downloads:
// the busy guard they hold, and the bounded wait on it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "state/busy.hpp"
#include "support/harness.hpp"
#include "support/parts_api.hpp"

namespace {

using namespace std::chrono_literals;
using ov::json;
namespace fs = std::filesystem;

TEST(RestartWait, WaitsUntilTheLastGuardGoes) {
  auto first = std::make_unique<ov::BusyGuard>();
  auto second = std::make_unique<ov::BusyGuard>();
  EXPECT_EQ(ov::busy_count(), 2u);
  // Records how far the releases have got; atomic because the callback may run on another thread.
  std::atomic<int> released{0};
  std::promise<std::pair<bool, int>> seen;
  // The callback uses locals by reference, so the test must not end before it has run; the get()
  // below sees to that.
  ov::when_idle(120s, [&](bool idle) { seen.set_value({idle, released.load()}); });
  std::this_thread::sleep_for(50ms);
  released = 1;
  first.reset();
  // Gives a wait that ends too early, after the first guard alone, time to report 1 instead of 2.
  std::this_thread::sleep_for(50ms);
  released = 2;
  second.reset();
  auto [idle, when] = seen.get_future().get();
  EXPECT_TRUE(idle);
  EXPECT_EQ(when, 2) << "the wait ended before the last guard went";
  EXPECT_EQ(ov::busy_count(), 0u);
}

TEST(RestartWait, TheWaitIsBounded) {
  ov::BusyGuard held;
  std::promise<bool> seen;
  // With a guard held and no time allowed, the callback still has to run, and with false.
  ov::when_idle(0ms, [&](bool idle) { seen.set_value(idle); });
  EXPECT_FALSE(seen.get_future().get());
  EXPECT_TRUE(ov::wait_until_idle(0ms) == false);
}

TEST(RestartWait, ALibraryDownloadHoldsTheGuardWhileItRuns) {
  ovtest::TempDir t;
  ovtest::PartsApi api(t / "api");
  fs::path file = t / "api" / "ov-catalog.sqlite3";
  ovtest::make_library(file);
  api.set_metadata({{"databases", {ovtest::index_entry("ov-catalog", file)}}});
  // Small chunks with a 40 ms delay stretch the download, so it is still running when the count is
  // read after the first progress event.
  api.set_rules({{"/files/ov-catalog.sqlite3", {{"chunk_size", 16384}, {"chunk_delay_ms", 40}}}});
  ovtest::LocalApp app(api.base());
  EXPECT_EQ(ov::busy_count(), 0u);
  auto pending = app.start("download_library", {{"key", "ov-catalog"}});
  ASSERT_TRUE(app.wait_for_events("download-progress", 1));
  EXPECT_EQ(ov::busy_count(), 1u);
  auto done = ovtest::LocalApp::wait(pending);
  ASSERT_TRUE(done.ok) << done.error();
  // Allows up to 10 s for the guard to go, instead of expecting a count of 0 the moment the answer
  // arrives.
  EXPECT_TRUE(ov::wait_until_idle(10s));
}

}  // namespace
