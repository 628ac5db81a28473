// The faster forms of the catalog statements against today's statements: every
// command of a table of queries, filters, sorts, offsets and limits is asked
// twice, once with the faster forms off and once with them on, and the two
// answers must be the same bytes (row order and ties included). Run on
// generated libraries of every layout the generator writes, one without its
// read indexes (other plans), and small hand-made libraries whose full-text
// rowids are not the part numbers or whose keys are not unique.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "db/accel.hpp"
#include "db/kept_load.hpp"
#include "gencatalog.hpp"
#include "support/catalog_fixture.hpp"
#include "support/harness.hpp"

namespace {

using ov::json;
using ovtest::CatalogFixture;
using ovtest::FixturePart;
using Form = ov::accel::Form;

std::string first_text(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  std::string out;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    if (t) out = reinterpret_cast<const char*>(t);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

bool run_sql(const std::filesystem::path& file, const char* sql);

struct Call {
  std::string command;
  json args;
};

json with(json args, const char* key, const char* value) {
  args[key] = value;
  return args;
}

// The table: searches over words, sorts, pages and minimum stock; filters and
// parameter filters with and without a search text; the lists and value facets.
std::vector<Call> cases(const std::string& maker) {
  std::vector<Call> out;
  const char* words[] = {"resistor", "0603", "r", "10k 0603", "C1234", "0.1uF", "NPN SOT-23", "10k 1%"};
  const char* sorts[] = {nullptr, "price_asc", "price_desc", "stock_desc", "stock_asc", "lcsc_asc", "mpn_asc"};
  struct Page {
    int limit, offset;
  };
  const Page pages[] = {{50, 0}, {7, 13}};
  for (const char* w : words)
    for (const char* s : sorts)
      for (const auto& p : pages) {
        json a = {{"query", w}, {"limit", p.limit}, {"offset", p.offset}};
        if (s) a["sort"] = s;
        out.push_back({"search_parts", a});
      }
  // Minimum stock, far offsets, the sort text that is no key.
  for (const char* s : {"price_asc", "price_desc", "stock_desc", "stock_asc"}) {
    out.push_back({"search_parts", {{"query", "resistor"}, {"sort", s}, {"minStock", 1000}, {"limit", 20}}});
    out.push_back({"search_parts", {{"query", "resistor"}, {"sort", s}, {"minStock", -1}, {"offset", 400}}});
    out.push_back({"search_parts", {{"query", "0603"}, {"sort", s}, {"offset", 100000}}});
  }
  out.push_back({"search_parts", {{"query", "capacitor"}, {"sort", "Price_asc"}}});
  out.push_back({"search_parts", {{"query", "capacitor"}, {"sort", "Stock_desc"}}});
  // By stock, half the parts have none: deep pages in and across that run
  // of ties, and the same without it.
  for (const char* s : {"stock_desc", "stock_asc"})
    for (const char* q : {"resistor", "0603"}) {
      out.push_back({"search_parts", {{"query", q}, {"sort", s}, {"minStock", 0}, {"limit", 100}, {"offset", 300}}});
      out.push_back({"search_parts", {{"query", q}, {"sort", s}, {"limit", 500}, {"offset", 1000}}});
      out.push_back({"search_parts", {{"query", q}, {"sort", s}, {"minStock", 1}, {"limit", 100}, {"offset", 100}}});
    }
  // The rank order: deep pages (the last within the walked pages, one past
  // them), the largest page, minimum stock, and filters that pass few matches
  // or none (the walk then gives way).
  struct Ranked {
    const char* query;
    int limit, offset;
  };
  for (const Ranked& r : {Ranked{"capacitor", 50, 0}, Ranked{"capacitor", 500, 0}, Ranked{"resistor", 10, 990},
                          Ranked{"resistor", 10, 991}, Ranked{"0603", 500, 480}, Ranked{"r", 37, 333},
                          Ranked{"10", 1, 0}, Ranked{"c", 50, 5}})
    out.push_back({"search_parts", {{"query", r.query}, {"limit", r.limit}, {"offset", r.offset}}});
  for (json a : std::vector<json>{{{"minStock", 1000}},
                                  {{"minStock", 2000000}},
                                  {{"category", "Capacitors"}},
                                  {{"category", "Resistors"}, {"package", "0402"}},
                                  {{"manufacturer", maker}, {"limit", 20}},
                                  {{"specFilters", json::array({{{"key", "Tolerance"}, {"values", {"±1%"}}}})}},
                                  {{"specFilters", json::array({{{"key", "Tolerance"}, {"values", {"±0.01%"}}}})}},
                                  {{"specFilters", json::array({{{"key", "Resistance"}, {"min", 1000}}})}}})
    for (const char* q : {"resistor", "0603", "capacitor"}) {
      a["query"] = q;
      out.push_back({"search_parts", a});
    }

  const json resistance = json::array({{{"key", "Resistance"}, {"values", {"10kΩ"}}}});
  const json tolerance = json::array({{{"key", "Tolerance"}, {"values", {"±1%", "±5%"}}}});
  const json ldo = json::array({{{"key", "Output Voltage"}, {"min", 3.0}, {"max", 3.6}}});
  const json both = json::array({{{"key", "Tolerance"}, {"values", {"±1%"}}}, {{"key", "Resistance"}, {"min", 1000}}});
  const json blank = json::array({{{"key", "  "}, {"values", {"x"}}}, {{"key", "Tolerance"}, {"values", {""}}}});
  std::vector<json> filters = {
      {{"category", "Resistors"}, {"specFilters", resistance}},
      {{"category", "Resistors"}, {"specFilters", resistance}, {"sort", "price_asc"}},
      {{"category", "Resistors"}, {"specFilters", resistance}, {"minStock", 100}, {"offset", 5}, {"limit", 9}},
      {{"specFilters", resistance}},
      {{"specFilters", resistance}, {"sort", "lcsc_asc"}},
      {{"specFilters", tolerance}, {"limit", 500}},
      {{"subcategory", "Linear Voltage Regulators (LDO)"}, {"specFilters", ldo}},
      {{"subcategory", "Linear Voltage Regulators (LDO)"}, {"specFilters", ldo}, {"sort", "mpn_asc"}},
      {{"specFilters", both}, {"sort", "stock_asc"}},
      {{"specFilters", blank}},
      {{"manufacturer", maker}},
      {{"manufacturer", maker}, {"specFilters", tolerance}},
      {{"category", "Capacitors"},
       {"subcategory", "Multilayer Ceramic Capacitors MLCC - SMD/SMT"},
       {"package", "0603"}},
      {{"category", "Diodes"}, {"minStock", 1000}, {"offset", 200}},
  };
  for (const char* q : {"", "0603", "resistor", "10k 1%"})
    for (json a : filters) {
      a["query"] = q;
      out.push_back({"search_parts", a});
      json list = a;
      for (const char* k : {"sort", "minStock", "offset", "limit"}) list.erase(k);
      out.push_back({"get_categories", list});
      out.push_back({"get_manufacturers", list});
      out.push_back({"get_packages", list});
      out.push_back({"get_spec_value_facets", with(list, "key", "Tolerance")});
    }
  for (const char* q : {"", "resistor", "capacitor", "10k", "r", "0.1uF", "NPN SOT-23", "0.1uF 0603", "C1234", "c1001"}) {
    json a = json::object();
    if (*q) a["query"] = q;
    for (int twice = 0; twice < 2; ++twice)
      for (const char* c : {"get_categories", "get_manufacturers", "get_packages"}) out.push_back({c, a});
    for (const char* key : {"Tolerance", "Capacitance", "Resistance"})
      out.push_back({"get_spec_value_facets", with(a, "key", key)});
  }
  out.push_back({"get_spec_value_facets", {{"key", "Type"}, {"subcategory", "MOSFETs"}}});
  out.push_back({"get_categories", {{"query", "   "}}});
  return out;
}

void wait_ready(ov::Core& core) {
  for (auto& [key, db] : core.state.libraries.value)
    if (db.accel()) db.accel()->wait_ready();
}

// Both answers of every case; counts the cases whose answers differ.
void expect_same_answers(ov::Core& core, const std::vector<Call>& table) {
  wait_ready(core);
  int differ = 0;
  for (const auto& c : table) {
    ov::accel::set_enabled(false);
    auto today = ovtest::call(core, c.command, c.args);
    ov::accel::set_enabled(true);
    auto fast = ovtest::call(core, c.command, c.args);
    auto again = ovtest::call(core, c.command, c.args);  // kept lists answer the second time
    bool same = today.ok == fast.ok && today.raw == fast.raw && today.error == fast.error && fast.raw == again.raw &&
                fast.error == again.error;
    if (!same && ++differ <= 5)
      ADD_FAILURE() << c.command << " " << c.args.dump() << "\n today: " << (today.ok ? today.raw : today.error)
                    << "\n fast:  " << (fast.ok ? fast.raw : fast.error);
  }
  EXPECT_EQ(differ, 0) << "of " << table.size() << " cases";
}

using ovtest::Taken;

// Every library keeps its load while one lives, so that the comparisons run
// on a library read back from its kept load too.
struct KeepEvery {
  KeepEvery() { ov::accel::set_keep_load_parts(0); }
  ~KeepEvery() { ov::accel::set_keep_load_parts(std::nullopt); }
};

// ---- generated libraries -------------------------------------------------

struct Generated {
  const char* name;
  const char* variant;
  bool bare;
  std::int64_t parts;
};

void PrintTo(const Generated& g, std::ostream* os) { *os << g.name; }

class CatalogFastGenerated : public ::testing::TestWithParam<Generated> {};

TEST_P(CatalogFastGenerated, EveryFasterFormAnswersTodaysBytes) {
  const auto& g = GetParam();
  ovtest::TempDir dir;
  auto file = dir / "lib.sqlite3";
  ASSERT_FALSE(
      ovgen::generate({.out = file.string(), .parts = g.parts, .seed = 7, .variant = g.variant, .bare = g.bare}));
  // A few rows of text that is not UTF-8 in every text column read.
  ASSERT_TRUE(run_sql(file,
                      "UPDATE parts SET mfr = CAST(x'4d31ff' AS TEXT), datasheet = CAST(x'c0af' AS TEXT) "
                      "WHERE lcsc % 211 = 1; "
                      "UPDATE parts SET description = CAST(x'3130e2' AS TEXT), package = CAST(x'3036ff' AS TEXT) "
                      "WHERE lcsc % 223 = 2; "
                      "UPDATE categories SET subcategory = subcategory || CAST(x'ff' AS TEXT) WHERE id % 7 = 3; "
                      "UPDATE part_specs SET value_text = CAST(x'ff' AS TEXT) || value_text WHERE rowid % 97 = 5"));
  std::string maker = first_text(file,
                                 "SELECT m.name FROM parts p JOIN manufacturers m ON m.id = p.manufacturer_id "
                                 "GROUP BY m.name ORDER BY COUNT(*) DESC, m.name LIMIT 1 OFFSET 3");
  KeepEvery keep;
  auto core = ovtest::core_with({{"k", file}});
  Taken before;
  expect_same_answers(*core, cases(maker));
  Taken after;
  // Opened again, the library reads its kept load back instead of loading:
  // the same answers (on the current layout; the load is the same for all).
  if (std::string(g.name) == "current") {
    core.reset();
    core = ovtest::core_with({{"k", file}});
    wait_ready(*core);
    EXPECT_TRUE(core->state.libraries.value.at("k").accel()->loaded_from_kept());
    expect_same_answers(*core, cases(maker));
  }
  // The comparisons reached the faster forms (a table that never took them
  // would prove nothing).
  EXPECT_GT(after.since(before, Form::RowidJoin), 20);
  EXPECT_GT(after.since(before, Form::PriceWalk), 20);
  EXPECT_GT(after.since(before, Form::StockWalk), 20);
  EXPECT_GT(after.since(before, Form::KeptList), 5);
  EXPECT_GT(after.since(before, Form::OwnRank), 20);
  EXPECT_GT(after.since(before, Form::Partitioned), 20);
  EXPECT_GT(after.since(before, Form::RankWalk), 20);
  EXPECT_GT(after.since(before, Form::WithoutMakers), 20);
  // The rank order on partitions: walked, or (where a walk gives way) ranked
  // by the full-text index in each partition.
  EXPECT_GT(after.since(before, Form::RankWalk) + after.since(before, Form::PartitionedRank), 25);
  // Without an index of part_specs by key a filter's rows cannot be counted
  // cheaply, and the filters keep today's form.
  if (!g.bare) {
    // Value facets are answered only by libraries with the facet catalog.
    if (std::string(g.variant) != "no-facets") {
      EXPECT_GT(after.since(before, Form::PartitionedValues), 2);
      EXPECT_GT(after.since(before, Form::StockedValues), 2);
    }
    EXPECT_GT(after.since(before, Form::SpecMember), 10);
    EXPECT_GT(after.since(before, Form::SpecDriven), 2);
  } else {
    EXPECT_EQ(after.since(before, Form::SpecMember) + after.since(before, Form::SpecDriven), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CatalogFastGenerated,
                         ::testing::Values(Generated{"current", "", false, 12000},
                                           Generated{"without_read_indexes", "", true, 4000},
                                           Generated{"legacy_no_source", "legacy-no-source", false, 3000},
                                           Generated{"no_ranges", "no-ranges", false, 3000},
                                           Generated{"no_meta", "no-meta", false, 3000},
                                           Generated{"no_facets", "no-facets", false, 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- hand-made libraries ----------------------------------------------------

// Text that is not UTF-8 (a lone continuation byte, a cut sequence, an
// overlong form) in every text column the statements read: the rows answer
// the empty text for it, and the groups of the lists and value facets keep
// such a text apart from the empty one and from each other.
constexpr const char* kNotUtf8 =
    "UPDATE parts SET mfr = CAST(x'4d31ff' AS TEXT) WHERE lcsc % 9 = 2; "
    "UPDATE parts SET description = CAST(x'31306b20e2' AS TEXT), datasheet = CAST(x'c0af' AS TEXT) "
    "WHERE lcsc % 8 = 5; "
    "UPDATE parts SET package = CAST(x'3036ff' AS TEXT) WHERE lcsc % 10 = 1; "
    "UPDATE parts SET package = CAST(x'30ff' AS TEXT) WHERE lcsc % 10 = 6; "
    "UPDATE parts SET source = CAST(x'6a6cff' AS TEXT), source_pn = CAST(x'43ff' AS TEXT) WHERE lcsc % 7 = 4; "
    "UPDATE categories SET subcategory = CAST(x'5468726f756768ff' AS TEXT) WHERE id = 2; "
    "UPDATE manufacturers SET name = CAST(x'4e6f72ff' AS TEXT) WHERE id = 2; "
    "UPDATE part_specs SET value_text = CAST(x'3232ff' AS TEXT) WHERE key = 'Resistance' AND lcsc % 8 = 3; "
    "UPDATE part_specs SET value_text = CAST(x'32326bce' AS TEXT) WHERE key = 'Resistance' AND lcsc % 8 = 7 "
    "AND lcsc > 30";

// Ties everywhere: equal prices (NULL, integer and real of one value), equal
// stock, NULL stock, a part of a missing category, one of a missing maker,
// a parameter row repeated. Parts are written in lcsc order, so full-text rowids
// are the part numbers unless `shuffle` writes them out of order.
std::filesystem::path tie_library(const ovtest::TempDir& dir, const std::string& name, bool shuffle,
                                  const std::string& categories_table = "", const std::string& makers_table = "") {
  CatalogFixture f(dir / name);
  if (!categories_table.empty()) f.exec("DROP TABLE categories").exec(categories_table);
  if (!makers_table.empty()) f.exec("DROP TABLE manufacturers").exec(makers_table);
  f.category(1, "Resistors", "Chip").category(2, "Resistors", "Through Hole").category(3, "Capacitors", "MLCC");
  if (!categories_table.empty()) f.category(1, "Resistors", "Chip (again)");
  f.maker(1, "Kestrel").maker(2, "Norvik");
  if (!makers_table.empty()) f.maker(3, "KESTREL").maker(4, "norvik");
  std::vector<int> order;
  for (int i = 1; i <= 60; ++i) order.push_back(i);
  if (shuffle) std::swap(order[3], order[40]), std::swap(order[10], order[11]);
  for (int i : order) {
    FixturePart p;
    p.lcsc = i;
    p.category_id = i % 17 == 0 ? 99 : 1 + i % 3;
    p.manufacturer_id = i % 13 == 0 ? std::optional<std::int64_t>(77) : std::optional<std::int64_t>(1 + i % 2);
    p.mfr = "M" + std::to_string(i % 5);
    p.package = i % 4 == 0 ? "0402" : "0603";
    p.description = std::string(i % 2 ? "10k resistor" : "100nF capacitor") + (i % 3 ? " thin film" : "");
    p.stock = i % 11 == 0 ? std::nullopt : std::optional<std::int64_t>(i % 4 * 10);
    p.price = i % 7 == 0 ? std::nullopt : std::optional<double>(0.5 * (i % 3));
    f.part(p);
    if (i % 2) f.spec(i, "Resistance", i % 4 == 1 ? "10kΩ" : "22kΩ", 1e4, 1e4, 1e4);
    if (i % 3 == 0) f.spec(i, "Tolerance", "±1%").spec(i, "Tolerance", "±1%");
  }
  f.exec("UPDATE parts SET unit_price = 1 WHERE lcsc IN (5, 25)");  // integer 1 ties real 1.0
  if (!makers_table.empty()) f.exec("UPDATE parts SET manufacturer_id = manufacturer_id + 2 WHERE lcsc % 5 = 0");
  f.facet(1, "Resistance", "enum", std::nullopt, 3).facet(1, "Tolerance", "enum", std::nullopt, 3);
  f.exec(kNotUtf8);
  return f.finish();
}

// Runs statements on a library file already written: true when it opened and
// every statement ran.
bool run_sql(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

std::vector<Call> hand_cases() {
  std::vector<Call> out;
  for (const char* q : {"resistor", "capacitor", "10k", "thin", "0603"})
    for (const char* s : {"", "price_asc", "price_desc", "stock_desc", "stock_asc", "mpn_asc"})
      for (int offset : {0, 3})
        for (const char* filter : {"", "category", "parameter"}) {
          json a = {{"query", q}, {"limit", 8}, {"offset", offset}};
          if (*s) a["sort"] = s;
          if (std::string(filter) == "category") a["category"] = "Resistors";
          if (std::string(filter) == "parameter")
            a["specFilters"] = json::array({{{"key", "Tolerance"}, {"values", {"±1%"}}}});
          out.push_back({"search_parts", a});
          if (offset == 0 && !*s) {
            a.erase("limit");
            a.erase("offset");
            for (const char* c : {"get_categories", "get_manufacturers", "get_packages"}) out.push_back({c, a});
            out.push_back({"get_spec_value_facets", with(a, "key", "Resistance")});
          }
        }
  // By stock: four stocks of about a dozen parts each, so pages that start
  // and end inside a run of equal stock and pages across runs, at and just
  // above each stock as the minimum.
  struct Page {
    int limit, offset;
  };
  for (const char* q : {"resistor", "capacitor", "thin"})
    for (const char* s : {"stock_desc", "stock_asc"})
      for (const Page& p : {Page{5, 2}, Page{5, 9}, Page{8, 14}, Page{20, 4}, Page{500, 0}})
        for (int min : {-1000, -1, 0, 10, 11, 30, 31, 1000}) {
          json a = {{"query", q}, {"sort", s}, {"limit", p.limit}, {"offset", p.offset}};
          if (min != -1000) a["minStock"] = min;
          out.push_back({"search_parts", a});
        }
  const json resistance = json::array({{{"key", "Resistance"}, {"values", {"10kΩ"}}}});
  out.push_back({"search_parts", {{"query", ""}, {"specFilters", resistance}}});
  for (const char* c : {"get_categories", "get_manufacturers", "get_packages"}) out.push_back({c, json::object()});
  return out;
}

TEST(CatalogFastHand, TiesNullsAndOrphansAnswerTodaysBytes) {
  KeepEvery keep;
  ovtest::TempDir dir;
  auto file = tie_library(dir, "k.sqlite3", false);
  // Stocks below zero and the largest there can be, one part of each
  // without a category row; parts of no maker (besides those of maker 77,
  // which has no row).
  ASSERT_TRUE(run_sql(file,
                      "UPDATE parts SET stock = -7 WHERE lcsc IN (3, 34, 51); "
                      "UPDATE parts SET stock = 2147483647 WHERE lcsc IN (5, 9, 17); "
                      "UPDATE parts SET manufacturer_id = NULL WHERE lcsc IN (5, 23, 30, 46)"));
  auto core = ovtest::core_with({{"k", file}});
  Taken before;
  expect_same_answers(*core, hand_cases());
  core.reset();
  core = ovtest::core_with({{"k", file}});
  wait_ready(*core);
  EXPECT_TRUE(core->state.libraries.value.at("k").accel()->loaded_from_kept());
  expect_same_answers(*core, hand_cases());
  Taken after;
  EXPECT_GT(after.since(before, Form::RowidJoin), 0);
  EXPECT_GT(after.since(before, Form::PriceWalk), 0);
  EXPECT_GT(after.since(before, Form::StockWalk), 200);
  EXPECT_GT(after.since(before, Form::OwnRank), 0);
  // Sixty parts in two to four partitions: groups and rank ties meet at the
  // partition bounds.
  EXPECT_GT(after.since(before, Form::Partitioned), 10);
  EXPECT_GT(after.since(before, Form::RankWalk), 5);
  EXPECT_GT(after.since(before, Form::RankWalk) + after.since(before, Form::PartitionedRank), 5);
  // Parts of a missing maker and of none are counted without the join too.
  EXPECT_GT(after.since(before, Form::WithoutMakers), 10);
}

// The plan of today's full-text statement sorted by stock: its steps that
// read parts.
std::vector<std::string> parts_steps(const std::filesystem::path& file, std::int64_t min_stock) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const char* sql =
      "EXPLAIN QUERY PLAN SELECT p.lcsc, c.category, c.subcategory, p.mfr, p.package, p.joints, "
      "m.name as manufacturer, p.description, p.datasheet, p.stock, p.unit_price, p.basic, p.preferred, p.has_cad, "
      "p.has_model, p.source, p.source_pn FROM parts_fts fts JOIN parts p ON p.lcsc = CAST(fts.lcsc AS INTEGER) "
      "JOIN categories c ON p.category_id = c.id LEFT JOIN manufacturers m ON p.manufacturer_id = m.id "
      "WHERE parts_fts MATCH ?1 AND p.stock >= ?2 ORDER BY p.stock DESC LIMIT 8 OFFSET 3";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, "resistor*", -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, min_stock);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 3);
      std::string step = t ? reinterpret_cast<const char*>(t) : "";
      if (step.rfind("SEARCH p ", 0) == 0) out.push_back(step);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Today's plan may meet each match's part by an index of parts led by lcsc
// instead of the key (the libraries' own covering index does): one that holds
// every column the rows read, one of part of the parts (used at the minimum
// stock it names), one whose texts are in another collation. The key is the
// rowid, so each match still meets one part, in the full-text scan's order,
// and the walks by stock and price answer today's rows and ties.
TEST(CatalogFastHand, PartsReachedByAnIndexLedByLcscAnswerTodaysBytes) {
  struct Variant {
    const char* what;
    const char* sql;
    std::int64_t min_stock;
    const char* step;
  };
  const Variant variants[] = {
      {"every column", "CREATE INDEX lcsc_all ON parts(lcsc, stock, category_id, manufacturer_id, mfr, package, joints, "
                       "description, datasheet, unit_price, basic, preferred, has_cad, has_model, source, source_pn)",
       0, "SEARCH p USING COVERING INDEX lcsc_all (lcsc=? AND stock>?)"},
      {"part of the parts", "CREATE INDEX lcsc_stocked ON parts(lcsc, stock) WHERE stock >= 1", 1,
       "SEARCH p USING INDEX lcsc_stocked (lcsc=? AND stock>?)"},
      {"another collation",
       "CREATE INDEX lcsc_nocase ON parts(lcsc, stock, category_id, manufacturer_id, mfr COLLATE NOCASE, "
       "package COLLATE NOCASE, joints, description COLLATE NOCASE, datasheet, unit_price, basic, preferred, "
       "has_cad, has_model, source COLLATE NOCASE, source_pn COLLATE RTRIM)",
       0, "SEARCH p USING COVERING INDEX lcsc_nocase (lcsc=? AND stock>?)"},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.what);
    ovtest::TempDir dir;
    auto file = tie_library(dir, "k.sqlite3", false);
    ASSERT_TRUE(run_sql(file, v.sql));
    // The statistics of a library of 3000 parts, on which the index is the
    // cheaper road.
    ASSERT_TRUE(run_sql(file,
                        "ANALYZE; UPDATE sqlite_stat1 SET stat = CASE WHEN tbl = 'parts' AND idx IS NOT NULL "
                        "THEN '2250 1 1' WHEN tbl = 'parts_fts_idx' THEN '9 9 1' WHEN tbl = 'parts_fts_data' THEN '21' "
                        "WHEN tbl IN ('parts', 'parts_fts_content', 'parts_fts_docsize') THEN '2999' ELSE stat END"));
    const auto steps = parts_steps(file, v.min_stock);
    ASSERT_EQ(steps, std::vector<std::string>{v.step});
    auto core = ovtest::core_with({{"k", file}});
    std::vector<Call> table;
    for (const char* q : {"resistor", "thin", "zzz"})
      for (const char* s : {"stock_desc", "stock_asc", "price_asc", "price_desc"})
        for (int offset : {0, 9, 40})
          for (std::int64_t min : {v.min_stock, std::int64_t{11}})
            table.push_back(
                {"search_parts", {{"query", q}, {"sort", s}, {"limit", 8}, {"offset", offset}, {"minStock", min}}});
    Taken before;
    expect_same_answers(*core, table);
    Taken after;
    EXPECT_GT(after.since(before, Form::StockWalk), 30);
    EXPECT_GT(after.since(before, Form::PriceWalk), 30);
  }
}

// Today's sort of a page far down keeps more rows than its temporary b-tree
// holds in memory (rows of a few kilobytes, pages near two thousand rows):
// the rows it keeps go to a temporary file, and ties still come in the order
// the full-text scan met them, by lcsc, as the walk by stock answers them.
TEST(CatalogFastHand, TiesOfASortKeptInATemporaryFileComeByPartNumber) {
  ovtest::TempDir dir;
  auto file = dir / "lib.sqlite3";
  ASSERT_FALSE(ovgen::generate({.out = file.string(), .parts = 3000, .seed = 7}));
  ASSERT_TRUE(run_sql(file, "UPDATE parts SET stock = lcsc % 3, datasheet = printf('%.3000c', 'd')"));
  auto core = ovtest::core_with({{"k", file}});
  wait_ready(*core);
  std::vector<Call> table;
  for (const char* s : {"stock_desc", "stock_asc"})
    for (int offset : {700, 1300, 1880})
      table.push_back({"search_parts", {{"query", "c"}, {"sort", s}, {"limit", 30}, {"offset", offset}}});
  ov::accel::set_enabled(false);
  for (const auto& c : table) {
    SCOPED_TRACE(c.args.dump());
    auto today = ovtest::call(*core, c.command, c.args);
    ASSERT_TRUE(today.ok) << today.error;
    ASSERT_EQ(today.value.size(), 30u);
    const bool desc = c.args["sort"] == "stock_desc";
    for (std::size_t i = 1; i < today.value.size(); ++i) {
      const auto &x = today.value[i - 1], &y = today.value[i];
      const auto sx = x["stock"].get<std::int64_t>(), sy = y["stock"].get<std::int64_t>();
      ASSERT_TRUE(desc ? sx >= sy : sx <= sy) << i;
      if (sx == sy) {
        ASSERT_LT(x["lcsc"].get<std::int64_t>(), y["lcsc"].get<std::int64_t>()) << i;
      }
    }
  }
  ov::accel::set_enabled(true);
  Taken before;
  expect_same_answers(*core, table);
  EXPECT_EQ(Taken().since(before, Form::StockWalk), static_cast<std::int64_t>(2 * table.size()));
}

// A package list whose groups the package index hands out, in an order of
// its plan among equal counts: counted in partitions only where no two of its
// counts are equal. Eight parts spread over the part numbers carry one of two
// refused words each (counted by LIKE), in packages of 4, 4 and of 4, 3, 1.
TEST(CatalogFastHand, GroupsAnIndexHandsOutAreCountedInPartitionsOnlyWithoutTies) {
  ovtest::TempDir dir;
  auto file = dir / "lib.sqlite3";
  ASSERT_FALSE(ovgen::generate({.out = file.string(), .parts = 3000, .seed = 7}));
  ASSERT_TRUE(run_sql(file,
                      "UPDATE parts SET stock = 5, description = 'zz-tied part', package = "
                      "CASE r.n / 300 % 2 WHEN 0 THEN 'P1' ELSE 'P2' END FROM (SELECT lcsc AS id, row_number() OVER "
                      "(ORDER BY lcsc) AS n FROM parts) AS r WHERE r.id = parts.lcsc AND r.n % 300 = 7 AND r.n < 2400; "
                      "UPDATE parts SET stock = 5, description = 'zz-untied part', package = "
                      "CASE WHEN r.n / 300 < 4 THEN 'Q1' WHEN r.n / 300 < 7 THEN 'Q2' ELSE 'Q3' END FROM (SELECT lcsc "
                      "AS id, row_number() OVER (ORDER BY lcsc) AS n FROM parts) AS r WHERE r.id = parts.lcsc AND "
                      "r.n % 300 = 150 AND r.n < 2400"));
  auto core = ovtest::core_with({{"k", file}});
  wait_ready(*core);
  struct Case {
    const char* query;
    const char* expected;
    std::int64_t partitioned;
  };
  for (const Case& c : {Case{"zz-tied", nullptr, 0},
                        Case{"zz-untied part", R"([{"name":"Q1","count":4},{"name":"Q2","count":3},{"name":"Q3","count":1}])", 1}}) {
    SCOPED_TRACE(c.query);
    const json args = {{"query", c.query}};
    ov::accel::set_enabled(false);
    auto today = ovtest::call(*core, "get_packages", args);
    ov::accel::set_enabled(true);
    const Taken before;
    auto fast = ovtest::call(*core, "get_packages", args);
    EXPECT_EQ(Taken().since(before, Form::Partitioned), c.partitioned);
    ASSERT_TRUE(today.ok) << today.error;
    EXPECT_EQ(fast.raw, today.raw);
    if (c.expected) EXPECT_EQ(fast.raw, c.expected);
    else EXPECT_EQ(fast.value.size(), 2u);
  }
}

// The stock order made from a price order: greatest stock first, ties by
// lcsc, for stocks of every sign and size (each bit of the key sorted on),
// part numbers up to the largest, few parts and enough for the buffers to be
// made on threads of their own, and numbers so far apart or repeated that
// the entries are sorted by comparing.
TEST(CatalogFastHand, StockOrderIsByStockThenPartNumber) {
  using ov::accel::PriceEntry;
  auto expected = [](std::vector<PriceEntry> v) {
    std::stable_sort(v.begin(), v.end(), [](const PriceEntry& x, const PriceEntry& y) {
      return x.stock != y.stock ? x.stock > y.stock : x.lcsc < y.lcsc;
    });
    return v;
  };
  std::uint64_t seed = 11;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(seed >> 32);
  };
  struct Case {
    const char* what;
    std::vector<PriceEntry> entries;
  };
  std::vector<Case> cases = {{"none", {}},
                             {"one", {{7, -3}}},
                             {"extremes", {{1, 0}, {2, -1}, {3, 2147483647}, {4, -2147483647 - 1}, {5, 1}, {6, 0}}}};
  // Numbers 0..n-1 shuffled by a step prime to n; stocks from the generator.
  for (int n : {64, 3000, 100003}) {
    for (const char* kind : {"every bit", "few stocks", "one stock"}) {
      Case c{kind, {}};
      for (int i = 0; i < n; ++i) {
        const auto lcsc = static_cast<std::uint32_t>((i * 37) % n);
        const std::uint32_t r = next();
        const std::int32_t stock = std::string(kind) == "every bit"    ? static_cast<std::int32_t>(r)
                                   : std::string(kind) == "few stocks" ? static_cast<std::int32_t>(r % 4) * 10 - 10
                                                                       : 5;
        c.entries.push_back({lcsc, stock});
      }
      cases.push_back(std::move(c));
    }
  }
  cases.push_back({"numbers far apart", {{0xFFFFFFFFu, 1}, {0, 1}, {1u << 31, 2}, {12, 1}}});
  cases.push_back({"a number twice", {{4, 1}, {9, 2}, {4, 1}, {2, 1}, {3, 0}, {1, 5}, {6, 1}, {7, 1}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = ov::accel::by_stock(c.entries);
    auto want = expected(c.entries);
    ASSERT_EQ(got.size(), want.size());
    auto differs = std::mismatch(got.begin(), got.end(), want.begin(), [](const PriceEntry& x, const PriceEntry& y) {
      return x.lcsc == y.lcsc && x.stock == y.stock;
    });
    EXPECT_TRUE(differs.first == got.end()) << "first difference at " << (differs.first - got.begin()) << " of "
                                            << got.size();
  }
}

// Parameter values counted without lookups: a NULL value, an empty one and
// two that are not UTF-8 (four groups answered as ""), the same row twice, rows of a part that is out
// of stock, of a part without category row, of no part at all, and a part
// number stored as text, which joins no part.
TEST(CatalogFastHand, ParameterValuesOfEveryKindAreCountedAsToday) {
  ovtest::TempDir dir;
  auto file = tie_library(dir, "k.sqlite3", false);
  ASSERT_TRUE(run_sql(file,
                      "INSERT INTO part_specs (lcsc, key, value_text) VALUES "
                      "(3, 'Odd', NULL), (4, 'Odd', NULL), (6, 'Odd', ''), (7, 'Odd', 'b'), (7, 'Odd', 'b'), "
                      "(8, 'Odd', 'a'), (11, 'Odd', 'a'), (17, 'Odd', 'a'), (999, 'Odd', 'a'), "
                      "('x12', 'Odd', 'a'), (12, 'Odd', 'B'), (13, 'Odd', 'b '), "
                      "(14, 'Odd', CAST(x'61ff' AS TEXT)), (15, 'Odd', CAST(x'61ff' AS TEXT)), "
                      "(16, 'Odd', CAST(x'ff' AS TEXT)), (18, 'Odd', CAST(x'61' AS TEXT)); "
                      "CREATE INDEX specs_by_key ON part_specs(key, value_text, lcsc)"));
  auto core = ovtest::core_with({{"k", file}});
  std::vector<Call> facets;
  for (const char* key : {"Odd", "Tolerance", "Resistance", "none"}) {
    facets.push_back({"get_spec_value_facets", {{"key", key}}});
    facets.push_back({"get_spec_value_facets", {{"key", key}, {"specFilters", json::array({{{"key", " "}}})}}});
    facets.push_back({"get_spec_value_facets", {{"key", key}, {"category", "Resistors"}}});
  }
  Taken before;
  expect_same_answers(*core, facets);
  EXPECT_GT(Taken().since(before, Form::StockedValues), 5);
}

// Prices of every storage class: a text and a blob sort after the numbers,
// which the price orders then take from SQLite's own sort.
TEST(CatalogFastHand, PricesOfOtherTypesAreOrderedAsToday) {
  ovtest::TempDir dir;
  auto file = tie_library(dir, "k.sqlite3", false);
  ASSERT_TRUE(run_sql(file,
                      "UPDATE parts SET unit_price = 'n/a' WHERE lcsc IN (9, 27); "
                      "UPDATE parts SET unit_price = x'00' WHERE lcsc = 33; "
                      "UPDATE parts SET unit_price = 9007199254740993 WHERE lcsc = 45"));
  auto core = ovtest::core_with({{"k", file}});
  Taken before;
  expect_same_answers(*core, hand_cases());
  EXPECT_GT(Taken().since(before, Form::PriceWalk), 0);
}

// Maker names that group without regard to case ("Kestrel" and "KESTREL" are
// one group of today's statement): counts of partitions cannot be merged by
// their bytes, so the lists are not counted in partitions.
TEST(CatalogFastHand, GroupsOfAnotherCollationAreNotCountedInPartitions) {
  ovtest::TempDir dir;
  auto core = ovtest::core_with(
      {{"k", tie_library(dir, "k.sqlite3", false, "",
                         "CREATE TABLE manufacturers (id INTEGER PRIMARY KEY, name TEXT COLLATE NOCASE)")}});
  wait_ready(*core);
  ASSERT_FALSE(core->state.libraries.value.at("k").accel()->layout().binary_groups);
  std::vector<Call> lists;
  for (const char* q : {"", "resistor", "10k"})
    for (const char* c : {"get_categories", "get_manufacturers", "get_packages"})
      lists.push_back({c, *q ? json{{"query", q}} : json::object()});
  lists.push_back({"get_manufacturers", {{"category", "Resistors"}}});
  Taken before;
  expect_same_answers(*core, lists);
  Taken after;
  EXPECT_EQ(after.since(before, Form::Partitioned), 0);
  expect_same_answers(*core, hand_cases());
  EXPECT_GT(Taken().since(after, Form::PartitionedRank) + Taken().since(after, Form::RankWalk), 0);
}

// Category names that group without regard to case ("resistors"/"chip" and
// "RESISTORS"/"CHIP" are one group of today's statement): which of the texts
// the group answers follows the order in which the plan reads the parts, so
// a statement that reads them in another order answers another text. An
// index of the parts by category that holds no maker lets a statement
// without the makers' join read them by category (the first part of the
// group is then one of "resistors"), where today's reads them by part number
// (the first is part 3, of "RESISTORS").
TEST(CatalogFastHand, CategoriesOfAnotherCollationAnswerTodaysNames) {
  ovtest::TempDir dir;
  auto file = tie_library(dir, "k.sqlite3", false);
  ASSERT_TRUE(run_sql(file,
                      "DROP TABLE categories; "
                      "CREATE TABLE categories (id INTEGER PRIMARY KEY, category TEXT COLLATE NOCASE, "
                      "subcategory TEXT COLLATE NOCASE); "
                      "INSERT INTO categories VALUES (1, 'resistors', 'chip'), (2, 'Resistors', 'Through Hole'), "
                      "(3, 'Capacitors', 'MLCC'), (4, 'RESISTORS', 'CHIP'); "
                      "UPDATE parts SET category_id = 4 WHERE category_id = 1 AND lcsc % 2 = 1; "
                      "CREATE INDEX parts_by_category ON parts(category_id, stock)"));
  auto core = ovtest::core_with({{"k", file}});
  wait_ready(*core);
  ASSERT_TRUE(core->state.libraries.value.at("k").accel()->layout().keys);
  ASSERT_FALSE(core->state.libraries.value.at("k").accel()->layout().binary_groups);
  std::vector<Call> lists;
  for (const char* q : {"", "resistor", "10k"})
    for (json a : std::vector<json>{json::object(),
                                    {{"package", "0603"}},
                                    {{"specFilters", json::array({{{"key", "Tolerance"}, {"values", {"±1%"}}}})}}}) {
      if (*q) a["query"] = q;
      lists.push_back({"get_categories", a});
    }
  expect_same_answers(*core, lists);
}

// The rowid join and the price and stock walks are only taken where each
// full-text rowid is the part number: here two rows are swapped, so none may be.
TEST(CatalogFastHand, FullTextRowidsThatAreNotPartNumbersKeepTodaysJoin) {
  ovtest::TempDir dir;
  auto core = ovtest::core_with({{"k", tie_library(dir, "k.sqlite3", true)}});
  Taken before;
  expect_same_answers(*core, hand_cases());
  Taken after;
  EXPECT_EQ(after.since(before, Form::RowidJoin), 0);
  EXPECT_EQ(after.since(before, Form::PriceWalk), 0);
  EXPECT_EQ(after.since(before, Form::StockWalk), 0);
}

// A categories table whose id is no key (two rows share id 1): no faster form
// applies to the library, today's statements answer.
// Categories or makers whose ids repeat (a part then joins several rows of
// one, and counts them all), makers whose key is a text or of no type (1 and
// "01", or 1 and "1", are two keys, and a part of maker 1 joins both), and
// keys that are unique but not the rowid.
TEST(CatalogFastHand, LibrariesWithoutUniqueKeysKeepTodaysStatements) {
  struct Case {
    const char* what;
    const char* categories;
    const char* makers;
    const char* rows;  // written after the library
  };
  const Case cases[] = {
      {"categories", "CREATE TABLE categories (id INT, category TEXT, subcategory TEXT)", "", nullptr},
      {"makers", "", "CREATE TABLE manufacturers (id INT, name TEXT)",
       "INSERT INTO manufacturers VALUES (1, 'Kestrel (again)')"},
      {"makers by text", "", "CREATE TABLE manufacturers (id TEXT PRIMARY KEY, name TEXT)",
       "INSERT INTO manufacturers VALUES ('01', 'Kestrel (again)')"},
      {"makers of no type", "", "CREATE TABLE manufacturers (id PRIMARY KEY, name TEXT)",
       "INSERT INTO manufacturers VALUES ('1', 'Kestrel (again)')"},
      {"makers by INT", "", "CREATE TABLE manufacturers (id INT PRIMARY KEY, name TEXT)", nullptr},
      {"makers without rowid", "", "CREATE TABLE manufacturers (id INTEGER PRIMARY KEY, name TEXT) WITHOUT ROWID",
       nullptr},
  };
  ovtest::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = tie_library(dir, "k" + std::to_string(n++) + ".sqlite3", false, c.categories, c.makers);
    if (c.rows) ASSERT_TRUE(run_sql(file, c.rows));
    auto core = ovtest::core_with({{"k", file}});
    wait_ready(*core);
    ASSERT_FALSE(core->state.libraries.value.at("k").accel()->layout().keys);
    Taken before;
    expect_same_answers(*core, hand_cases());
    Taken after;
    for (int i = 0; i < static_cast<int>(Form::kCount); ++i)
      if (static_cast<Form>(i) != Form::KeptList) {
        EXPECT_EQ(after.since(before, static_cast<Form>(i)), 0) << i;
      }
  }
}

}  // namespace

namespace {

// The own ranking function gives bm25()'s score bit for bit, for every match
// of single words, prefixes, several terms and phrases, before and after the
// token counts are loaded.
TEST(CatalogFastRank, OwnBm25GivesTheBuiltInScoresBitForBit) {
  ovtest::TempDir dir;
  auto file = dir / "lib.sqlite3";
  ASSERT_FALSE(ovgen::generate({.out = file.string(), .parts = 3000, .seed = 3}));
  auto db = ov::open_parts_db(file.string());
  ASSERT_TRUE(db.ok()) << db.error();
  ASSERT_TRUE(db.value().accel()->has_rank());
  sqlite3* conn = db.value().connection();
  auto scores = [&](const std::string& expr, bool own) {
    std::vector<std::pair<std::int64_t, std::uint64_t>> out;
    std::string sql = std::string("SELECT rowid, rank FROM parts_fts WHERE parts_fts MATCH ?1") +
                      (own ? " AND rank MATCH 'ov_bm25()'" : "") + " ORDER BY rowid";
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(conn);
    sqlite3_bind_text(st, 1, expr.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
      double d = sqlite3_column_double(st, 1);
      std::uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      out.emplace_back(sqlite3_column_int64(st, 0), bits);
    }
    sqlite3_finalize(st);
    return out;
  };
  for (int loaded = 0; loaded < 2; ++loaded) {
    if (loaded) db.value().accel()->wait_ready();
    for (const char* expr :
         {"resistor*", "r*", "10*", "10k* 0603*", "\"thick film\"", "capacitor* OR diode*", "0402*"}) {
      SCOPED_TRACE(expr);
      auto built_in = scores(expr, false);
      EXPECT_FALSE(built_in.empty());
      EXPECT_EQ(scores(expr, true), built_in);
      // The statistics worked out once and kept give the same scores.
      auto stats = db.value().accel()->rank_stats(conn, expr);
      ASSERT_TRUE(stats);
      EXPECT_EQ(db.value().accel()->rank_stats(conn, expr), stats);
      ov::accel::UseRankStats use(stats.get());
      EXPECT_EQ(scores(expr, true), built_in);
    }
  }
  EXPECT_TRUE(db.value().accel()->docsizes_loaded());
}

}  // namespace

namespace {

// The faster forms are taken only on the SQLite release they were shown
// correct on: a library opened under another release answers by the plain
// statements alone (no faster form is taken, no kept list); another patch
// level of 3.40 keeps them.
TEST(CatalogFastRelease, OtherSqliteReleasesAnswerByThePlainStatements) {
  ovtest::TempDir dir;
  auto file = tie_library(dir, "k.sqlite3", false);
  struct Case {
    int version;
    bool fast;
  };
  std::vector<Call> table;
  const auto all = hand_cases();
  for (std::size_t i = 0; i < all.size(); i += 6) table.push_back(all[i]);
  for (const Case c : {Case{3041000, false}, Case{3039004, false}, Case{4040001, false}, Case{3004000, false},
                       Case{3040000, true}, Case{3040099, true}}) {
    SCOPED_TRACE(c.version);
    ov::accel::set_sqlite_version_number(c.version);
    auto core = ovtest::core_with({{"k", file}});
    ov::accel::set_sqlite_version_number(std::nullopt);
    EXPECT_EQ(core->state.libraries.value.at("k").accel() != nullptr, c.fast);
    Taken before;
    expect_same_answers(*core, table);
    Taken after;
    std::int64_t taken = 0;
    for (int i = 0; i < static_cast<int>(Form::kCount); ++i) taken += after.since(before, static_cast<Form>(i));
    if (c.fast) {
      EXPECT_GT(taken, 0);
    } else {
      EXPECT_EQ(taken, 0);
    }
  }
}

// The start-up of a build on another release says so once, naming the
// version, however many libraries it opens; on the proven release nothing.
TEST(CatalogFastRelease, AnotherReleaseIsNamedOnceInTheLog) {
  ovtest::Sandbox sb;
  std::filesystem::create_directories(sb.data_dir());
  for (const char* key : {"a", "b"})
    ASSERT_FALSE(ovgen::generate({.out = (sb.data_dir() / (std::string(key) + ".sqlite3")).string(), .parts = 200}));
  ovtest::write_file(sb.data_dir() / "config.json", R"({"installed_libraries":["a","b"]})");
  const std::string line =
      "INFO orvanta_parts_lib::db: faster catalog statements off: not proven on this SQLite release "
      "sqlite_version=3.41.2 proven_release=3.40";
  for (bool other : {true, false}) {
#ifndef OV_TEST_BUILD
    if (other) continue;  // only a test build takes another release from OV_TEST_SQLITE_VERSION
#endif
    std::map<std::string, std::optional<std::string>> env = {{"OV_LOG", "info"}};
    if (other) env["OV_TEST_SQLITE_VERSION"] = "3041002";
    auto r = sb.batch("search_parts {\"query\":\"resistor\",\"limit\":3}\n", env);
    ASSERT_NE(r.out.find("#0 OK ["), std::string::npos) << r.out << r.err;
    const std::string logs = r.out + r.err;
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = logs.find("faster catalog statements off", at)) != std::string::npos; ++at)
      ++lines;
    EXPECT_EQ(lines, other ? 1u : 0u) << logs;
    if (other) {
      EXPECT_NE(logs.find(line), std::string::npos) << logs;
    }
  }
#ifndef OV_TEST_BUILD
  GTEST_SKIP() << "the start-up on another release needs a test build (-DOV_TEST_BUILD=ON): only there does "
                  "OV_TEST_SQLITE_VERSION name the release; the start-up on the proven release ran";
#endif
}

}  // namespace
