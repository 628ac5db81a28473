// The local parts API's hostile answers, which the reader tests rely on: a
// library file without tables, and an index made deep or wide by unknown keys.
// And the CAD data of its demo parts, as the detail command answers it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

struct DemoPart {
  long long lcsc = 0;
  std::string mpn;
};

std::optional<DemoPart> first_part(const std::filesystem::path& lib, const std::string& where) {
  sqlite3* db = nullptr;
  std::optional<DemoPart> part;
  if (sqlite3_open_v2(lib.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    std::string sql = "SELECT p.lcsc, p.mfr FROM parts p JOIN categories c ON c.id = p.category_id WHERE " + where +
                      " ORDER BY p.lcsc LIMIT 1";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* mpn = sqlite3_column_text(st, 1);
      part = DemoPart{sqlite3_column_int64(st, 0), mpn ? reinterpret_cast<const char*>(mpn) : ""};
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return part;
}

// The condition that a part has a parameter of this value (none: does not
// state the parameter at all).
std::string has(const std::string& key, const std::optional<std::string>& value) {
  const std::string param = "SELECT 1 FROM part_specs s WHERE s.lcsc = p.lcsc AND s.key = '" + key + "'";
  if (!value) return " AND NOT EXISTS (" + param + ")";
  return " AND EXISTS (" + param + " AND s.value_text = '" + *value + "')";
}

// The sample's records with the symbol named after the part's MPN: only the
// records that carry the name differ.
std::string named_sample(const std::string& sample, const std::string& mpn) {
  std::string out, line;
  std::istringstream in(sample);
  while (std::getline(in, line)) {
    json record = json::parse(line);
    if (record[0] == "PART") record[1] = mpn + ".1";
    else if (record[0] == "HEAD") record[3] = mpn;
    else if (record[0] == "ATTR" && record[3] == "Manufacturer Part") record[4] = mpn;
    else {
      out += line + "\n";
      continue;
    }
    out += record.dump() + "\n";
  }
  return out;
}

// Marks a part as having CAD data, as a library other than the demo may mark
// a part of a kind that no sample draws.
void mark_cad(const std::filesystem::path& lib, long long lcsc) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(lib.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::string sql = "UPDATE parts SET has_cad = 1 WHERE lcsc = " + std::to_string(lcsc);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A demo part of the kind that a sample draws (an NPN or a PNP transistor in
// SOT-23, an I2C EEPROM in SOIC-8, where a memory of no stated type counts as
// an EEPROM) carries that sample's symbol, named after
// the part's MPN, its footprint unchanged and its model; a part without CAD
// data, or of another kind (an SPI memory, an I2C flash, a diode), carries
// neither, even where its library marks it as having CAD data. So two parts
// never bring the same symbol.
TEST(PartsApiStandIn, DemoPartsCarryTheSampleOfTheirKindNamedAfterTheirMpn) {
  ovtest::TempDir t;
  PartsApi api(t / "api");
  auto lib = t / "api" / "ov-catalog.sqlite3";
  ovtest::make_library(lib, {.parts = 3000, .seed = 1});
  auto catalog = ovtest::source_dir() / "tests" / "fixtures" / "catalog";
  auto own = ovtest::source_dir() / "tools" / "parts-api" / "samples";
  const std::string bjt = "p.package = 'SOT-23' AND c.subcategory = 'Bipolar Transistors - BJT'";
  const std::string memory = "p.package = 'SOIC-8' AND c.subcategory = 'EEPROM / FLASH'";
  struct Row {
    const char* what;
    std::string where;
    std::optional<std::filesystem::path> symbol;  // nullopt: no CAD data
    std::optional<std::filesystem::path> footprint;
    bool marked_here = false;  // the test marks the part as having CAD data
  } rows[] = {
      {"NPN transistor", bjt + " AND p.has_cad" + has("Transistor Type", "NPN"), catalog / "sot23-npn.symbol.ndjson",
       catalog / "sot23-npn.footprint.ovfp.json"},
      {"PNP transistor", bjt + " AND p.has_cad" + has("Transistor Type", "PNP"), own / "sot23-pnp.symbol.ndjson",
       catalog / "sot23-npn.footprint.ovfp.json"},
      {"I2C memory of no stated type", memory + " AND p.has_cad" + has("Interface", "I2C") +
       has("Memory Type", std::nullopt), catalog / "soic8-eeprom.symbol.ndjson",
       catalog / "soic8-eeprom.footprint.ovfp.json"},
      {"SPI memory", memory + has("Interface", "SPI"), std::nullopt, std::nullopt, true},
      {"I2C flash", memory + has("Interface", "I2C") + has("Memory Type", "NOR FLASH"), std::nullopt, std::nullopt,
       true},
      {"transistor without CAD", bjt + " AND NOT p.has_cad", std::nullopt, std::nullopt},
      {"SOT-23 diode", "p.package = 'SOT-23' AND c.subcategory LIKE '%Diodes'", std::nullopt, std::nullopt, true},
      {"0603 part", "p.package = '0603'", std::nullopt, std::nullopt, true},
  };
  LocalApp app(api.base());
  std::set<std::string> names;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto part = first_part(lib, r.where + (r.symbol ? " AND p.has_model" : ""));
    ASSERT_TRUE(part) << "the library has no such part";
    if (r.marked_here) mark_cad(lib, part->lcsc);
    auto got = app.call("get_part_detail", {{"lcsc", part->lcsc}});
    ASSERT_TRUE(got.ok) << got.error();
    if (!r.symbol) {
      EXPECT_TRUE(got.value["symbol_ndjson"].is_null());
      EXPECT_TRUE(got.value["footprint_ovfp"].is_null());
      continue;
    }
    ASSERT_FALSE(part->mpn.empty());
    EXPECT_EQ(got.value["symbol_ndjson"], named_sample(ovtest::read_file(*r.symbol), part->mpn));
    EXPECT_EQ(got.value["footprint_ovfp"], ovtest::read_file(*r.footprint));
    names.insert(part->mpn);
    EXPECT_EQ(got.value["has_model"], true);
    auto step = app.call("get_part_step", {{"lcsc", part->lcsc}});
    ASSERT_TRUE(step.ok) << step.error();
    ASSERT_TRUE(step.value.is_string());
    EXPECT_EQ(step.value.get<std::string>().rfind("ISO-10303-21;", 0), 0u);
  }
  EXPECT_EQ(names.size(), 3u);
}

bool has_text(const json& v) {
  return v.is_string() && v.get<std::string>().find_first_not_of(" \t\r\n") != std::string::npos;
}

// The demo library (20,000 parts, seed 1) marks a part "CAD" exactly when the
// stand-in serves its symbol and footprint, so every marked part can be
// imported. Asked for every marked part, every other transistor and memory
// (the kinds the samples draw, in every package and of every parameter) and
// every 25th part of the rest.
TEST(PartsApiStandIn, DemoMarksCadExactlyOnThePartsServedWithSymbolAndFootprint) {
  ovtest::TempDir t;
  PartsApi api(t / "api");
  auto lib = t / "api" / "ov-catalog.sqlite3";
  ovtest::make_library(lib, {.parts = 20000, .seed = 1});
  struct Part {
    long long lcsc;
    bool marked, near;
  };
  std::vector<Part> parts;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(lib.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT p.lcsc, p.has_cad != 0, c.subcategory IN ('Bipolar Transistors - BJT', "
                                 "'EEPROM / FLASH') FROM parts p JOIN categories c ON c.id = p.category_id "
                                 "ORDER BY p.lcsc",
                                 -1, &st, nullptr),
              SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW)
      parts.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int(st, 1) != 0, sqlite3_column_int(st, 2) != 0});
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  ASSERT_EQ(parts.size(), 20000u);
  size_t marked = 0, asked = 0;
  std::vector<std::string> wrong;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& p = parts[i];
    marked += p.marked;
    if (!p.marked && !p.near && i % 25 != 0) continue;
    ++asked;
    auto r = ov::http::get(api.base() + "/detail/" + std::to_string(p.lcsc));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r.value().status, 200) << p.lcsc;
    json detail = json::parse(r.value().body);
    const bool symbol = has_text(detail["symbol_ndjson"]), footprint = has_text(detail["footprint_ovfp"]);
    if (symbol != p.marked || footprint != p.marked)
      wrong.push_back("C" + std::to_string(p.lcsc) + (p.marked ? " marked" : " unmarked") + ": symbol " +
                      (symbol ? "served" : "missing") + ", footprint " + (footprint ? "served" : "missing"));
  }
  EXPECT_GT(asked, 1000u);
  EXPECT_EQ(wrong.size(), 0u) << wrong.size() << " parts, the first: " << (wrong.empty() ? "" : wrong[0]);
  // The count the README gives for the demo.
  EXPECT_EQ(marked, 234u);
}

}  // namespace
