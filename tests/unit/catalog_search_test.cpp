// search_parts and get_part over small hand-made libraries: the search modes,
// the clamps, the sort keys, the parameter filters, several libraries, and the
// mapping of bad columns.
#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "commands/args.hpp"
#include "db/catalog.hpp"
#include "gencatalog.hpp"
#include "support/catalog_fixture.hpp"
#include "support/harness.hpp"

namespace {

using ov::json;
using ovtest::CatalogFixture;
using ovtest::FixturePart;
using Ids = std::vector<std::int64_t>;

// The parts the mode and spec-filter cases are about.
void add_named_parts(CatalogFixture& f) {
  f.category(1, "Resistors", "Chip Resistor").category(2, "Capacitors", "MLCC").category(3, "Transistors", "MOSFETs");
  f.maker(1, "Kestrel").maker(2, "Norvik");
  f.part({.lcsc = 25804, .category_id = 1, .mfr = "RC0603FR-0710KL", .description = "10kΩ ±1% 100mW Thick Film Resistor 0603", .stock = 5000, .price = 0.002});
  f.part({.lcsc = 12345, .category_id = 1, .manufacturer_id = std::nullopt, .mfr = "RC0603JR-0710KL", .description = "10kΩ ±5% 100mW Thick Film Resistor 0603", .stock = 20, .price = 0.001});
  f.part({.lcsc = 2040, .category_id = 2, .manufacturer_id = 2, .mfr = "CL10B104KB8NNNC", .description = "100nF 50V X7R 0603 Multilayer Ceramic Capacitor", .stock = 300, .price = 0.003});
  f.part({.lcsc = 2041, .category_id = 2, .manufacturer_id = 2, .mfr = "GRM188R71H104KA93D", .description = "0.1uF 50V X7R 0603 Multilayer Ceramic Capacitor", .stock = 0, .price = std::nullopt});
  f.part({.lcsc = 20400, .category_id = 2, .mfr = "CL21A106KAYNNNE", .package = "0805", .description = "10uF 25V X5R 0805 Multilayer Ceramic Capacitor", .stock = 2000, .price = 0.01});
  f.part({.lcsc = 3001, .category_id = 3, .mfr = "AO3400A", .package = "SOT-23", .description = "30V 5.8A N-Channel MOSFET SOT-23", .stock = 800, .price = 0.05});
  f.spec(25804, "Resistance", "10kΩ", 1e4, 1e4, 1e4).spec(25804, "Tolerance", "±1%");
  f.spec(12345, "Resistance", "10kΩ", 1e4, 1e4, 1e4).spec(12345, "Tolerance", "±5%");
  f.spec(2040, "Capacitance", "100nF", 1e-7, 1e-7, 1e-7).spec(2040, "Voltage Rating", "50V", 50, 50, 50);
  f.spec(3001, "Operating Temperature", "-55℃~+150℃", std::nullopt, -55, 150);
  f.spec(3001, "Drain Source Voltage", "30V", 30, 30, 30);
}

std::set<std::int64_t> as_set(const Ids& v) { return {v.begin(), v.end()}; }

// Runs SQL on a library file through a connection of its own, as another
// program might after the catalog has opened the file (the opening check
// refuses a file that lacks these tables from the start).
void change_after_open(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

class CatalogSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    CatalogFixture f(dir_ / "named.sqlite3");
    add_named_parts(f);
    core_ = ovtest::core_with({{"k", f.finish()}});
  }
  ovtest::CmdAnswer search(json args) {
    if (!args.contains("query")) args["query"] = "";
    return ovtest::call(*core_, "search_parts", args);
  }
  ovtest::TempDir dir_;
  std::unique_ptr<ov::Core> core_;
};

TEST_F(CatalogSearch, ModesOverATableOfQueryTexts) {
  struct Case {
    const char* query;
    std::int64_t min_stock;
    Ids expected;
    bool ordered;  // the order is fixed by stock (exact and LIKE answers)
  };
  const Case cases[] = {
      {"C25804", 0, {25804}, true},
      {"c2040", 0, {2040}, true},
      {"2040", 0, {2040}, true},
      // The exact part does not qualify: the same text becomes the term 2040*.
      {"c2040", 1000, {20400}, true},
      {"0603", 0, {25804, 12345, 2040, 2041}, false},
      {"10k 0603", 0, {25804, 12345}, false},
      {"  10k\u00a00603\t", 0, {25804, 12345}, false},
      {"kestrel sot", 0, {3001}, false},
      // Full-text syntax errors fall back to LIKE, by stock descending.
      {"0.1uF", 0, {2041}, true},
      {"0.1uF", 1, {}, true},
      {"SOT-23", 0, {3001}, true},
      {"RC0603%10K", 0, {25804, 12345}, true},
      {"   ", 0, {}, true},
      {"", 0, {}, true},
      // A lone C is no part number: the term C* matches words beginning with c.
      {"C", 0, {2040, 2041, 20400, 3001}, false},
      {"\"thick film\"", 0, {25804, 12345}, false},
      {"description:mosfet", 0, {3001}, false},
      {"C99999999999999999999", 0, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("query '") + c.query + "' minStock " + std::to_string(c.min_stock));
    auto a = search({{"query", c.query}, {"minStock", c.min_stock}});
    ASSERT_TRUE(a.ok) << a.error;
    if (c.ordered) EXPECT_EQ(ovtest::lcscs(a), c.expected);
    else EXPECT_EQ(as_set(ovtest::lcscs(a)), as_set(c.expected));
  }
}

TEST_F(CatalogSearch, FiltersAloneListByStockAndEmptyFiltersStillCount) {
  struct Case {
    json args;
    Ids expected;
  };
  const Case cases[] = {
      // A filter given as an empty text makes a filters-only search with no clause.
      {{{"manufacturer", ""}}, {25804, 20400, 3001, 2040, 12345, 2041}},
      {{{"category", "Capacitors"}}, {20400, 2040, 2041}},
      {{{"category", "Capacitors"}, {"package", "0603"}, {"minStock", 1}}, {2040}},
      {{{"manufacturer", "Kestrel"}, {"category", "Resistors"}}, {25804}},
      {{{"subcategory", "MOSFETs"}}, {3001}},
      {{{"query", "capacitor"}, {"manufacturer", "Norvik"}, {"sort", "stock_desc"}}, {2040, 2041}},
      {{{"category", "capacitors"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto a = search(c.args);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(ovtest::lcscs(a), c.expected);
  }
}

TEST_F(CatalogSearch, SpecFiltersValuesBoundsAndRanges) {
  struct Case {
    const char* filters;
    Ids expected;
  };
  const Case cases[] = {
      {R"([{"key":"Resistance","values":["10kΩ"]}])", {25804, 12345}},
      // An empty value is dropped; with a value left, the bounds are ignored.
      {R"([{"key":"Resistance","values":["","10kΩ"],"min":50000}])", {25804, 12345}},
      // Only empty values: a bounds filter.
      {R"([{"key":"Resistance","values":[""],"min":5000}])", {25804, 12345}},
      {R"([{"key":"Resistance","values":[""],"min":50000}])", {}},
      {R"([{"key":"  Resistance\t","values":["10kΩ"]}])", {25804, 12345}},
      {R"([{"key":"Resistance","values":["10kΩ"]},{"key":"Tolerance","values":["±1%","±2%"]}])", {25804}},
      {R"([{"key":"Resistance","values":["10k"]}])", {}},
      // Ranges overlap the bounds.
      {R"([{"key":"Operating Temperature","min":100,"max":200}])", {3001}},
      {R"([{"key":"Operating Temperature","max":-60}])", {}},
      {R"([{"key":"Operating Temperature","min":150}])", {3001}},
      {R"([["Voltage Rating",[],40,60]])", {2040}},
      {R"([["Voltage Rating",[],null,40]])", {}},
      // Ignored filters still make it a filters-only search: everything, by stock.
      {R"([{"key":"   ","values":["10kΩ"]}])", {25804, 20400, 3001, 2040, 12345, 2041}},
      {R"([{"key":"Resistance"}])", {25804, 20400, 3001, 2040, 12345, 2041}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filters);
    auto a = search({{"specFilters", json::parse(c.filters)}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(ovtest::lcscs(a), c.expected);
  }
}

TEST(CatalogSpecFilters, BoundsUseTheNumericValueWithoutRangeColumns) {
  ovtest::TempDir dir;
  CatalogFixture f(dir / "legacy.sqlite3", {.version = std::nullopt, .ranges = false});
  add_named_parts(f);
  auto core = ovtest::core_with({{"k", f.finish()}});
  struct Case {
    const char* filters;
    Ids expected;
  };
  const Case cases[] = {
      {R"([{"key":"Resistance","min":5000,"max":20000}])", {25804, 12345}},
      {R"([{"key":"Resistance","max":5000}])", {}},
      // A range without a numeric value is never matched by bounds here.
      {R"([{"key":"Operating Temperature","min":0}])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filters);
    auto a = ovtest::call(*core, "search_parts", {{"query", ""}, {"specFilters", json::parse(c.filters)}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(ovtest::lcscs(a), c.expected);
  }
}

TEST(CatalogSpecFilters, DecodingRules) {
  struct Case {
    const char* value;
    const char* error;  // nullptr: decodes
  };
  const Case cases[] = {
      {R"([{"key":"a","values":["x"],"min":1,"max":2.5,"other":true}])", nullptr},
      {R"([["a"],["a",["x"]],["a",[],1],["a",[],null,2]])", nullptr},
      {R"(null)", nullptr},
      {R"([{"values":["x"]}])", "missing field `key`"},
      {R"([{"key":1}])", "invalid type: integer `1`, expected a string"},
      {R"([{"key":"a","values":"x"}])", "invalid type: string \"x\", expected a sequence"},
      {R"([{"key":"a","values":[1]}])", "invalid type: integer `1`, expected a string"},
      {R"([{"key":"a","min":"1"}])", "invalid type: string \"1\", expected f64"},
      {R"([["a",[],1,2,3]])", "invalid length 5"},
      {R"([[]])", "invalid length 0"},
      {R"(["a"])", "expected struct SpecFilter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ov::Args args("search_parts", json{{"specFilters", json::parse(c.value)}});
    if (!c.error) {
      EXPECT_NO_THROW(args.filters("specFilters"));
      continue;
    }
    try {
      args.filters("specFilters");
      ADD_FAILURE() << "decoded";
    } catch (const ov::ArgError& e) {
      std::string text = e.what();
      EXPECT_EQ(text.rfind("invalid args `specFilters` for command `search_parts`: ", 0), 0u) << text;
      EXPECT_NE(text.find(c.error), std::string::npos) << text;
    }
  }
  ov::Args a("x", json::parse(R"({"f":[{"key":"k","values":["","v"],"min":3}]})"));
  auto f = a.filters("f");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].values, (std::vector<std::string>{"", "v"}));
  EXPECT_EQ(f[0].min, 3.0);
  EXPECT_FALSE(f[0].max.has_value());
}

// A filter object that gives one of its keys twice is a decoding error of the
// argument, "key" included, whichever value comes last; the same keys in two
// filters, or repeated outside a filter, are not.
TEST(CatalogSpecFilters, AKeyGivenTwiceInAFilterIsRefused) {
  ovtest::Sandbox sb;
  const std::string refused = "ERR: invalid args `specFilters` for command `get_spec_value_facets`: duplicate field ";
  struct Row {
    const char* filters;
    std::string answer;  // the start of the answer
  } rows[] = {
      {R"([{"key":"a","key":"b"}])", refused + "`key`"},
      {R"([{"key":"a","values":["x"],"key":"a"}])", refused + "`key`"},
      {R"([{"key":"a"},{"key":"b","values":[],"key":"b"}])", refused + "`key`"},
      {R"([{"key":"a","values":["x"],"values":["y"]}])", refused + "`values`"},
      {R"([{"key":"a","min":1,"min":2}])", refused + "`min`"},
      {R"([{"key":"a","max":null,"max":2}])", refused + "`max`"},
      {R"([{"key":"a","other":1,"other":2},{"key":"a"}])", "[]"},
      {R"([["a",["x"]],["a",["y"]]])", "[]"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.filters);
    auto res = sb.call("get_spec_value_facets",
                       std::string(R"({"key":"k","specFilters":)") + r.filters + R"(,"category":"c","category":"d"})",
                       {{"OV_LOG", "off"}});
    EXPECT_EQ(res.out.rfind(r.answer, 0), 0u) << res.out << res.err;
  }
}

// An argument given twice keeps its last value whole: a filter object of an
// earlier "specFilters" is gone with it and is not judged, the last one is.
TEST(CatalogSpecFilters, OnlyTheLastOfARepeatedFilterArgumentIsJudged) {
  ovtest::Sandbox sb;
  const std::string refused = "ERR: invalid args `specFilters` for command `get_spec_value_facets`: duplicate field ";
  struct Row {
    const char* args;
    std::string answer;  // the start of the answer
  } rows[] = {
      {R"({"key":"k","specFilters":[{"key":"a","key":"b"}],"specFilters":[{"key":"a"}]})", "[]"},
      {R"({"key":"k","specFilters":[{"key":"a","min":1,"min":2}],"specFilters":null})", "[]"},
      {R"({"key":"k","specFilters":[{"key":"a"}],"specFilters":[{"key":"a","key":"b"}]})", refused + "`key`"},
      {R"({"key":"k","specFilters":[{"key":"a","key":"b"}],"specFilters":[{"key":"a","key":"b"}]})",
       refused + "`key`"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args);
    auto res = sb.call("get_spec_value_facets", r.args, {{"OV_LOG", "off"}});
    EXPECT_EQ(res.out.rfind(r.answer, 0), 0u) << res.out << res.err;
  }
}

// The same through the page's call text, where "args" itself may come twice.
TEST(CatalogSpecFilters, TheRepeatsOfAReplacedArgumentAreDropped) {
  struct Row {
    const char* text;
    bool call;
    bool repeats_in_filter;  // whether /specFilters/0 is left with a repeated "key"
  } rows[] = {
      {R"({"specFilters":[{"key":"a","key":"b"}],"specFilters":[{"key":"a"}]})", false, false},
      {R"({"specFilters":[{"key":"a"}],"specFilters":[{"key":"a","key":"b"}]})", false, true},
      {R"({"cmd":"c","args":{"specFilters":[{"key":"a","key":"b"}]},"args":{"specFilters":[{"key":"a"}]}})", true,
       false},
      {R"({"cmd":"c","args":{"specFilters":[{"key":"a"}]},"args":{"specFilters":[{"key":"a","key":"b"}]}})", true,
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    ov::ArgsRepeats repeats;
    if (r.call) ov::read_call_text(r.text, &repeats);
    else ov::read_args_text(r.text, &repeats);
    bool found = repeats && repeats->count({"/specFilters/0", "key"});
    EXPECT_EQ(found, r.repeats_in_filter);
  }
}

// A library of many parts with distinct stock, price and part numbers.
std::filesystem::path bulk_library(const ovtest::TempDir& dir, const std::string& name, int count, int first_lcsc) {
  CatalogFixture f(dir / name);
  f.category(1, "Bulk", "Parts").maker(1, "Kestrel");
  f.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(count) +
         ") INSERT INTO parts SELECT " + std::to_string(first_lcsc) +
         " + i, 1, 1, printf('MPN%04d', (i * 7919) % 10007), '0603', 2, 'bulk part', '', (i * 37) % 1009, "
         "CASE WHEN i % 10 = 3 THEN NULL ELSE ((i * 53) % 997) / 100.0 END, 0, 0, 0, 0, 'jlc', 'C' || i FROM n");
  f.exec("INSERT INTO parts_fts(lcsc, mfr, manufacturer, description, package) SELECT lcsc, mfr, 'Kestrel', "
         "description, package FROM parts");
  f.part({.lcsc = 1, .mfr = "NEG", .description = "bulk part negative", .stock = -1});
  return f.finish();
}

TEST(CatalogClamps, LimitOffsetAndMinimumStock) {
  ovtest::TempDir dir;
  auto core = ovtest::core_with({{"k", bulk_library(dir, "bulk.sqlite3", 600, 100000)}});
  auto count = [&](json args) {
    args["query"] = "bulk";
    auto a = ovtest::call(*core, "search_parts", args);
    EXPECT_TRUE(a.ok) << a.error;
    return a.value.size();
  };
  EXPECT_EQ(count({}), 50u);
  EXPECT_EQ(count({{"limit", nullptr}, {"offset", nullptr}}), 50u);
  EXPECT_EQ(count({{"limit", 0}}), 1u);
  EXPECT_EQ(count({{"limit", -5}}), 1u);
  EXPECT_EQ(count({{"limit", 1000}}), 500u);
  EXPECT_EQ(count({{"limit", 500}, {"offset", 550}}), 50u);
  EXPECT_EQ(count({{"limit", 1000}, {"minStock", -1}, {"offset", 100}}), 500u);
  EXPECT_EQ(count({{"limit", 1000}, {"minStock", -1}, {"offset", 101}}), 500u);
  EXPECT_EQ(count({{"limit", 1000}, {"minStock", -1}, {"offset", 102}}), 499u);
  EXPECT_EQ(count({{"limit", 1000}, {"minStock", 0}, {"offset", 101}}), 499u);

  auto ids = [&](json args) {
    args["query"] = "";
    args["category"] = "Bulk";
    return ovtest::lcscs(ovtest::call(*core, "search_parts", args));
  };
  EXPECT_EQ(ids({{"offset", -3}, {"limit", 20}}), ids({{"offset", 0}, {"limit", 20}}));
  auto first_ten = ids({{"limit", 10}});
  EXPECT_EQ(ids({{"offset", 5}, {"limit", 5}}), Ids(first_ten.begin() + 5, first_ten.end()));
  auto with_negative = ids({{"minStock", -1}, {"sort", "stock_asc"}, {"limit", 1}});
  EXPECT_EQ(with_negative, Ids{1});
  EXPECT_NE(ids({{"minStock", 0}, {"sort", "stock_asc"}, {"limit", 1}}), Ids{1});
}

TEST(CatalogSort, SixKeysAndNearMisses) {
  ovtest::TempDir dir;
  auto core = ovtest::core_with({{"k", bulk_library(dir, "bulk.sqlite3", 300, 100000)}});
  auto rows = [&](const json& sort, const char* query) {
    json args = {{"query", query}, {"limit", 500}};
    if (!sort.is_null()) args["sort"] = sort;
    auto a = ovtest::call(*core, "search_parts", args);
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  };
  using Less = std::function<bool(const json&, const json&)>;
  auto price = [](const json& r) { return r["unit_price"].get<double>(); };
  struct Case {
    const char* key;
    Less in_order;  // holds for every neighbouring pair
  };
  // A NULL price answers 0 but sorts last in the ascending price order.
  const Case cases[] = {
      {"stock_desc", [](const json& a, const json& b) { return a["stock"] >= b["stock"]; }},
      {"stock_asc", [](const json& a, const json& b) { return a["stock"] <= b["stock"]; }},
      {"price_desc", [&](const json& a, const json& b) { return price(a) >= price(b); }},
      {"lcsc_asc", [](const json& a, const json& b) { return a["lcsc"] < b["lcsc"]; }},
      {"mpn_asc", [](const json& a, const json& b) { return a["mfr"] <= b["mfr"]; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = rows(c.key, "bulk");
    ASSERT_EQ(r.size(), 300u);  // the part with stock -1 is below the default minimum
    for (size_t i = 1; i < r.size(); ++i) ASSERT_TRUE(c.in_order(r[i - 1], r[i])) << i;
  }
  auto asc = rows("price_asc", "bulk");
  size_t priced = 0;
  while (priced < asc.size() && (asc[priced]["lcsc"].get<std::int64_t>() - 100000) % 10 != 3) ++priced;
  EXPECT_EQ(priced, 300u - 30u);  // the 30 parts without a price come last
  for (size_t i = 1; i < priced; ++i) ASSERT_LE(price(asc[i - 1]), price(asc[i]));
  for (size_t i = priced; i < asc.size(); ++i) EXPECT_EQ(price(asc[i]), 0.0);

  // Near misses are the default order, no error: rank for text, stock otherwise.
  for (const json& miss : {json("Stock_desc"), json(" stock_desc"), json(""), json("price"), json(nullptr)}) {
    SCOPED_TRACE(miss.dump());
    EXPECT_EQ(rows(miss, "bulk"), rows(nullptr, "bulk"));
    EXPECT_EQ(rows(miss, ""), rows(nullptr, ""));
  }
  auto listing = rows(nullptr, "");
  EXPECT_TRUE(listing.empty());  // no text and no filter: nothing
}

TEST(CatalogLibraries, SeveralLibrariesJoinInMapOrderAndCutAtTheLimit) {
  ovtest::TempDir dir;
  auto a = bulk_library(dir, "a.sqlite3", 3, 500);
  auto b = bulk_library(dir, "b.sqlite3", 20, 900);
  auto core = ovtest::core_with({{"b", b}, {"a", a}});
  auto r = ovtest::call(*core, "search_parts", {{"query", ""}, {"category", "Bulk"}, {"limit", 10}, {"sort", "lcsc_asc"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ovtest::lcscs(r), (Ids{500, 501, 502, 900, 901, 902, 903, 904, 905, 906}));
  // The offset applies to the joined list.
  r = ovtest::call(*core, "search_parts", {{"query", ""}, {"category", "Bulk"}, {"limit", 4}, {"offset", 2}, {"sort", "lcsc_asc"}});
  EXPECT_EQ(ovtest::lcscs(r), (Ids{502, 900, 901, 902}));
  r = ovtest::call(*core, "search_parts", {{"query", "bulk"}, {"library", "b"}, {"limit", 3}, {"sort", "lcsc_asc"}});
  EXPECT_EQ(ovtest::lcscs(r), (Ids{900, 901, 902}));
  // An offset past every row, up to the largest integer, answers no rows.
  for (std::int64_t offset : {std::int64_t{30}, std::numeric_limits<std::int64_t>::max() - 1,
                              std::numeric_limits<std::int64_t>::max()}) {
    for (const char* query : {"", "bulk", "C500"}) {
      r = ovtest::call(*core, "search_parts", {{"query", query}, {"category", "Bulk"}, {"offset", offset}});
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.raw, "[]") << query << " " << offset;
    }
  }
  for (const char* missing : {"c", "", "A"}) {
    r = ovtest::call(*core, "search_parts", {{"query", "bulk"}, {"library", missing}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.raw, "[]");
    auto p = ovtest::call(*core, "get_part", {{"lcsc", 500}, {"library", missing}});
    EXPECT_EQ(p.raw, "null");
  }
  // get_part: the first library holding the part; stock is no condition.
  auto p = ovtest::call(*core, "get_part", {{"lcsc", 1}});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.value["stock"], -1);
  EXPECT_EQ(ovtest::call(*core, "get_part", {{"lcsc", 0}}).raw, "null");
  EXPECT_EQ(ovtest::call(*core, "get_part", {{"lcsc", 919}, {"library", "b"}}).value["lcsc"], 919);
  ov::Core empty;
  EXPECT_EQ(ovtest::call(empty, "get_part", {{"lcsc", 919}}).raw, "null");
}

// A library of `count` parts from `first_lcsc` on, of the category and with
// the description given (the full-text row holds the description).
std::filesystem::path paging_library(const ovtest::TempDir& dir, const std::string& name, int count, int first_lcsc,
                                     const std::string& category, const std::string& description) {
  CatalogFixture f(dir / name);
  f.category(1, category, "Parts").maker(1, "Kestrel");
  f.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(count) +
         ") INSERT INTO parts SELECT " + std::to_string(first_lcsc) +
         " + i, 1, 1, printf('MPN%04d', (i * 7919) % 10007), '0603', 2, '" + description +
         "', '', (i * 37) % 101, CASE WHEN i % 10 = 3 THEN NULL ELSE ((i * 53) % 97) / 100.0 END, 0, 0, 0, 0, 'jlc', "
         "'C' || i FROM n");
  f.exec("INSERT INTO parts_fts(lcsc, mfr, manufacturer, description, package) SELECT lcsc, mfr, 'Kestrel', "
         "description, package FROM parts");
  return f.finish();
}

// Paging over every library with the page's own step (the offset is the
// number of rows shown) meets each matching part once, in the order of the
// libraries' own lists one after the other; the library in the middle
// matches nothing. Every search mode, several sorts and page sizes, with the
// faster forms off and on.
TEST(CatalogLibraries, PagingOverSeveralLibrariesShowsEveryPartOnce) {
  ovtest::TempDir dir;
  auto core = ovtest::core_with({{"a", paging_library(dir, "a.sqlite3", 230, 1000, "Bulk", "bulk part-x")},
                                 {"b", paging_library(dir, "b.sqlite3", 40, 3000, "Other", "spare item")},
                                 {"c", paging_library(dir, "c.sqlite3", 170, 5000, "Bulk", "bulk part-x")}});
  struct Case {
    const char* what;
    json args;
  };
  const Case cases[] = {
      {"full text, rank", {{"query", "bulk"}}},
      {"full text, price", {{"query", "bulk"}, {"sort", "price_asc"}}},
      {"full text, stock, minimum stock", {{"query", "bulk"}, {"sort", "stock_desc"}, {"minStock", 20}}},
      {"filters only", {{"query", ""}, {"category", "Bulk"}}},
      {"filters only, part number order", {{"query", ""}, {"category", "Bulk"}, {"sort", "lcsc_asc"}}},
      {"LIKE", {{"query", "part-x"}, {"sort", "mpn_asc"}}},
      {"a part number found in the first library", {{"query", "C1005"}}},
  };
  for (bool fast : {false, true}) {
    ov::accel::set_enabled(fast);
    for (const auto& c : cases) {
      Ids expected;
      for (const char* key : {"a", "b", "c"}) {
        json args = c.args;
        args["library"] = key;
        args["limit"] = 500;
        auto r = ovtest::call(*core, "search_parts", args);
        ASSERT_TRUE(r.ok) << r.error;
        auto ids = ovtest::lcscs(r);
        if (std::string(key) == "b") {
          EXPECT_TRUE(ids.empty()) << c.what;
        } else if (std::string(key) == "a" || c.args["query"] != "C1005") {
          EXPECT_FALSE(ids.empty()) << c.what;
        }
        expected.insert(expected.end(), ids.begin(), ids.end());
      }
      for (int page : {13, 100, 229, 500}) {
        SCOPED_TRACE(std::string(c.what) + ", pages of " + std::to_string(page) + (fast ? ", fast" : ""));
        Ids shown;
        ASSERT_NO_FATAL_FAILURE(ovtest::page_through(*core, c.args, page, shown));
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(as_set(shown).size(), shown.size());
      }
    }
  }
  ov::accel::set_enabled(true);
}

// A part number is answered as the part itself in each library whose exact
// lookup finds it from the first row on, and as its full-text term (1010*,
// which also finds the part numbers that begin with 1010) in the others; a
// later page is then taken within that answer. The named library's pages
// are its share of the joined list, and with one library open the named
// and the unnamed pages are the same bytes; where the answer is the part
// itself, every later page is [].
TEST(CatalogLibraries, APartNumberPagesAlikeWithOrWithoutALibraryNamed) {
  ovtest::TempDir dir;
  auto library = [&](const char* name, bool with_part, const Ids& others) {
    CatalogFixture f(dir / name);
    f.category(1, "Bulk", "Parts").maker(1, "Kestrel");
    if (with_part) f.part({.lcsc = 1010, .mfr = "MPN", .description = "held part", .stock = 100});
    for (auto n : others) f.part({.lcsc = n, .mfr = "MPN", .description = "other part", .stock = 5000});
    f.part({.lcsc = 2000, .mfr = "MPN", .description = "unrelated part", .stock = 5000});
    return f.finish();
  };
  const auto held = library("held.sqlite3", true, {10100, 10101, 10102, 10103});
  const auto held_too = library("held-too.sqlite3", true, {10108, 10109});
  const auto lacking = library("lacking.sqlite3", false, {10104, 10105, 10106});
  // A library's whole answer, by minimum stock: the part (stock 100) or the term's parts.
  auto answer_of = [&](const std::filesystem::path& file, std::int64_t min_stock) -> std::set<std::int64_t> {
    if (file == held) return min_stock <= 100 ? std::set<std::int64_t>{1010} : std::set<std::int64_t>{10100, 10101, 10102, 10103};
    if (file == held_too) return min_stock <= 100 ? std::set<std::int64_t>{1010} : std::set<std::int64_t>{10108, 10109};
    return {10104, 10105, 10106};
  };
  struct Open {
    const char* what;
    std::vector<std::pair<std::string, std::filesystem::path>> libs;  // in map order
  };
  const Open opens[] = {
      {"one library", {{"a", held}}},
      {"two, both hold the part", {{"a", held}, {"b", held_too}}},
      {"two, only the first holds it", {{"a", held}, {"b", lacking}}},
      {"two, only the second holds it", {{"a", lacking}, {"b", held}}},
  };
  auto slice = [](const Ids& ids, std::size_t from, std::size_t n) {
    if (from >= ids.size()) return Ids{};
    return Ids(ids.begin() + from, ids.begin() + std::min(ids.size(), from + n));
  };
  for (const auto& o : opens) {
    auto core = ovtest::core_with(o.libs);
    for (bool fast : {false, true}) {
      ov::accel::set_enabled(fast);
      for (const char* query : {"C1010", "c1010", "1010"})
        for (std::int64_t min_stock : {0, 1000})
          for (const json& sort : {json(nullptr), json("lcsc_asc")}) {
            const json args = {{"query", query}, {"minStock", min_stock}, {"sort", sort}};
            SCOPED_TRACE(std::string(o.what) + " " + args.dump() + (fast ? ", fast" : ""));
            Ids joined;
            std::map<std::string, Ids> whole;
            for (const auto& [key, file] : o.libs) {
              json named = args;
              named["library"] = key;
              named["limit"] = 500;
              auto r = ovtest::call(*core, "search_parts", named);
              ASSERT_TRUE(r.ok) << r.error;
              whole[key] = ovtest::lcscs(r);
              EXPECT_EQ(as_set(whole[key]), answer_of(file, min_stock)) << key;
              joined.insert(joined.end(), whole[key].begin(), whole[key].end());
            }
            for (std::int64_t offset : {0, 1, 50}) {
              json page = args;
              page["limit"] = 3;
              page["offset"] = offset;
              auto unnamed = ovtest::call(*core, "search_parts", page);
              ASSERT_TRUE(unnamed.ok) << unnamed.error;
              EXPECT_EQ(ovtest::lcscs(unnamed), slice(joined, offset, 3)) << "unnamed, offset " << offset;
              for (const auto& [key, file] : o.libs) {
                page["library"] = key;
                auto named = ovtest::call(*core, "search_parts", page);
                ASSERT_TRUE(named.ok) << named.error;
                EXPECT_EQ(ovtest::lcscs(named), slice(whole[key], offset, 3)) << key << ", offset " << offset;
                if (o.libs.size() == 1) {
                  EXPECT_EQ(named.raw, unnamed.raw) << "offset " << offset;
                }
              }
            }
            // Page by page, by the rows shown.
            for (const auto& [key, file] : o.libs) {
              json named = args;
              named["library"] = key;
              Ids shown;
              ASSERT_NO_FATAL_FAILURE(ovtest::page_through(*core, named, 2, shown));
              EXPECT_EQ(shown, whole[key]) << key;
            }
            Ids shown;
            ASSERT_NO_FATAL_FAILURE(ovtest::page_through(*core, args, 2, shown));
            EXPECT_EQ(shown, joined);
          }
    }
  }
  ov::accel::set_enabled(true);
}

TEST(CatalogLibraries, AFailingLibraryEndsTheSearchWithItsError) {
  ovtest::TempDir dir;
  CatalogFixture broken(dir / "a.sqlite3");
  broken.category(1, "Bulk", "Parts");
  auto core = ovtest::core_with({{"a", broken.finish()}, {"b", bulk_library(dir, "b.sqlite3", 5, 900)}});
  change_after_open(broken.path(), "DROP TABLE parts; DROP TABLE parts_fts");
  auto r = ovtest::call(*core, "search_parts", {{"query", ""}, {"category", "Bulk"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "no such table: parts");
  // Without a full-text table the LIKE query answers; it fails here too.
  r = ovtest::call(*core, "search_parts", {{"query", "bulk"}, {"library", "a"}});
  ASSERT_FALSE(r.ok);
}

// A failing library after the libraries that fill the page still answers its
// error: every open library's query runs, whichever rows the page takes.
TEST(CatalogLibraries, AFailingLibraryAfterAFullPageStillAnswersItsError) {
  ovtest::TempDir dir;
  CatalogFixture broken(dir / "b.sqlite3");
  broken.category(1, "Bulk", "Parts");
  auto core = ovtest::core_with({{"a", bulk_library(dir, "a.sqlite3", 5, 900)}, {"b", broken.finish()}});
  change_after_open(broken.path(), "DROP TABLE parts; DROP TABLE parts_fts");
  const json cases[] = {
      {{"query", ""}, {"category", "Bulk"}, {"limit", 3}},
      {{"query", ""}, {"category", "Bulk"}, {"limit", 2}, {"offset", 2}},
      {{"query", "bulk"}, {"limit", 1}},
      {{"query", "bulk"}, {"limit", 1}, {"sort", "price_asc"}},
      {{"query", "C900"}, {"limit", 1}},
      {{"query", "part-x"}, {"limit", 1}},
      {{"query", ""}, {"category", "Bulk"}, {"limit", 50}},
  };
  for (bool fast : {false, true}) {
    ov::accel::set_enabled(fast);
    for (const auto& args : cases) {
      auto r = ovtest::call(*core, "search_parts", args);
      EXPECT_FALSE(r.ok) << args.dump() << (fast ? " fast" : "");
      if (!r.ok) {
        EXPECT_EQ(r.error, "no such table: parts") << args.dump();
      }
    }
  }
  ov::accel::set_enabled(true);
}

TEST(CatalogMapping, BadColumnsGiveTheFixedDefaults) {
  ovtest::TempDir dir;
  CatalogFixture f(dir / "bad.sqlite3");
  f.category(1, "Resistors", "Chip").exec("INSERT INTO categories VALUES (2, NULL, CAST(X'C328' AS TEXT))").maker(1, "Kestrel");
  f.exec("INSERT INTO parts VALUES (900, 2, 5, CAST(X'E29C' AS TEXT), X'0102', 'many', NULL, 7, NULL, 9e999, "
         "'yes', 2.5, 1, -3, NULL, X'00')");
  f.exec("INSERT INTO parts VALUES (901, 1, 1, 'ok', '0603', 4, 'Fine Ω \u00e9', 'https://x', 12, 2, 1, 0, 0, 0, 'digikey', 'D-1')");
  f.exec("INSERT INTO parts VALUES (902, 1, 1, 'nan', '0603', 4, 'd', '', 12, -9e999, 0, 0, 0, 0, 'jlc', 'C902')");
  auto core = ovtest::core_with({{"k", f.finish()}});

  auto bad = ovtest::call(*core, "get_part", {{"lcsc", 900}});
  ASSERT_TRUE(bad.ok) << bad.error;
  EXPECT_EQ(bad.raw,
            R"({"lcsc":900,"category":"","subcategory":"","mfr":"","package":"","joints":0,"manufacturer":"",)"
            R"("description":"","datasheet":"7","stock":0,"unit_price":null,"basic":false,"preferred":false,)"
            R"("has_cad":true,"has_model":true,"source":"jlc","source_pn":""})");
  auto good = ovtest::call(*core, "get_part", {{"lcsc", 901}});
  EXPECT_EQ(good.raw,
            R"({"lcsc":901,"category":"Resistors","subcategory":"Chip","mfr":"ok","package":"0603","joints":4,)"
            R"("manufacturer":"Kestrel","description":"Fine Ω é","datasheet":"https://x","stock":12,"unit_price":2.0,)"
            R"("basic":true,"preferred":false,"has_cad":false,"has_model":false,"source":"digikey","source_pn":"D-1"})");
  EXPECT_TRUE(ovtest::call(*core, "get_part", {{"lcsc", 902}}).value["unit_price"].is_null());
  // The same rows through a search: one valid JSON answer.
  auto all = ovtest::call(*core, "search_parts", {{"query", ""}, {"manufacturer", ""}, {"minStock", -100}});
  ASSERT_TRUE(all.ok) << all.error;
  EXPECT_EQ(ovtest::lcscs(all), (Ids{901, 902}));  // 900 has no stock
}

}  // namespace

namespace {

TEST(CatalogLibraries, WithoutAFullTextTableTheLikeQueryAnswers) {
  ovtest::TempDir dir;
  CatalogFixture f(dir / "nofts.sqlite3");
  f.category(1, "Resistors", "Chip").maker(1, "Kestrel");
  f.part({.lcsc = 5, .mfr = "RC0603", .description = "10k Resistor", .stock = 3});
  f.part({.lcsc = 6, .mfr = "RC0402", .description = "22k resistor", .stock = 9});
  auto core = ovtest::core_with({{"k", f.finish()}});
  change_after_open(f.path(), "DROP TABLE parts_fts");
  auto a = ovtest::call(*core, "search_parts", {{"query", " resistor "}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(ovtest::lcscs(a), (Ids{6, 5}));  // LIKE ignores ASCII case; by stock
  // The lists count the parts the LIKE query answers.
  EXPECT_EQ(ovtest::call(*core, "get_categories", {{"query", "resistor"}}).raw,
            R"([{"category":"Resistors","subcategory":"Chip","count":2}])");
  EXPECT_EQ(ovtest::call(*core, "get_packages", {{"query", "resistor rc06"}}).raw, R"([{"name":"0603","count":1}])");
  EXPECT_TRUE(ovtest::call(*core, "get_categories", json::object()).ok);
}

// The percent signs that begin or end a word are matched as the sign; a "%"
// within a word and every "_" are wildcards; a backslash stands for itself
// wherever it is. Each text holds a "%", "\\" or "-", so the LIKE words answer.
TEST(CatalogLikeWords, PercentSignsAtAWordsEdgeAreTheSign) {
  ovtest::TempDir dir;
  CatalogFixture f(dir / "signs.sqlite3");
  f.category(1, "Resistors", "Chip").maker(1, "Kestrel");
  f.part({.lcsc = 1, .mfr = "A1", .description = "5% 0603 resistor", .stock = 60});
  f.part({.lcsc = 2, .mfr = "A2", .description = "50 Ohm 0603 resistor", .stock = 50});
  f.part({.lcsc = 3, .mfr = "A3", .description = "duty 5%% max", .stock = 40});
  f.part({.lcsc = 4, .mfr = "A4", .description = "path a\\b 10%", .stock = 30});
  f.part({.lcsc = 5, .mfr = "A5", .description = "ratio a\\%b", .stock = 20});
  f.part({.lcsc = 6, .mfr = "A6", .description = "%5 off", .stock = 10});
  auto core = ovtest::core_with({{"k", f.finish()}});
  struct Case {
    const char* query;
    Ids expected;  // by stock
  };
  const Case cases[] = {
      {"5%", {1, 3}},
      {"%5", {6}},
      {"5%%", {3}},
      {"%", {1, 3, 4, 5, 6}},
      {"% %", {1, 3, 4, 5, 6}},  // the same word again
      {"0603 5%", {1}},
      {"5%0603", {1, 2}},        // within the word: any run
      {"5_ %", {1, 3, 6}},       // "_" at an edge: one character
      {"a\\", {4, 5}},
      {"\\%", {5}},
      {"a\\%b", {4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto a = ovtest::call(*core, "search_parts", {{"query", c.query}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(ovtest::lcscs(a), c.expected);
  }
}

}  // namespace

namespace {

// The events of opening and searching, as the log shows them: level, target,
// message and the fields in their order.
TEST(CatalogEvents, OpeningSearchingAndFacetErrorsAreLogged) {
  ovtest::Sandbox sb;
  std::filesystem::create_directories(sb.data_dir());
  auto legacy = sb.data_dir() / "old.sqlite3";
  ASSERT_FALSE(ovgen::generate({.out = (sb.data_dir() / "k.sqlite3").string(), .parts = 300, .seed = 4}));
  ASSERT_FALSE(ovgen::generate({.out = legacy.string(), .parts = 300, .seed = 4, .variant = "no-meta"}));
  // Parameter values that SQLite fails to read, so that the value facets fail.
  change_after_open(sb.data_dir() / "k.sqlite3",
                    "ALTER TABLE part_specs RENAME TO part_specs_rows; CREATE VIEW part_specs AS SELECT lcsc, key, "
                    "json(value_text) AS value_text, value_num, value_min, value_max FROM part_specs_rows");
  ovtest::write_file(sb.data_dir() / "config.json", R"({"installed_libraries":["k","old"]})");
  auto r = sb.batch("search_parts {\"query\":\" resistor  \",\"limit\":3,\"library\":\"k\"}\n"
                    "search_parts {\"query\":\"   \"}\n"
                    "get_spec_value_facets {\"library\":\"k\",\"key\":\"Tolerance\",\"query\":\"resistor 1%\"}\n",
                    {{"OV_LOG", "debug"}});
  ASSERT_NE(r.out.find("#2 ERR malformed JSON"), std::string::npos) << r.out << r.err;
  const std::string logs = r.out + r.err;
  const std::string lines[] = {
      "INFO orvanta_parts_lib::db: opened parts db path=" + (sb.data_dir() / "k.sqlite3").string() +
          " schema_version=0003 elapsed_ms=\\d+",
      "INFO orvanta_parts_lib::db: opened parts db path=" + legacy.string() + " schema_version=legacy elapsed_ms=\\d+",
      // The query as received, blanks included.
      "DEBUG orvanta_parts_lib::commands: search query= resistor   rows=3 elapsed_ms=\\d+",
      "DEBUG orvanta_parts_lib::commands: search query=    rows=0 elapsed_ms=\\d+",
      "ERROR get_spec_value_facets\\{library=k key=Tolerance query=resistor 1% manufacturer=null category=null "
      "subcategory=null package=null\\}: orvanta_parts_lib::commands: .*error=malformed JSON",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(std::regex_search(logs, std::regex(line))) << logs;
  }
  EXPECT_EQ(logs.find("slow search"), std::string::npos);
}

}  // namespace
