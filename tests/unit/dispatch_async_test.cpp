// Asynchronous commands answer when their tasks complete, not in the order
// in which they were sent.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "commands/dispatch.hpp"
#include "support/parts_api.hpp"

namespace {

TEST(DispatchAsync, TasksAnswerInCompletionOrder) {
  ovtest::TempDir root;
  ovtest::PartsApi api(root.path());
  // The index arrives slowly: pieces of 4 bytes with 150 ms between them.
  api.set_metadata(ov::json{{"databases", ov::json::array()}});
  api.set_rules({{"/metadata.json", {{"chunk_size", 4}, {"chunk_delay_ms", 150}}}});
  ovtest::LocalApp app(api.base());

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> answers;  // command, result or error text
  auto send = [&](const std::string& name, ov::json args) {
    EXPECT_TRUE(ov::handle_command(app.core, {name, std::move(args), [&, name](ov::Result<std::string> a) {
                                                std::lock_guard lock(mu);
                                                answers.emplace_back(name, a ? a.value() : a.error());
                                                cv.notify_all();
                                              }}));
  };
  send("get_available_libraries", ov::json::object());
  send("get_part_step", {{"lcsc", "not a number"}});
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() == 2; }));
  EXPECT_EQ(answers[0].first, "get_part_step");
  EXPECT_NE(answers[0].second.find("invalid args `lcsc` for command `get_part_step`"), std::string::npos);
  EXPECT_EQ(answers[1].first, "get_available_libraries");
  EXPECT_EQ(ov::json::parse(answers[1].second)["libraries"], ov::json::array()) << answers[1].second;
}

}  // namespace
