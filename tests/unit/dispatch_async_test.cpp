// Asynchronous commands answer when their tasks complete, not in the order
// in which they were sent.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/args.hpp"
#include "commands/bodies.hpp"
#include "commands/dispatch.hpp"
#include "download/http.hpp"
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

// Sign-ins that wait for a browser which does not come back hold nothing that
// other commands need: an argument error, a detail fetch and the library list
// are answered while every sign-in still waits.
class HeldBrowser {
 public:
  ~HeldBrowser() {
    for (auto& t : threads_) t.join();
  }
  void attach(ovtest::LocalApp& app) {
    app.set_open_url([this](const std::string& url) -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      urls_.push_back(url);
      if (released_) come_back(url);
      cv_.notify_all();
      return std::nullopt;
    });
  }
  // Waits (at most 20 s) until n sign-ins have opened the browser; how many have.
  size_t wait_opened(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return urls_.size() >= n; });
    return urls_.size();
  }
  // From now on the browser comes back to every sign-in, the waiting ones
  // first, with a callback that lacks the token: each ends at once.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    for (const auto& url : urls_) come_back(url);
  }

 private:
  // On a thread of its own: the sign-in reads the callback only after the
  // browser was opened.
  void come_back(const std::string& url) {
    threads_.emplace_back([url] {
      auto query = [&](const std::string& key) {
        auto at = url.find(key + "=");
        auto end = url.find('&', at);
        return url.substr(at + key.size() + 1,
                          end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
      };
      auto r = ov::http::get("http://127.0.0.1:" + query("port") + "/callback?state=" + query("state"));
      (void)r;  // the sign-in's answer is what the test looks at
    });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::thread> threads_;
  std::vector<std::string> urls_;
  bool released_ = false;
};

TEST(DispatchAsync, WaitingSignInsHoldNoOtherCommand) {
  ovtest::TempDir root;
  ovtest::PartsApi api(root.path());
  api.set_metadata(ov::json{{"databases", ov::json::array()}});
  api.set_rules({{"/detail/7", {{"status", 404}, {"body", "{}"}}}});
  // Far beyond the bound below: no sign-in ends on its own while the test looks.
  ovtest::LocalApp app(api.base(), {{"OV_SIGNIN_TIMEOUT_SECS", "120"}, {"OV_SITE_BASE", "http://127.0.0.1:1"}});
  HeldBrowser browser;
  browser.attach(app);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> answered;  // command names, in the order of their answers
  std::map<std::string, ov::Result<std::string>> answers;
  auto send = [&](const std::string& name, ov::json args, const std::string& tag) {
    EXPECT_TRUE(ov::handle_command(app.core, {name, std::move(args), [&, tag](ov::Result<std::string> a) {
                                                std::lock_guard lock(mu);
                                                answered.push_back(tag);
                                                answers.insert_or_assign(tag, std::move(a));
                                                cv.notify_all();
                                              }}));
  };
  const int sign_ins = 6;
  for (int i = 0; i < sign_ins; ++i) send("auth_sign_in", ov::json::object(), "auth_sign_in " + std::to_string(i));

  struct Row {
    const char* command;
    ov::json args;
    bool ok;
    std::string answer;  // the JSON answer, or the start of the error text
  } rows[] = {
      {"get_part_step", ov::json::object(), false, "invalid args `lcsc` for command `get_part_step`: "},
      {"get_part_detail", {{"lcsc", 7}}, true, ""},
      {"get_available_libraries", ov::json::object(), true, ""},
  };
  for (const auto& r : rows) send(r.command, r.args, r.command);
  {
    std::unique_lock lock(mu);
    bool all = cv.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& r : rows)
        if (!answers.count(r.command)) return false;
      return true;
    });
    EXPECT_TRUE(all) << "answered meanwhile: " << answered.size();
    for (const auto& r : rows) {
      SCOPED_TRACE(r.command);
      auto it = answers.find(r.command);
      if (it == answers.end()) continue;
      ASSERT_EQ(it->second.ok(), r.ok) << (it->second ? it->second.value() : it->second.error());
      if (!r.ok) {
        EXPECT_EQ(it->second.error().rfind(r.answer, 0), 0u) << it->second.error();
      }
    }
    EXPECT_EQ(answered.size(), std::size(rows)) << "a sign-in ended while it should still wait";
  }
  EXPECT_EQ(browser.wait_opened(sign_ins), static_cast<size_t>(sign_ins))
      << "every sign-in waits for its browser at once";

  // Each sign-in then ends as soon as its browser comes back.
  browser.release();
  std::unique_lock lock(mu);
  ASSERT_TRUE(
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return answered.size() == std::size(rows) + sign_ins; }));
  for (int i = 0; i < sign_ins; ++i) {
    auto& a = answers.at("auth_sign_in " + std::to_string(i));
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), "no token in callback");
  }
}

}  // namespace

namespace ovx {

// What one side makes of an asynchronous command's arguments: the argument
// error's text, or "" when it takes them.
struct Verdict {
  std::string refused;
  bool operator==(const Verdict&) const = default;
};

// The dispatcher's verdict: an argument error is answered before
// handle_command returns; good arguments start the task.
Verdict dispatcher_verdict(ov::Core& core, const std::string& name, const ov::json& args) {
  // Answered on the caller's thread: by the dispatcher, before any task.
  auto inline_answer = std::make_shared<std::optional<std::string>>();
  const auto caller = std::this_thread::get_id();
  EXPECT_TRUE(ov::handle_command(core, {name, args, [inline_answer, caller](ov::Result<std::string> a) {
                                          if (std::this_thread::get_id() == caller)
                                            *inline_answer = a ? "answered " + a.value() : a.error();
                                        }}));
  return {inline_answer->value_or("")};
}

// The body's verdict, called directly: its decoding throws ArgError for a bad
// argument; any other ending means it took them.
Verdict body_verdict(ov::Core& core, ov::json (*body)(ov::Core&, const ov::Args&), const std::string& name,
                     const ov::json& args) {
  try {
    body(core, ov::Args(name, args));
  } catch (const ov::ArgError& e) {
    return {e.what()};
  } catch (...) {
  }
  return {""};
}

}  // namespace ovx

// The dispatcher checks an asynchronous command's arguments before the task
// starts, and the body decodes them again: both must take and refuse exactly
// the same arguments, with the same text. Each case changes one key of a good
// set (or the whole arguments value) and asks both sides.
TEST(DispatchAsync, TheDispatchersCheckAndTheBodyDecodeAlike) {
  ovtest::TempDir root;
  ovtest::PartsApi api(root.path());
  api.set_metadata(ov::json{{"databases", ov::json::array()}});
  ovtest::LocalApp app(api.base(), {{"OV_SITE_BASE", "http://127.0.0.1:1"}});

  using ov::json;
  const json absent = json::value_t::discarded;
  const std::vector<json> for_text = {absent, nullptr, "", 1, true, json::array(), json::object(), 1.5};
  const std::vector<json> for_integer = {absent,
                                         nullptr,
                                         "12",
                                         true,
                                         2.0,
                                         json::parse("1e3"),
                                         json::parse("-0"),
                                         0,
                                         -1,
                                         json::parse("9223372036854775807"),
                                         json::parse("-9223372036854775808"),
                                         json::parse("9223372036854775808"),
                                         json::parse("18446744073709551615"),
                                         json::array()};
  const std::vector<json> for_flag = {absent, nullptr, true, false, 0, 1, "true", json::array()};
  struct Command {
    const char* name;
    json (*body)(ov::Core&, const ov::Args&);
    json good;  // arguments the body takes, with a quick ending
    std::vector<std::pair<const char*, const std::vector<json>*>> keys;
  } commands[] = {
      {"download_library", ov::cmd::download_library, {{"key", "none"}}, {{"key", &for_text}}},
      {"delete_library", ov::cmd::delete_library, {{"key", "none"}}, {{"key", &for_text}}},
      {"get_part_detail",
       ov::cmd::get_part_detail,
       {{"lcsc", 7}, {"source", "jlc"}, {"sourcePn", "x"}},
       {{"lcsc", &for_integer}, {"source", &for_text}, {"sourcePn", &for_text}}},
      {"get_part_step", ov::cmd::get_part_step, {{"lcsc", 7}, {"source", "mouser"}},
       {{"lcsc", &for_integer}, {"source", &for_text}}},
      {"import_part",
       ov::cmd::import_part,
       // An unknown scope ends the body right after its decoding.
       {{"lcscId", "C7"},
        {"scope", "neither"},
        {"projectDir", "/nowhere"},
        {"symbolText", "s"},
        {"symbolName", "S"},
        {"footprintText", "f"},
        {"footprintName", "F"},
        {"hasModel", false}},
       {{"lcscId", &for_text},
        {"scope", &for_text},
        {"projectDir", &for_text},
        {"symbolText", &for_text},
        {"symbolName", &for_text},
        {"footprintText", &for_text},
        {"footprintName", &for_text},
        {"hasModel", &for_flag}}},
      {"get_available_libraries", ov::cmd::get_available_libraries, json::object(), {}},
  };
  size_t refused = 0, taken = 0;
  for (const auto& c : commands) {
    std::vector<json> cases = {c.good, json::array(), json("text"), json(nullptr), json(7)};
    json extra = c.good;
    extra["unnamed"] = json::array();
    cases.push_back(extra);
    for (const auto& [key, values] : c.keys) {
      for (const auto& v : *values) {
        json a = c.good;
        if (v.is_discarded()) a.erase(key);
        else a[key] = v;
        cases.push_back(a);
      }
    }
    // Two bad keys at once: both sides name the first in decoding order.
    if (c.keys.size() > 1) {
      json a = c.good;
      a[c.keys.back().first] = json::array();
      a[c.keys.front().first] = json::array();
      cases.push_back(a);
    }
    for (const auto& a : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + a.dump());
      ovx::Verdict d = ovx::dispatcher_verdict(app.core, c.name, a);
      ovx::Verdict b = ovx::body_verdict(app.core, c.body, c.name, a);
      EXPECT_EQ(d.refused, b.refused);
      ++(b.refused.empty() ? taken : refused);
    }
  }
  // Both kinds of case were met.
  EXPECT_GT(refused, 50u);
  EXPECT_GT(taken, 20u);
}
