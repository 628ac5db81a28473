// The dispatcher: recognition, argument decoding, and the answer of
// synchronous and asynchronous commands.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "commands/args.hpp"
#include "commands/dispatch.hpp"
#include "support/catalog_fixture.hpp"
#include "support/harness.hpp"

namespace {

using ov::json;

TEST(Dispatch, HasTheTwentySevenCommands) {
  EXPECT_EQ(ov::command_names().size(), 27u);
}

TEST(Dispatch, NamesAreComparedByteForByte) {
  ov::Core core;
  for (std::string name : {"Get_part", "get_part ", "get_parts", "", "GET_PART", "get_par"}) {
    bool called = false;
    EXPECT_FALSE(ov::handle_command(core, {name, json::object(), [&](ov::Result<std::string>) { called = true; }}))
        << name;
    EXPECT_FALSE(called);
    EXPECT_EQ(ov::command_not_found(name), "Command " + name + " not found");
  }
}

// Each row: arguments for get_part / search_parts and the expected answer.
struct DecodeCase {
  const char* command;
  const char* args;
  const char* expected_error;  // nullptr: decoding passes (the body then answers)
};

const DecodeCase kDecodeCases[] = {
    {"get_part", R"({})", "invalid args `lcsc` for command `get_part`: command get_part missing required key lcsc"},
    {"get_part", R"({"lcsc":"1"})", "invalid args `lcsc` for command `get_part`: invalid type: string \"1\", expected i64"},
    {"get_part", R"({"lcsc":2.0})", "invalid args `lcsc` for command `get_part`: invalid type: floating point `2.0`, expected i64"},
    {"get_part", R"({"lcsc":1e3})", "invalid args `lcsc` for command `get_part`: invalid type: floating point `1000.0`, expected i64"},
    {"get_part", R"({"lcsc":null})", "invalid args `lcsc` for command `get_part`: invalid type: null, expected i64"},
    {"get_part", R"({"lcsc":9223372036854775808})", "invalid args `lcsc` for command `get_part`: invalid value: integer `9223372036854775808`, expected i64"},
    {"get_part", R"({"lcsc":true})", "invalid args `lcsc` for command `get_part`: invalid type: boolean `true`, expected i64"},
    {"get_part", R"([1])", "invalid args `lcsc` for command `get_part`: command get_part missing required key lcsc"},
    {"get_part", R"("lcsc")", "invalid args `lcsc` for command `get_part`: command get_part missing required key lcsc"},
    {"get_part", R"({"lcsc":9223372036854775807,"extra":{}})", nullptr},
    {"get_part", R"({"lcsc":-9223372036854775808})", nullptr},
    {"get_part", R"({"lcsc":1,"library":5})", "invalid args `library` for command `get_part`: invalid type: integer `5`, expected a string"},
    {"get_part", R"({"LCSC":1})", "invalid args `lcsc` for command `get_part`: command get_part missing required key lcsc"},
    {"search_parts", R"({"limit":"x","offset":"y"})", "invalid args `query` for command `search_parts`: command search_parts missing required key query"},
    {"search_parts", R"({"query":"","limit":"x","offset":"y"})", "invalid args `limit` for command `search_parts`: invalid type: string \"x\", expected i64"},
    {"search_parts", R"({"query":"a","limit":null,"offset":null,"library":""})", nullptr},
    {"search_parts", R"({"query":"a","specFilters":{}})", "invalid args `specFilters` for command `search_parts`: invalid type: map, expected a sequence"},
    {"import_part", R"({"lcscId":"1","scope":"global","symbolText":"","symbolName":"","footprintText":"","footprintName":""})",
     "invalid args `hasModel` for command `import_part`: command import_part missing required key hasModel"},
    {"import_part", R"({"lcscId":"1","scope":"global","symbolText":"","symbolName":"","footprintText":"","footprintName":"","hasModel":null})",
     "invalid args `hasModel` for command `import_part`: invalid type: null, expected a boolean"},
    {"save_app_config", R"({"config":null})", "invalid args `config` for command `save_app_config`: "},
    {"save_app_config", R"({"config":"x"})", "invalid args `config` for command `save_app_config`: "},
    {"frontend_log", R"({"level":"info"})", "invalid args `message` for command `frontend_log`: command frontend_log missing required key message"},
};

TEST(Dispatch, DecodesArgumentsInTableOrder) {
  for (const auto& c : kDecodeCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    ov::Args args(c.command, json::parse(c.args));
    // Decoding through the real dispatcher: the error text is the answer.
    ov::Core core;
    ovtest::CmdAnswer a = ovtest::call(core, c.command, json::parse(c.args));
    if (c.expected_error) {
      ASSERT_FALSE(a.ok);
      std::string got = a.error;
      EXPECT_EQ(got.substr(0, std::strlen(c.expected_error)), c.expected_error);
    } else if (!a.ok) {
      EXPECT_EQ(a.error.find("invalid args"), std::string::npos) << a.error;
    }
  }
}

TEST(Dispatch, OptionalTextKeepsEmptyString) {
  ov::Args a("search_parts", json::parse(R"({"library":"","sort":null})"));
  ASSERT_TRUE(a.opt_text("library").has_value());
  EXPECT_EQ(*a.opt_text("library"), "");
  EXPECT_FALSE(a.opt_text("sort").has_value());
  EXPECT_FALSE(a.opt_text("missing").has_value());
  ov::Args b("x", json::parse(R"({"t":"  padded  "})"));
  EXPECT_EQ(b.text("t"), "  padded  ");
}

// A bad argument of an asynchronous command is answered before its task is
// started, so it never waits for tasks that are running.
TEST(Dispatch, AsyncBadArgumentIsAnsweredBeforeAnyTaskStarts) {
  ov::Core core;
  std::promise<ov::Result<std::string>> p;
  auto fut = p.get_future();
  bool handled = ov::handle_command(core, {"get_part_detail", json::parse(R"({"lcsc":"12"})"),
                                           [&](ov::Result<std::string> a) { p.set_value(std::move(a)); }});
  EXPECT_TRUE(handled);
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto a = fut.get();
  EXPECT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "invalid args `lcsc` for command `get_part_detail`: invalid type: string \"12\", expected i64");
}

// Each asynchronous command checks its keyed arguments in the order of the
// command table before its task starts: the first bad one is the answer, at once.
TEST(Dispatch, AsyncArgumentsAreCheckedInTableOrderBeforeTheTask) {
  const json import_args = {{"lcscId", "C1"},        {"scope", "global"},      {"projectDir", nullptr},
                            {"symbolText", ""},      {"symbolName", "R"},      {"footprintText", ""},
                            {"footprintName", "R"},  {"hasModel", false}};
  auto import_with = [&](const char* key, json value) {
    json a = import_args;
    if (value.is_discarded()) a.erase(key);
    else a[key] = std::move(value);
    return a;
  };
  const json missing = json::value_t::discarded;
  struct Row {
    const char* command;
    json args;
    const char* key;  // the key the answer names
  } rows[] = {
      {"download_library", json::object(), "key"},
      {"delete_library", {{"key", 1}}, "key"},
      {"get_part_detail", {{"lcsc", 1}, {"source", 5}, {"sourcePn", 5}}, "source"},
      {"get_part_detail", {{"lcsc", 1}, {"sourcePn", true}}, "sourcePn"},
      {"get_part_detail", {{"lcsc", 2.0}, {"source", 5}}, "lcsc"},
      {"get_part_step", {{"lcsc", 1}, {"source", json::array()}}, "source"},
      {"get_part_step", json::array(), "lcsc"},
      {"import_part", import_with("lcscId", 7), "lcscId"},
      {"import_part", import_with("scope", missing), "scope"},
      {"import_part", import_with("projectDir", 1), "projectDir"},
      {"import_part", import_with("symbolText", nullptr), "symbolText"},
      {"import_part", import_with("symbolName", missing), "symbolName"},
      {"import_part", import_with("footprintText", 1), "footprintText"},
      {"import_part", import_with("footprintName", missing), "footprintName"},
      {"import_part", import_with("hasModel", nullptr), "hasModel"},
      {"import_part", import_with("hasModel", "true"), "hasModel"},
  };
  ov::Core core;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.command) + " " + r.args.dump());
    auto answer = std::make_shared<std::optional<ov::Result<std::string>>>();
    EXPECT_TRUE(
        ov::handle_command(core, {r.command, r.args, [answer](ov::Result<std::string> a) { *answer = std::move(a); }}));
    ASSERT_TRUE(answer->has_value()) << "not answered before the task";
    const ov::Result<std::string>& got = **answer;
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().rfind(std::string("invalid args `") + r.key + "` for command `" + r.command + "`: ", 0), 0u)
        << got.error();
  }
}

TEST(Harness, CommandsThroughOvctl) {
  ovtest::Sandbox sb;
  struct Row {
    const char* name;
    const char* args;
    int status;
    const char* out;
  } rows[] = {
      {"get_part", R"({"lcsc":"1"})", 1,
       "ERR: invalid args `lcsc` for command `get_part`: invalid type: string \"1\", expected i64\n"},
      {"Get_part", "{}", 1, "ERR: Command Get_part not found\n"},
      {"get_parts", "{}", 1, "ERR: Command get_parts not found\n"},
      {"get_part ", "{}", 1, "ERR: Command get_part  not found\n"},
  };
  for (const auto& r : rows) {
    // Standard output holds the answer alone; OV_LOG=warn only keeps standard error short.
    auto res = sb.call(r.name, r.args, {{"OV_LOG", "warn"}});
    EXPECT_EQ(res.status, r.status) << r.name;
    EXPECT_EQ(res.out, r.out) << r.name;
  }
}

TEST(Harness, BatchAnswersEveryInvocationOnce) {
  ovtest::Sandbox sb;
  auto res = sb.batch("get_part {\"lcsc\":\"x\"}\nget_part_step {}\nnope {}\n", {{"OV_LOG", "warn"}});
  EXPECT_EQ(res.status, 1);
  for (const char* idx : {"#0 ERR", "#1 ERR", "#2 ERR Command nope not found"})
    EXPECT_NE(res.out.find(idx), std::string::npos) << res.out;
  EXPECT_EQ(std::count(res.out.begin(), res.out.end(), '\n'), 3);
}

}  // namespace
