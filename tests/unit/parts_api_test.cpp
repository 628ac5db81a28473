// The local parts API's hostile answers, which the reader tests rely on: a
// library file without tables, and an index made deep or wide by unknown keys.
// And the CAD data of its demo parts, as the detail command answers it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "download/http.hpp"
#include "support/harness.hpp"
#include "support/parts_api.hpp"

namespace {

using ov::json;
using ovtest::LocalApp;
using ovtest::PartsApi;

std::string get(const PartsApi& api, const std::string& path) {
  auto r = ov::http::get(api.base() + path);
  if (!r) return "GET failed: " + r.error();
  EXPECT_EQ(r.value().status, 200) << path;
  return r.value().body;
}

TEST(PartsApiStandIn, ServesATableLessLibraryFile) {
  ovtest::TempDir t;
  PartsApi api(t / "api");
  api.set_rules({{"/files/bare.sqlite3", {{"table_less", true}}}});
  std::string body = get(api, "/files/bare.sqlite3");
  ASSERT_GE(body.size(), 100u);
  EXPECT_EQ(body.compare(0, 16, std::string("SQLite format 3\0", 16)), 0);
  EXPECT_EQ(body[18], 2) << "WAL mode";
  EXPECT_EQ(body[19], 2) << "WAL mode";
  auto file = t / "bare.sqlite3";
  ovtest::write_file(file, body);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_schema", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(st, 0), 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// The unknown key "deep" holds exactly `depth` nested arrays or objects, and
// the rest of the answer is the index as it was. Checked by scanning: a value
// this deep is not built in the test.
TEST(PartsApiStandIn, ServesDeepAndWideIndexAnswers) {
  ovtest::TempDir t;
  PartsApi api(t / "api");
  json entry = ovtest::index_entry("lib", t / "api" / "lib.sqlite3");
  api.set_metadata({{"databases", json::array({entry})}});
  const int depth = 100000;

  struct Row {
    const char* kind;
    std::string open, close;  // one level
    std::string innermost;
  } rows[] = {{"array", "[", "]", "[]"}, {"object", "{\"d\":", "}", "{}"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.kind);
    api.set_rules({{"/metadata.json", {{"nest_depth", depth}, {"nest_kind", r.kind}}}});
    std::string body = get(api, "/metadata.json");
    auto at = body.find("\"deep\": ");
    ASSERT_NE(at, std::string::npos);
    size_t i = at + 8;
    int levels = 0;
    while (body.compare(i, r.open.size(), r.open) == 0 && body.compare(i, r.innermost.size(), r.innermost) != 0)
      i += r.open.size(), ++levels;
    ASSERT_EQ(body.compare(i, r.innermost.size(), r.innermost), 0);
    i += r.innermost.size();
    ++levels;
    int closed = 1;
    while (body.compare(i, r.close.size(), r.close) == 0 && closed < levels) i += r.close.size(), ++closed;
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(closed, depth);
    // Without the key the answer is the index.
    std::string rest = body.substr(0, at) + body.substr(i);
    auto pos = rest.rfind(',', at);
    ASSERT_NE(pos, std::string::npos);
    rest.erase(pos, 1);
    EXPECT_EQ(json::parse(rest), json({{"databases", json::array({entry})}}));
  }

  // Wide: the keys in the index object, or in its first entry.
  api.set_rules({{"/metadata.json", {{"wide_keys", depth}}}});
  auto wide = nlohmann::json::parse(get(api, "/metadata.json"));  // sorted map: linear enough for a check
  EXPECT_EQ(wide.size(), 1u + depth);
  EXPECT_EQ(wide["k99999"], 0);
  EXPECT_EQ(wide["databases"][0]["key"], "lib");
  api.set_rules({{"/metadata.json", {{"wide_keys", depth}, {"extra_in", "entry"}}}});
  auto in_entry = nlohmann::json::parse(get(api, "/metadata.json"));
  EXPECT_EQ(in_entry.size(), 1u);
  EXPECT_EQ(in_entry["databases"][0].size(), entry.size() + depth);
  EXPECT_EQ(in_entry["databases"][0]["k0"], 0);
}

// A padded answer is the index with blanks behind it, exactly as long as
// asked; an endless one keeps coming until the client stops it.
TEST(PartsApiStandIn, ServesPaddedAndEndlessAnswers) {
  ovtest::TempDir t;
  PartsApi api(t / "api");
  json index = {{"databases", json::array({ovtest::index_entry("lib", t / "api" / "lib.sqlite3")})}};
  api.set_metadata(index);
  api.set_rules({{"/metadata.json", {{"pad_to", 100000}}}});
  std::string padded = get(api, "/metadata.json");
  EXPECT_EQ(padded.size(), 100000u);
  EXPECT_EQ(json::parse(padded), index);

  for (const char* transfer : {"chunked", "close"}) {
    SCOPED_TRACE(transfer);
    api.set_rules({{"/metadata.json", {{"endless", true}, {"transfer", transfer}}}});
    std::string start;
    std::size_t received = 0;
    auto out = ov::http::stream_get(
        api.base() + "/metadata.json", [](long, std::uint64_t) { return true; },
        [&](const char* data, std::size_t n) {
          if (start.size() < 4096) start.append(data, std::min<std::size_t>(n, 4096));
          received += n;
          return received < (std::size_t{40} << 20);
        });
    EXPECT_TRUE(out.stopped);
    EXPECT_GE(received, std::size_t{40} << 20);
    EXPECT_EQ(start.rfind("{", 0), 0u);
  }
}

std::optional<long long> first_part(const std::filesystem::path& lib, const std::string& where) {
  sqlite3* db = nullptr;
  std::optional<long long> lcsc;
  if (sqlite3_open_v2(lib.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    std::string sql = "SELECT p.lcsc FROM parts p JOIN categories c ON c.id = p.category_id WHERE " + where +
                      " ORDER BY p.lcsc LIMIT 1";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      lcsc = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return lcsc;
}

// A demo part of a kind that a catalog sample draws carries that sample's
// symbol and footprint, unchanged, and its model; a part without CAD data,
// or of another kind, carries neither.
TEST(PartsApiStandIn, DemoPartsCarryTheCatalogSamples) {
  ovtest::TempDir t;
  PartsApi api(t / "api");
  auto lib = t / "api" / "ov-catalog.sqlite3";
  ovtest::make_library(lib, {.parts = 3000, .seed = 1});
  auto samples = ovtest::source_dir() / "tests" / "fixtures" / "catalog";
  struct Row {
    const char* what;
    std::string where;
    const char* sample;  // nullptr: no CAD data
  } rows[] = {
      {"SOT-23 transistor", "p.package = 'SOT-23' AND c.subcategory = 'Bipolar Transistors - BJT' AND p.has_cad",
       "sot23-npn"},
      {"SOIC-8 EEPROM", "p.package = 'SOIC-8' AND c.subcategory = 'EEPROM / FLASH' AND p.has_cad", "soic8-eeprom"},
      {"SOT-23 transistor without CAD",
       "p.package = 'SOT-23' AND c.subcategory = 'Bipolar Transistors - BJT' AND NOT p.has_cad", nullptr},
      {"SOT-23 diode", "p.package = 'SOT-23' AND c.subcategory LIKE '%Diodes' AND p.has_cad", nullptr},
      {"0603 part", "p.package = '0603' AND p.has_cad", nullptr},
  };
  LocalApp app(api.base());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto lcsc = first_part(lib, r.where + (r.sample ? " AND p.has_model" : ""));
    ASSERT_TRUE(lcsc) << "the library has no such part";
    auto got = app.call("get_part_detail", {{"lcsc", *lcsc}});
    ASSERT_TRUE(got.ok) << got.error();
    if (!r.sample) {
      EXPECT_TRUE(got.value["symbol_ndjson"].is_null());
      EXPECT_TRUE(got.value["footprint_ovfp"].is_null());
      continue;
    }
    std::string stem = r.sample;
    EXPECT_EQ(got.value["symbol_ndjson"], ovtest::read_file(samples / (stem + ".symbol.ndjson")));
    EXPECT_EQ(got.value["footprint_ovfp"], ovtest::read_file(samples / (stem + ".footprint.ovfp.json")));
    EXPECT_EQ(got.value["has_model"], true);
    auto step = app.call("get_part_step", {{"lcsc", *lcsc}});
    ASSERT_TRUE(step.ok) << step.error();
    ASSERT_TRUE(step.value.is_string());
    EXPECT_EQ(step.value.get<std::string>().rfind("ISO-10303-21;", 0), 0u);
  }
}

}  // namespace
