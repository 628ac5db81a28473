// Hostile JSON from every outside source (command arguments, "config.json",
// the library index): deep nesting, many keys and long texts each end in an
// answer or a clear error, never a crash or a hang.
#include <gtest/gtest.h>

#include <map>

#include "commands/args.hpp"
#include "commands/dispatch.hpp"
#include "download/index.hpp"
#include "state/config.hpp"
#include "support/harness.hpp"
#include "support/parts_api.hpp"

namespace {

using ov::json;
namespace fs = std::filesystem;

// With n = 2 and inside = "1" this gives [[1]]. With n = 0 only the inside text is left, so the
// default empty text needs n of at least 1 to be JSON.
std::string arrays(std::size_t n, const std::string& inside = "") {
  return std::string(n, '[') + inside + std::string(n, ']');
}

// The innermost object needs a value, hence the null: n = 2 gives {"a":{"a":null}}. The text is
// built in a flat loop, so the depth costs no stack here.
std::string objects(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "{\"a\":";
  return out + "null" + std::string(n, '}');
}

// An object of n keys "k0" ... with the given value each.
std::string wide(std::size_t n, const std::string& value = "1") {
  std::string out = "{";
  // The comma goes before every key but the first, so n = 2 gives {"k0":1,"k1":1}. The value is
  // pasted in raw: a string must bring its own quotes, as "\"1\"" does.
  for (std::size_t i = 0; i < n; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + value;
  return out + "}";
}

// The closing brace is left off on purpose. Each user appends more keys, starting with a comma,
// and then closes the object.
const std::string kConfigHead = R"({"installed_libraries":["a"])";

// Each row: a command, its argument text and how the answer starts
// ("OK " with the start of the result, or "ERR " with the error text).
struct ArgsCase {
  const char* what;
  const char* command;
  // Sent as part of one input line, so it must hold no line break, or the answers would no longer
  // pair up with the rows.
  std::string args;
  std::string answer;
};

TEST(JsonBounds, CommandArgumentsFromTheHarness) {
  // The object around "x" counts as a level: arrays(511) makes 512 and is read, arrays(512) makes
  // 513 and is refused. The two nested config rows reach 302 and 202 levels, under that limit, so
  // it is the config's own reading that skips one and refuses the other. The text past 64 MiB is
  // over by the 8 bytes around its letters.
  const std::vector<ArgsCase> rows = {
      {"nesting at the limit", "get_app_config", "{\"x\":" + arrays(511) + "}", "OK {"},
      {"nesting one past the limit", "get_app_config", "{\"x\":" + arrays(512) + "}",
       "ERR arguments nested too deeply"},
      {"100,000 arrays", "get_app_config", "{\"x\":" + arrays(100000) + "}", "ERR arguments nested too deeply"},
      {"100,000 objects", "get_app_config", objects(100000), "ERR arguments nested too deeply"},
      {"100,000 keys", "get_app_config", wide(100000), "OK {"},
      {"a key given twice: the later wins", "get_part", R"({"lcsc":1,"lcsc":"C1"})",
       "ERR invalid args `lcsc` for command `get_part`: invalid type: string \"C1\", expected i64"},
      {"a 50 MB text", "get_app_config", "{\"x\":\"" + std::string(50'000'000, 'a') + "\"}", "OK {"},
      {"a text past 64 MiB", "get_app_config", "{\"x\":\"" + std::string(64u << 20, 'a') + "\"}",
       "ERR arguments larger than 64 MiB"},
      {"save_app_config with 100,000 versions", "save_app_config",
       "{\"config\":" + kConfigHead + ",\"library_versions\":" + wide(100000, "\"1\"") + "}}", "OK null"},
      {"the 100,000 versions were kept", "get_app_config", "{}", "OK {"},
      {"save_app_config: an unknown key nested past the config's limit is skipped", "save_app_config",
       "{\"config\":" + kConfigHead + ",\"x\":" + arrays(300) + "}}", "OK null"},
      {"save_app_config: a known key nested past the limit is refused", "save_app_config",
       "{\"config\":{\"installed_libraries\":" + arrays(200) + "}}",
       "ERR invalid args `config` for command `save_app_config`: recursion limit exceeded"},
  };
  std::string lines;
  for (const auto& r : rows) lines += std::string(r.command) + " " + r.args + "\n";
  ovtest::Sandbox sb;
  // All rows run in one batch and one sandbox, so a config saved by one row is what a later
  // get_app_config reads. The order of the rows matters.
  auto got = sb.batch(lines, {{"OV_LOG", "off"}});
  // By shell convention a status of 128 or more means death by a signal. A smaller nonzero status
  // passes, since several rows expect an ERR answer.
  ASSERT_LT(got.status, 128) << "the harness crashed: " << got.err;
  std::map<std::size_t, std::string> answers;  // "#N OK ..." by N
  std::size_t at = 0;
  while (at < got.out.size()) {
    std::size_t end = got.out.find('\n', at);
    // On a last line without a line break, end is npos; substr then cuts the huge count down to
    // what is left.
    std::string line = got.out.substr(at, end - at);
    at = end == std::string::npos ? got.out.size() : end + 1;
    std::size_t sp = line.find(' ');
    // For "#9 OK {" the space is at 2, so the key is 9 and the stored text is "OK {".
    answers[std::stoul(line.substr(1, sp - 1))] = line.substr(sp + 1);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    // Checked before the lookup below, because operator[] would insert an empty answer for a
    // missing row.
    ASSERT_TRUE(answers.count(i));
    EXPECT_EQ(answers[i].substr(0, rows[i].answer.size()), rows[i].answer) << answers[i].substr(0, 300);
  }
  // Index 9 is the row that reads the saved versions back, so a row added before it shifts this
  // number. That row compares just the start of the answer; finding the last key shows the map was
  // not cut short.
  EXPECT_NE(answers[9].find("\"k99999\":\"1\""), std::string::npos);
}

// The limit here is one level deeper than for arguments alone: the call object adds a level, so
// arrays(512) makes 513 and is read, while arrays(513) makes 514 and is refused. Arguments inside
// a call thus keep their full 512.
TEST(JsonBounds, CommandArgumentTexts) {
  struct Row {
    const char* what;
    std::string text;
    const char* error;  // nullptr: read
  } rows[] = {
      {"call at the limit", "{\"cmd\":\"x\",\"args\":" + arrays(512) + "}", nullptr},
      {"call one past the limit", "{\"cmd\":\"x\",\"args\":" + arrays(513) + "}", "arguments nested too deeply"},
      {"call 100,000 deep", "{\"args\":" + objects(100000) + "}", "arguments nested too deeply"},
      {"call with 100,000 keys", "{\"args\":" + wide(100000) + "}", nullptr},
      {"call past 64 MiB", "{\"args\":\"" + std::string(64u << 20, ' ') + "\"}", "arguments larger than 64 MiB"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    try {
      json v = ov::read_call_text(r.text);
      // Reached when nothing was thrown, so a row that expects an error fails here. An exception
      // other than JsonLimitError leaves the test body, which GoogleTest counts as a failure.
      EXPECT_EQ(r.error, nullptr);
    } catch (const ov::JsonLimitError& e) {
      ASSERT_NE(r.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), r.error);
    }
  }
  // A deep value handed to the dispatcher is moved to the body, never copied.
  json deep = json::array();
  json* inner = &deep;
  // emplace_back returns the new element, and inner steps down into it. Parents are not touched
  // again, so the pointer stays valid, and no recursion is needed to build the depth. Copying such
  // a value would recurse once per level and could exhaust the stack.
  for (int i = 0; i < 100000; ++i) inner = &inner->emplace_back(json::array());
  ov::Core core;
  // The callback writes this by reference from another thread, so it must outlive that write and
  // may be read only after the join below.
  std::string answer;
  ASSERT_TRUE(ov::handle_command(core, {"get_app_config", json{{"x", std::move(deep)}},
                                        [&](ov::Result<std::string> a) { answer = a ? a.value() : a.error(); }}));
  core.runtime.config.join();  // the configuration commands answer on a thread of their own
  // 14 is the length of the expected start, quotes, brace and colon included.
  EXPECT_EQ(answer.substr(0, 14), "{\"kicad_path\":");
}

// Depth matters by key: 100,000 levels under the unknown "x" are skipped and the config is kept,
// while 200 under a known key lose the whole file, even an "installed_libraries" that was readable
// before the fault.
TEST(JsonBounds, ConfigFiles) {
  // Searched for in the raw answer, so the match relies on the answer being written without
  // spaces.
  const std::string libs_a = R"("installed_libraries":["a"])";
  struct Row {
    const char* what;
    std::string content;
    bool kept;  // whether "a" is read back, else the defaults
  } rows[] = {
      {"unknown key nested 129 deep", kConfigHead + ",\"x\":" + arrays(129) + "}", true},
      {"unknown key nested 100,000 deep", kConfigHead + ",\"x\":" + arrays(100000) + "}", true},
      {"unknown key of 100,000 objects", kConfigHead + ",\"x\":" + objects(100000) + "}", true},
      {"known key nested past the limit", "{\"installed_libraries\":[\"a\"],\"installed_db\":{\"k\":" +
                                              arrays(200) + "}}", false},
      {"known key nested 100,000 deep", "{\"installed_libraries\":" + arrays(100000) + "}", false},
      {"100,000 keys under an unknown key", kConfigHead + ",\"x\":" + wide(100000) + "}", true},
      {"100,000 versions", kConfigHead + ",\"library_versions\":" + wide(100000, "\"1\"") + "}", true},
      // (a text under the size cap of "config.json")
      {"a 15 MB text", kConfigHead + ",\"x\":\"" + std::string(15'000'000, 'a') + "\"}", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // A new sandbox for each row keeps one row's config from being read by the next.
    ovtest::Sandbox sb;
    fs::create_directories(sb.data_dir());
    ovtest::write_file(sb.data_dir() / "config.json", r.content);
    auto got = sb.call("get_app_config", "{}", {{"OV_LOG", "off"}});
    // A refused config file is not a failed command: the answer is then the defaults, still with
    // status 0.
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out.find(libs_a) != std::string::npos, r.kept) << got.out.substr(0, 300);
  }
}

TEST(JsonBounds, LibraryIndexTexts) {
  // Rows splice this into a wide object: insert(1, ...) puts text right after the opening brace,
  // and substr(1, size - 2) strips the entry's own braces so that its fields join the 100,000
  // keys.
  const std::string entry =
      R"({"key":"lib","filename":"lib.sqlite3","size_bytes":10,"size_mb":0.5,"updated_at":"u",)"
      R"("download_url":"/files/lib.sqlite3"})";
  // Unlike in the config file, an unknown key is held to the depth limit here: with the outer
  // object, arrays(511) makes 512 levels and passes, arrays(512) makes 513 and fails the whole
  // index.
  struct Row {
    const char* what;
    std::string body;
    bool ok;
  } rows[] = {
      {"unknown key at the limit", "{\"databases\":[],\"x\":" + arrays(511) + "}", true},
      {"unknown key one past the limit", "{\"databases\":[],\"x\":" + arrays(512) + "}", false},
      {"unknown key nested 100,000 deep", "{\"databases\":[],\"x\":" + objects(100000) + "}", false},
      {"index of 100,000 keys", wide(100000).insert(1, "\"databases\":[" + entry + "],"), true},
      {"entry with 100,000 keys", "{\"databases\":[" + wide(100000).insert(1, entry.substr(1, entry.size() - 2) + ",") +
                                      "]}", true},
      {"a 50 MB text", "{\"databases\":[],\"x\":\"" + std::string(50'000'000, 'a') + "\"}", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto got = ov::read_library_metadata(r.body);
    EXPECT_EQ(got.ok(), r.ok) << (got.ok() ? "read" : got.error());
  }
  // Through the listing, from the parts API.
  ovtest::TempDir dir;
  // Declared after the directory and before the app, so the app is destroyed first, then the API,
  // then the directory.
  ovtest::PartsApi api(dir / "api");
  ovtest::LocalApp app(api.base());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    api.set_rules({{"/metadata.json", {{"body", r.body}}}});
    auto got = app.call("get_available_libraries");
    EXPECT_EQ(got.ok, r.ok) << got.error();
    if (!r.ok) {
      // Through the command, a refused index gives this one fixed text, not the reader's own
      // reason.
      EXPECT_EQ(got.error(), ov::kDecodeError);
    }
  }
}

// The index body is held whole before it is read, so its size is bounded
// while it arrives: a stated length over the bound stops at the head, and a
// body without one (or one that never ends) stops at the bound.
TEST(JsonBounds, LibraryIndexBodySize) {
  const std::size_t limit = 64u << 20;
  // The rows keep c_str() pointers into this string, so it must stay alive and unchanged while
  // they are used.
  const std::string too_large = "error decoding response body: library index larger than 64 MiB";
  struct Row {
    const char* what;
    json rule;
    const char* error;  // nullptr: listed
  } rows[] = {
      {"padded to the limit", {{"pad_to", limit}}, nullptr},
      {"padded past the limit, length stated", {{"pad_to", limit + 1}}, too_large.c_str()},
      {"padded past the limit, chunked", {{"pad_to", limit + 1}, {"transfer", "chunked"}}, too_large.c_str()},
      {"padded past the limit, ended by closing", {{"pad_to", limit + 1}, {"transfer", "close"}}, too_large.c_str()},
      {"an endless body, chunked", {{"endless", true}}, too_large.c_str()},
      {"an endless body, ended by nothing", {{"endless", true}, {"transfer", "close"}}, too_large.c_str()},
  };
  ovtest::TempDir dir;
  ovtest::PartsApi api(dir / "api");
  api.set_metadata({{"databases", json::array({ovtest::index_entry("lib", dir / "api" / "lib.sqlite3")})}});
  ovtest::LocalApp app(api.base());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The bound is inclusive: a body of exactly 67,108,864 bytes must still list its one library,
    // and one byte more is refused.
    api.set_rules({{"/metadata.json", r.rule}});
    auto got = app.call("get_available_libraries");
    if (!r.error) {
      ASSERT_TRUE(got.ok) << got.error();
      EXPECT_EQ(got.value["libraries"].size(), 1u);
      continue;
    }
    EXPECT_EQ(got.error(), r.error);
  }
  // The download reads the same index, and stops the same way.
  EXPECT_EQ(app.call("download_library", {{"key", "lib"}}).error(), too_large);
}

}  // namespace
