// The category, manufacturer and package lists and the parameter facets
// over small hand-made libraries.
#include <gtest/gtest.h>

#include "db/catalog.hpp"
#include "support/catalog_fixture.hpp"
#include "support/harness.hpp"

namespace {

using ov::json;
using ovtest::CatalogFixture;
using ovtest::FixturePart;

// Stock 0 and NULL, an orphan category, a part without a maker row, and the
// packages NULL, "" and "-".
std::filesystem::path list_library(const ovtest::TempDir& dir, const std::string& name) {
  // The expected counts of the tests below are worked out from these rows, so a part added here or
  // a stock changed moves the numbers of several tests at once. Two libraries made by this
  // function under different names hold the same rows.
  CatalogFixture f(dir / name);
  // Categories 1 and 2 share the name "Resistors" and differ in the subcategory, so a filter by
  // category alone spans both and one with the subcategory picks a single row.
  f.category(1, "Resistors", "Chip").category(2, "Resistors", "Through Hole").category(3, "Capacitors", "MLCC");
  f.maker(1, "Kestrel").maker(2, "Norvik");
  f.part({.lcsc = 1, .category_id = 1, .manufacturer_id = 1, .mfr = "R1", .package = "0603", .description = "10k resistor", .stock = 10});
  f.part({.lcsc = 2, .category_id = 1, .manufacturer_id = 2, .mfr = "R2", .package = "0402", .description = "22k resistor", .stock = 1});
  // Stock 0 keeps this part out of the counts: without that rule Chip would count 3 instead of 2,
  // and 0603 would count 4 instead of 3.
  f.part({.lcsc = 3, .category_id = 1, .manufacturer_id = 2, .mfr = "R3", .package = "0603", .description = "47k resistor", .stock = 0});
  f.part({.lcsc = 4, .category_id = 2, .manufacturer_id = 2, .mfr = "R4", .package = std::nullopt, .description = "1k resistor", .stock = std::nullopt});
  // In stock, but maker 77 has no row: the part counts for its category (Through Hole, 1) and for
  // no manufacturer, which is why the manufacturer list of Through Hole is empty. Its package "-"
  // is left out of the package list.
  f.part({.lcsc = 5, .category_id = 2, .manufacturer_id = 77, .mfr = "R5", .package = "-", .description = "2k resistor", .stock = 5});
  // The empty package is left out of the package list, so "capacitor" counts 2 parts in 0603 (7
  // and 9) although three capacitors are in stock.
  f.part({.lcsc = 6, .category_id = 3, .manufacturer_id = 1, .mfr = "C1", .package = "", .description = "100nF capacitor", .stock = 3});
  f.part({.lcsc = 7, .category_id = 3, .manufacturer_id = 2, .mfr = "C2", .package = "0603", .description = "1uF capacitor", .stock = 8});
  f.part({.lcsc = 9, .category_id = 3, .manufacturer_id = 1, .mfr = "C3", .package = "0603", .description = "2.2uF capacitor", .stock = 4});
  // Category 99 has no row. With a stock of 50, maker Kestrel and package 0603, this part would
  // raise Kestrel from 3 to 4 and 0603 from 3 to 4 if a list counted parts without looking their
  // category up.
  f.part({.lcsc = 8, .category_id = 99, .manufacturer_id = 1, .mfr = "X1", .package = "0603", .description = "orphan resistor", .stock = 50});
  f.spec(1, "Resistance", "10kΩ", 1e4, 1e4, 1e4).spec(2, "Resistance", "22kΩ", 2.2e4, 2.2e4, 2.2e4);
  f.spec(6, "Capacitance", "100nF", 1e-7, 1e-7, 1e-7).spec(7, "Capacitance", "1uF", 1e-6, 1e-6, 1e-6);
  // Two rows of one key and value count once; a NULL value counts as "".
  f.spec(7, "Capacitance", "1uF", 1e-6, 1e-6, 1e-6).spec(7, "Voltage", "16V").spec(7, "Voltage", "25V");
  // Four parts now have the value 16V: 6 and 7, which count, and 3 and 8, which do not (no stock,
  // and no category row). The expected count of 16V is therefore 2.
  f.spec(6, "Voltage", "16V").spec(3, "Voltage", "16V").spec(8, "Voltage", "16V");
  f.exec("INSERT INTO part_specs (lcsc, key, value_text) VALUES (1, 'Voltage', NULL)");
  // The same key has another kind and another unit in each subcategory. Over the whole category
  // the part counts add up to 3 + 2 = 5 and the expected unit is "Ω"; asked for Through Hole
  // alone, the second row answers by itself with "enum" and "ohm".
  f.facet(1, "Resistance", "numeric", "Ω", 3).facet(2, "Resistance", "enum", "ohm", 2);
  // Chosen to sit just under the share at which a key is numeric: 59 of 59 + 41 is 0.59 and gives
  // "enum", while the 3 of 5 of Resistance is 0.6 and gives "numeric".
  f.facet(1, "Power", "numeric", std::nullopt, 59).facet(2, "Power", "enum", std::nullopt, 41);
  // Zero is marked numeric but has no parts, so there is no share to work out, and the answer is
  // "enum". Tolerance has 5 parts like Resistance in total, which makes the order of equal counts
  // visible: by key.
  f.facet(1, "Zero", "numeric", "x", 0).facet(1, "Tolerance", "enum", std::nullopt, 5);
  f.facet(3, "Capacitance", "numeric", "F", 2);
  return f.finish();
}

// GoogleTest makes a new object for each TEST_F, so every test on this fixture opens a library of
// its own in a folder of its own, and nothing a test does reaches the next one.
class CatalogLists : public ::testing::Test {
 protected:
  // The library is opened under the name "k", which the cases pass as their "library" argument;
  // another name there, or an empty one, matches no library and gives an empty list.
  void SetUp() override { core_ = ovtest::core_with({{"k", list_library(dir_, "k.sqlite3")}}); }
  std::string raw(const char* command, const json& args) {
    auto a = ovtest::call(*core_, command, args);
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and does not compile
    // in a function that returns one. After a failed call the caller's comparison still runs, so
    // one fault may be reported twice.
    EXPECT_TRUE(a.ok) << command << " " << args.dump() << ": " << a.error;
    return a.raw;
  }
  // Declared before core_ so that it is destroyed after it: members go in reverse order, and the
  // folder must outlast the core that has a library open in it.
  ovtest::TempDir dir_;
  std::unique_ptr<ov::Core> core_;
};

TEST_F(CatalogLists, CountInStockPartsOfKnownCategories) {
  struct Case {
    const char* command;
    json args;
    const char* expected;
  };
  // Without filters, Chip holds parts 1 and 2, Through Hole part 5, and MLCC parts 6, 7 and 9.
  // Kestrel has parts 1, 6 and 9, Norvik 2 and 7; package 0603 has 1, 7 and 9, and 0402 has part
  // 2. A filtered case takes parts away from these sets: the value 1uF, for example, leaves part 7
  // alone, so Norvik with 1.
  const Case cases[] = {
      {"get_categories", json::object(),
       R"([{"category":"Capacitors","subcategory":"MLCC","count":3},{"category":"Resistors","subcategory":"Chip","count":2},{"category":"Resistors","subcategory":"Through Hole","count":1}])"},
      {"get_categories", {{"query", "  \t"}},
       R"([{"category":"Capacitors","subcategory":"MLCC","count":3},{"category":"Resistors","subcategory":"Chip","count":2},{"category":"Resistors","subcategory":"Through Hole","count":1}])"},
      {"get_categories", {{"query", "resistor"}, {"manufacturer", "Norvik"}},
       R"([{"category":"Resistors","subcategory":"Chip","count":1}])"},
      // Its own dimension is not taken: category is ignored by the category list.
      {"get_categories", {{"category", "Capacitors"}, {"package", "0603"}},
       R"([{"category":"Capacitors","subcategory":"MLCC","count":2},{"category":"Resistors","subcategory":"Chip","count":1}])"},
      {"get_manufacturers", json::object(), R"([{"name":"Kestrel","count":3},{"name":"Norvik","count":2}])"},
      {"get_manufacturers", {{"manufacturer", "Norvik"}, {"category", ""}}, R"([{"name":"Kestrel","count":3},{"name":"Norvik","count":2}])"},
      {"get_manufacturers", {{"category", "Capacitors"}, {"subcategory", "MLCC"}}, R"([{"name":"Kestrel","count":2},{"name":"Norvik","count":1}])"},
      {"get_manufacturers", {{"category", "Resistors"}, {"subcategory", "Through Hole"}}, "[]"},
      {"get_manufacturers", {{"specFilters", json::parse(R"([{"key":"Capacitance","values":["1uF"]}])")}}, R"([{"name":"Norvik","count":1}])"},
      {"get_packages", json::object(), R"([{"name":"0603","count":3},{"name":"0402","count":1}])"},
      {"get_packages", {{"package", "0402"}, {"query", "capacitor"}}, R"([{"name":"0603","count":2}])"},
      {"get_packages", {{"manufacturer", "Norvik"}}, R"([{"name":"0402","count":1},{"name":"0603","count":1}])"},
      {"get_categories", {{"library", "nope"}}, "[]"},
      {"get_manufacturers", {{"library", ""}}, "[]"},
      // "-" is no bare full-text term: counted by the words, of which no part holds all.
      {"get_packages", {{"library", "k"}, {"query", "nothing-matches-this"}}, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto a = ovtest::call(*core_, c.command, c.args);
    // Fatal, so a failed call ends the whole test and the cases after it do not run; the trace
    // above names the case.
    ASSERT_TRUE(a.ok) << a.error;
    // This picks out the one case with a manufacturer filter on packages. Norvik has part 2 in
    // 0402 and part 7 in 0603, one each, so the number of rows is checked and the text in the
    // table is not compared.
    if (std::string(c.command) == "get_packages" && c.args.contains("manufacturer")) {
      EXPECT_EQ(a.value.size(), 2u);  // equal counts: the database's order
      continue;
    }
    // Compared as raw text, so the order of the rows and of the keys within a row is checked along
    // with the values.
    EXPECT_EQ(a.raw, c.expected);
  }
}

// "%" and "." are no bare full-text terms: the search answers such a text
// from its LIKE words, and the lists count the parts it answers.
TEST_F(CatalogLists, ATextTheFullTextSyntaxRefusesIsCountedByItsWords) {
  struct Case {
    const char* command;
    const char* query;
    const char* expected;
  };
  // A null expected text marks the search, whose answer is checked by its part numbers instead;
  // the lists after it must count that same part. Its two voltages make two rows of 1 in the value
  // facets.
  const Case cases[] = {
      // Part 7 alone holds "1uF" and a "c" with a "p" after it (part 9's "2.2uF" holds no "1uF").
      {"search_parts", "1uF c%p", nullptr},
      {"get_categories", "1uF c%p", R"([{"category":"Capacitors","subcategory":"MLCC","count":1}])"},
      {"get_manufacturers", "1uF c%p", R"([{"name":"Norvik","count":1}])"},
      {"get_packages", "1uF c%p", R"([{"name":"0603","count":1}])"},
      {"get_spec_value_facets", "1uF c%p", R"([{"value":"16V","count":1},{"value":"25V","count":1}])"},
      // Held by no part: empty lists, no error.
      {"get_categories", "0.1uF", "[]"},
      {"get_spec_value_facets", "0.1uF", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.query);
    // The key is needed by get_spec_value_facets alone; it is sent with every command so that one
    // loop serves the table, and the expected answers of the others do not depend on it.
    auto a = ovtest::call(*core_, c.command, {{"query", c.query}, {"key", "Voltage"}});
    ASSERT_TRUE(a.ok) << a.error;
    if (c.expected) EXPECT_EQ(a.raw, c.expected);
    else EXPECT_EQ(ovtest::lcscs(a), std::vector<std::int64_t>{7});
  }
}

TEST(CatalogListsLimits, ManufacturersStopAt500AndPackagesAt300) {
  ovtest::TempDir dir;
  CatalogFixture f(dir / "many.sqlite3");
  f.category(1, "Bulk", "Parts");
  // Maker and package i have two parts each, except the last one.
  f.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
         "INSERT INTO manufacturers SELECT i, 'maker ' || i FROM n");
  // The values go in by position, so they must follow the column order of the parts table. Maker
  // (i + 1) / 2 gives parts 1 and 2 to maker 1, 999 and 1000 to maker 500, and part 1001 alone to
  // maker 501. The remainder by 301 gives the package names "pkg 0" to "pkg 300", one more than
  // the package list may hold.
  f.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
         "INSERT INTO parts SELECT i, 1, (i + 1) / 2, 'M' || i, 'pkg ' || ((i + 1) / 2 % 301), 2, 'd', '', 5, 1.0, "
         "0, 0, 0, 0, 'jlc', 'C' || i FROM n");
  auto core = ovtest::core_with({{"k", f.finish()}});
  auto makers = ovtest::call(*core, "get_manufacturers", json::object());
  ASSERT_TRUE(makers.ok);
  ASSERT_EQ(makers.value.size(), 500u);
  // The list puts larger counts first, so the row cut off must be maker 501 with its single part,
  // not just whichever came last from the database.
  for (const auto& m : makers.value) EXPECT_NE(m["name"], "maker 501");
  auto packages = ovtest::call(*core, "get_packages", json::object());
  ASSERT_EQ(packages.value.size(), 300u);
}

TEST(CatalogListsLibraries, RowsOfSeveralLibrariesFollowEachOther) {
  ovtest::TempDir dir;
  // Both libraries hold the same rows, so the test shows that counts are not added up across
  // libraries (Kestrel comes twice with 3, not once with 6), but not which library comes first.
  auto core = ovtest::core_with({{"b", list_library(dir, "b.sqlite3")}, {"a", list_library(dir, "a.sqlite3")}});
  auto a = ovtest::call(*core, "get_manufacturers", json::object());
  EXPECT_EQ(a.raw,
            R"([{"name":"Kestrel","count":3},{"name":"Norvik","count":2},{"name":"Kestrel","count":3},{"name":"Norvik","count":2}])");
  auto c = ovtest::call(*core, "get_categories", {{"query", "capacitor"}});
  EXPECT_EQ(c.raw,
            R"([{"category":"Capacitors","subcategory":"MLCC","count":3},{"category":"Capacitors","subcategory":"MLCC","count":3}])");
}

TEST_F(CatalogLists, CategoryFacetsSumTheCatalogRows) {
  struct Case {
    json args;
    const char* expected;
  };
  // Rows come by falling part count, then by key: Power 100, Resistance 5, Tolerance 5, Zero 0. An
  // empty subcategory is the same as none, whereas an empty category matches nothing and gives an
  // empty list.
  const Case cases[] = {
      // Resistance: 3 of 5 numeric (0.6) is numeric; Power: 59 of 100 is enum; a total of 0 is enum.
      {{{"category", "Resistors"}},
       R"([{"key":"Power","kind":"enum","unit":null,"part_count":100},{"key":"Resistance","kind":"numeric","unit":"Ω","part_count":5},)"
       R"({"key":"Tolerance","kind":"enum","unit":null,"part_count":5},{"key":"Zero","kind":"enum","unit":"x","part_count":0}])"},
      {{{"category", "Resistors"}, {"subcategory", ""}},
       R"([{"key":"Power","kind":"enum","unit":null,"part_count":100},{"key":"Resistance","kind":"numeric","unit":"Ω","part_count":5},)"
       R"({"key":"Tolerance","kind":"enum","unit":null,"part_count":5},{"key":"Zero","kind":"enum","unit":"x","part_count":0}])"},
      {{{"category", "Resistors"}, {"subcategory", "Through Hole"}},
       R"([{"key":"Power","kind":"enum","unit":null,"part_count":41},{"key":"Resistance","kind":"enum","unit":"ohm","part_count":2}])"},
      {{{"category", ""}}, "[]"},
      {{{"category", "Capacitors"}, {"library", "k"}}, R"([{"key":"Capacitance","kind":"numeric","unit":"F","part_count":2}])"},
      {{{"category", "Capacitors"}, {"library", "other"}}, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(raw("get_category_facets", c.args), c.expected);
  }
  // Called directly and not through raw(), which would report the expected failure as one of the
  // test's own.
  auto missing = ovtest::call(*core_, "get_category_facets", json::object());
  EXPECT_EQ(missing.error,
            "invalid args `category` for command `get_category_facets`: command get_category_facets missing required key category");
}

TEST(CatalogFacetsLimit, ThirtyKeysTiesByKey) {
  ovtest::TempDir dir;
  CatalogFixture f(dir / "keys.sqlite3");
  f.category(1, "Bulk", "Parts");
  // Keys are inserted from key31 down to key01, all with 7 parts. An answer in insertion order
  // would begin with key31; sorted by key it begins with key01, and the limit of 30 drops key31.
  f.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 31) "
         "INSERT INTO facet_catalog SELECT 1, printf('key%02d', 32 - i), 'enum', NULL, 7 FROM n");
  auto core = ovtest::core_with({{"k", f.finish()}});
  auto a = ovtest::call(*core, "get_category_facets", {{"category", "Bulk"}});
  // Fatal, because the element at 29 below exists only if all 30 rows came back.
  ASSERT_EQ(a.value.size(), 30u);
  EXPECT_EQ(a.value[0]["key"], "key01");
  EXPECT_EQ(a.value[29]["key"], "key30");
}

TEST_F(CatalogLists, ValueFacetsCountDistinctInStockParts) {
  struct Case {
    json args;
    const char* expected;
  };
  // Equal counts are ordered by value, so "" comes before 16V and 25V. Part 7 has two rows of
  // Capacitance 1uF and still counts once. The minimum of 5e-7 lets part 7 through (1e-6) and
  // stops part 6 (1e-7), which lowers 16V from 2 to 1.
  const Case cases[] = {
      // Part 3 (no stock) and part 8 (orphan) are not counted; part 1's NULL value counts as "".
      {{{"key", "Voltage"}}, R"([{"value":"16V","count":2},{"value":"","count":1},{"value":"25V","count":1}])"},
      {{{"key", "Voltage"}, {"query", " "}}, R"([{"value":"16V","count":2},{"value":"","count":1},{"value":"25V","count":1}])"},
      {{{"key", "Capacitance"}}, R"([{"value":"100nF","count":1},{"value":"1uF","count":1}])"},
      {{{"key", "Capacitance"}, {"query", "1uF"}}, R"([{"value":"1uF","count":1}])"},
      {{{"key", "Voltage"}, {"category", "Capacitors"}, {"manufacturer", ""}, {"package", ""}},
       R"([{"value":"16V","count":2},{"value":"25V","count":1}])"},
      {{{"key", "Voltage"}, {"package", "0603"}}, R"([{"value":"","count":1},{"value":"16V","count":1},{"value":"25V","count":1}])"},
      {{{"key", "Voltage"}, {"specFilters", json::parse(R"([{"key":"Capacitance","min":5e-7}])")}},
       R"([{"value":"16V","count":1},{"value":"25V","count":1}])"},
      {{{"key", "Nothing"}}, "[]"},
      {{{"key", "Voltage"}, {"library", "x"}}, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(raw("get_spec_value_facets", c.args), c.expected);
  }
}

TEST(CatalogFacetsLibraries, OnlyLibrariesWithAFacetCatalogAnswer) {
  ovtest::TempDir dir;
  CatalogFixture plain(dir / "a.sqlite3", {.facets = false});
  plain.category(1, "Resistors", "Chip").maker(1, "K");
  // The part does have a Voltage value, so the empty answer expected from library "a" alone comes
  // from its lack of a facet catalog and not from a lack of values.
  plain.part({.lcsc = 1, .description = "r"}).spec(1, "Voltage", "16V");
  auto a = plain.finish();
  auto b = list_library(dir, "b.sqlite3");
  auto core = ovtest::core_with({{"a", a}, {"b", b}});
  // "a" comes first and has no facet catalog: passed over, not an error.
  EXPECT_EQ(ovtest::call(*core, "get_spec_value_facets", {{"key", "Voltage"}, {"category", "Capacitors"}}).raw,
            R"([{"value":"16V","count":2},{"value":"25V","count":1}])");
  EXPECT_EQ(ovtest::call(*core, "get_spec_value_facets", {{"key", "Voltage"}, {"library", "a"}}).raw, "[]");
  EXPECT_EQ(ovtest::call(*core, "get_category_facets", {{"category", "Resistors"}, {"library", "a"}}).raw, "[]");
  EXPECT_EQ(ovtest::call(*core, "get_category_facets", {{"category", "Capacitors"}}).raw,
            R"([{"key":"Capacitance","kind":"numeric","unit":"F","part_count":2}])");
  // Rows are never combined: the first library with rows answers alone.
  auto both = ovtest::core_with({{"a", list_library(dir, "c.sqlite3")}, {"b", b}});
  // Both libraries have the Capacitance row with 2 parts: adding them up would give 4, and listing
  // them one after the other, as the manufacturer list does, would give two rows.
  EXPECT_EQ(ovtest::call(*both, "get_category_facets", {{"category", "Capacitors"}}).raw,
            R"([{"key":"Capacitance","kind":"numeric","unit":"F","part_count":2}])");
}

// A list whose filters are only its own counts every in-stock part, as with no
// filter, so it does not wait for a kept load: the category browser's list of
// a category and the package list of a chosen package right after start-up.
TEST(CatalogListsCounted, AListCountsWithoutTheFilterOfItsOwnDimension) {
  using ov::catalog::ListDimension;
  // Category and subcategory belong to one dimension: the category list must drop both before it
  // counts, or the first row below would not count every part.
  ov::catalog::ListFilters category;
  category.category = "Resistors";
  category.subcategory = "Chip";
  ov::catalog::ListFilters maker;
  maker.manufacturer = "Kestrel";
  ov::catalog::ListFilters package;
  package.package = "0603";
  struct Row {
    const char* name;
    // A reference to one of the filters above, which therefore have to outlive the table.
    const ov::catalog::ListFilters& f;
    ListDimension own;
    bool every_part;
  } rows[] = {
      {"categories by category", category, ListDimension::kCategory, true},
      {"manufacturers by manufacturer", maker, ListDimension::kManufacturer, true},
      {"packages by package", package, ListDimension::kPackage, true},
      {"packages by category", category, ListDimension::kPackage, false},
      {"categories by manufacturer", maker, ListDimension::kCategory, false},
      {"manufacturers by package", package, ListDimension::kManufacturer, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // counted_by takes out the filter of the list's own dimension, and counts_every_part then
    // tells whether another one is left. The last three rows keep a filter of a foreign dimension,
    // so they must come out false.
    EXPECT_EQ(ov::catalog::counts_every_part(ov::catalog::counted_by(r.f, r.own)), r.every_part);
  }
  // The package filter is dropped here as in the third row, but the query belongs to no list's
  // dimension and stays, so the list no longer counts every part.
  ov::catalog::ListFilters text = package;
  text.query = "10k";
  EXPECT_FALSE(ov::catalog::counts_every_part(ov::catalog::counted_by(text, ListDimension::kPackage)));
}

}  // namespace
