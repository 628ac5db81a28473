// The ovctl harness keeps standard output for its answers, so that
// `ovctl call … | jq` works: log events (the start banner, warnings of the
// start-up, events a command logs) go to standard error, and are kept there.
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/json.hpp"
#include "support/harness.hpp"

namespace {

using ov::json;

// A sandbox whose start logs a warning (an installed library is missing), with
// the default filter (the banner is an info event) and with colour on.
struct NoisySandbox {
  NoisySandbox() { ovtest::write_file(sb.data_dir() / "config.json", R"({"installed_libraries":["gone"]})"); }
  std::map<std::string, std::optional<std::string>> env() const { return {{"OV_LOG", std::nullopt}, {"NO_COLOR", ""}}; }
  ovtest::Sandbox sb;
};

TEST(OvctlOutput, CallPrintsTheAnswerAsTheOnlyLineOfStandardOutput) {
  struct Row {
    const char* name;
    const char* args;
    int status;
    const char* answer;  // the JSON answer, or the "ERR: " line
    const char* logged;  // an event the call logs, on standard error
  } rows[] = {
      {"frontend_log", R"({"level":"error","message":"logged by the page"})", 0, "null",
       "logged by the page"},
      {"get_app_config", "{}", 0, nullptr, "installed library file missing"},
      {"get_part", R"({"lcsc":"1"})", 1,
       "ERR: invalid args `lcsc` for command `get_part`: invalid type: string \"1\", expected i64",
       "orvanta-parts started"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    NoisySandbox noisy;
    auto res = noisy.sb.call(r.name, r.args, noisy.env());
    EXPECT_EQ(res.status, r.status) << res.err;
    ASSERT_EQ(std::count(res.out.begin(), res.out.end(), '\n'), 1) << res.out;
    ASSERT_EQ(res.out.back(), '\n') << res.out;
    std::string line = res.out.substr(0, res.out.size() - 1);
    if (r.status == 0) {
      json answer;
      ASSERT_NO_THROW(answer = json::parse(line)) << line;
      if (r.answer) EXPECT_EQ(answer, json::parse(r.answer));
      else EXPECT_EQ(answer["installed_libraries"], json::array({"gone"})) << line;
    } else {
      EXPECT_EQ(line, r.answer);
    }
    // Nothing is lost: the events are on standard error.
    for (const char* event : {"orvanta-parts started", "installed library file missing", r.logged})
      EXPECT_NE(res.err.find(event), std::string::npos) << event << "\n" << res.err;
  }
}

TEST(OvctlOutput, BatchPrintsOneLinePerAnswerAndNothingElse) {
  NoisySandbox noisy;
  auto res = noisy.sb.batch(
      "frontend_log {\"level\":\"warn\",\"message\":\"page says first\"}\n"
      "get_part {\"lcsc\":\"x\"}\n"
      "frontend_log {\"level\":\"info\",\"message\":\"page says second\"}\n",
      noisy.env());
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(std::count(res.out.begin(), res.out.end(), '\n'), 3) << res.out;
  for (const char* answer : {"#0 OK null\n", "#1 ERR invalid args `lcsc`", "#2 OK null\n"})
    EXPECT_NE(res.out.find(answer), std::string::npos) << answer << "\n" << res.out;
  for (const char* event : {"orvanta-parts started", "page says first", "page says second"})
    EXPECT_NE(res.err.find(event), std::string::npos) << event << "\n" << res.err;
}

}  // namespace
