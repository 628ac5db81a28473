// Opening parts libraries: what the schema probes decide, which files are
// refused and with which text, and the library loop at start-up.
#include <gtest/gtest.h>

#include <fstream>
#include <string_view>

#include "db/db.hpp"
#include "gencatalog.hpp"
#include "support/catalog_fixture.hpp"
#include "support/harness.hpp"

namespace {

using ov::json;
using ovtest::CatalogFixture;
using ovtest::FixtureLayout;

// The fragment opens with a comma because it follows other columns in a select list, and it
// depends on the alias p for the parts table. This form is expected whenever parts has both source
// columns, with or without a version row.
const std::string kSource = ", p.source, p.source_pn";
const std::string kLegacySource = ", 'jlc' AS source, 'C' || p.lcsc AS source_pn";

// Taken before and after an open, these snapshots show that opening left the file's content
// unchanged.
std::string file_bytes(const std::filesystem::path& p) { return ovtest::read_file(p); }

// A one-part library in the given layout.
std::filesystem::path one_part(const std::filesystem::path& dir, const std::string& name, FixtureLayout layout,
                               const std::string& after = "") {
  // The rows go in before the extra SQL runs, so ALTER and UPDATE statements act on filled tables.
  // Other tests look this part up by its number, as lcsc 7 or as the query C7.
  CatalogFixture f(dir / name, layout);
  f.category(1, "Resistors", "Chip Resistor").maker(1, "Kestrel").part({.lcsc = 7, .mfr = "KR0603", .description = "10k resistor"});
  if (!after.empty()) f.exec(after);
  return f.finish();
}
// Tests on a TempDir use this overload; those on a Sandbox pass its data directory to the one
// above.
std::filesystem::path one_part(const ovtest::TempDir& dir, const std::string& name, FixtureLayout layout,
                               const std::string& after = "") {
  return one_part(dir.path(), name, layout, after);
}

// A WAL-mode SQLite file that holds no table at all.
std::filesystem::path table_less(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // EXPECT is used because an ASSERT macro returns void on failure, which a function returning a
  // path cannot compile.
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  return path;
}

// Each case opens a library whose schema version is current, absent or not plain text, and checks
// the two choices made at opening: the source fragment and whether value ranges are used. The two
// are probed separately, so a library may have one pair of columns and lack the other.
TEST(DbOpen, ProbesDecideTheColumnFormsOfLegacyLibraries) {
  ovtest::TempDir dir;
  struct Case {
    const char* name;
    FixtureLayout layout;
    const char* after;  // SQL run on the fixture before it is closed
    // A view is enough here because the constants live at namespace scope and outlast the table of
    // cases.
    std::string_view source_columns;  // one of the two constants above
    bool has_value_min;
  };
  const Case cases[] = {
      {"current", {}, "", kSource, true},
      {"no version row, no ranges", {.version = std::nullopt, .ranges = false}, "", kSource, false},
      {"no version row, no source", {.version = std::nullopt, .source = false}, "", kLegacySource, true},
      {"no meta table", {.meta = false, .version = std::nullopt}, "", kSource, true},
      {"no meta, neither column", {.meta = false, .version = std::nullopt, .source = false, .ranges = false}, "",
       kLegacySource, false},
      {"version NULL", {.version = std::nullopt, .source = false, .ranges = false},
       "INSERT INTO meta VALUES ('schema_version', NULL)", kLegacySource, false},
      {"version a blob", {.version = std::nullopt}, "INSERT INTO meta VALUES ('schema_version', X'30303033')", kSource, true},
      // SQLite's names ignore ASCII case, and so does the check of the tables.
      {"names in another case", {},
       "ALTER TABLE categories RENAME TO c2; ALTER TABLE c2 RENAME TO Categories; "
       "ALTER TABLE parts RENAME COLUMN stock TO STOCK",
       kSource, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is also the file name, so names must be unique within the table and free of
    // path separators.
    auto path = one_part(dir, std::string(c.name) + ".sqlite3", c.layout, c.after);
    auto db = ov::open_parts_db(path.string());
    // A failed ASSERT leaves the whole test, since value() has no database to give after a refused
    // open; the EXPECT lines let the remaining cases run.
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(db.value().source_columns(), c.source_columns);
    EXPECT_EQ(db.value().has_value_min(), c.has_value_min);
  }
}

// Runs the legacy fragment through a real query rather than comparing its text: for lcsc 7, SQLite
// joins 'C' and 7 into C7.
TEST(DbOpen, LegacySourceFormAnswersJlcAndTheLcscNumber) {
  ovtest::TempDir dir;
  auto path = one_part(dir, "legacy.sqlite3", {.version = std::nullopt, .source = false});
  auto core = ovtest::core_with({{"k", path}});
  auto a = ovtest::call(*core, "get_part", {{"lcsc", 7}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["source"], "jlc");
  EXPECT_EQ(a.value["source_pn"], "C7");
}

// A library that lacks a table or column its queries read is refused when it
// opens (a current library stating schema 0003 included), instead of failing
// every later query with "no such table" or "no such column". The file is
// left as it was.
TEST(DbOpen, LibrariesMissingWhatTheQueriesReadAreRefused) {
  ovtest::TempDir dir;
  // The rest of the message lists tables first, then columns, with singular or plural wording and
  // "and" before the last name. A missing table is named alone, without its columns: dropping
  // manufacturers along with the source pair gives one table and two columns.
  const std::string prefix = "Failed to open database: the parts library is missing ";
  struct Case {
    const char* name;
    FixtureLayout layout;
    const char* after;
    std::string missing;  // the error text after the prefix
  };
  const Case cases[] = {
      {"0003 without source", {.source = false}, "", "the columns parts.source and parts.source_pn."},
      {"0003 without ranges", {.ranges = false}, "", "the columns part_specs.value_min and part_specs.value_max."},
      {"0003 without stock", {}, "ALTER TABLE parts DROP COLUMN stock", "the column parts.stock."},
      {"no full-text table", {.fts = false}, "", "the table parts_fts."},
      {"full-text table without lcsc", {},
       "DROP TABLE parts_fts; CREATE VIRTUAL TABLE parts_fts USING fts5(mfr, description)",
       "the column parts_fts.lcsc."},
      {"no categories", {}, "DROP TABLE categories", "the table categories."},
      {"a table and columns", {.source = false}, "DROP TABLE manufacturers",
       "the table manufacturers and the columns parts.source and parts.source_pn."},
      {"facet catalog without unit", {}, "ALTER TABLE facet_catalog DROP COLUMN unit",
       "the column facet_catalog.unit."},
      // A legacy library's optional columns come in pairs: one of a pair alone is not enough.
      {"legacy with source alone", {.version = std::nullopt, .source = false},
       "ALTER TABLE parts ADD COLUMN source TEXT", "the column parts.source_pn."},
      {"legacy with value_min alone", {.version = std::nullopt, .ranges = false},
       "ALTER TABLE part_specs ADD COLUMN value_min REAL", "the column part_specs.value_max."},
      // Without the ranges the bounds filters read value_num.
      {"legacy without ranges or value_num", {.version = std::nullopt, .ranges = false},
       "ALTER TABLE part_specs DROP COLUMN value_num", "the column part_specs.value_num."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = one_part(dir, std::string(c.name) + ".sqlite3", c.layout, c.after);
    // The snapshot comes after the fixture has finished its own writes, so a difference can only
    // come from the open.
    std::string before = file_bytes(path);
    auto db = ov::open_parts_db(path.string());
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error(), prefix + c.missing);
    EXPECT_EQ(file_bytes(path), before);
  }

  // A WAL-mode SQLite file without any table.
  auto bare = table_less(dir / "bare.sqlite3");
  auto db = ov::open_parts_db(bare.string());
  ASSERT_FALSE(db.ok());
  // Neither meta nor facet_catalog is in this list: a library may lack either and still open, as
  // the no-meta and no-facets variants show.
  EXPECT_EQ(db.error(), prefix + "the tables parts, categories, manufacturers, part_specs and parts_fts.");
}

// The version is compared as exact text, so 3 and 0003 with a trailing space are refused just like
// 0004. The layout is otherwise complete, which leaves the version as the only cause. A library
// with no version row takes the legacy path instead.
TEST(DbOpen, RefusesOtherSchemaVersionsWithTheUpdateMessage) {
  ovtest::TempDir dir;
  for (std::string v : {"0004", "3", "0003 ", "", "0002"}) {
    SCOPED_TRACE("version '" + v + "'");
    // The length goes in front of the version to keep file names apart: version 3 gives
    // v13.sqlite3.
    auto path = one_part(dir, "v" + std::to_string(v.size()) + v + ".sqlite3", {.version = v});
    auto db = ov::open_parts_db(path.string());
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error(), "This parts library uses schema version " + v +
                              ", but this app supports 0003. Please update Orvanta Parts, then re-download the library.");
  }
}

TEST(DbOpen, FilesThatAreNotLibrariesAreRefusedAndLeftAlone) {
  ovtest::TempDir dir;
  auto missing = dir / "missing.sqlite3";
  auto db = ov::open_parts_db(missing.string());
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "Failed to open database: unable to open database file: " + missing.string());
  // SQLite's default open mode would create an absent file; this checks that a refused open leaves
  // nothing behind.
  EXPECT_FALSE(std::filesystem::exists(missing));

  std::string junk_text(4096, 'x');
  ovtest::write_file(dir / "junk.sqlite3", junk_text);
  ovtest::write_file(dir / "empty.sqlite3", "");
  ovgen::Options rollback{.out = (dir / "rollback.sqlite3").string(), .parts = 50, .variant = "rollback-journal"};
  // generate returns a value that tests true on failure, hence ASSERT_FALSE for success.
  ASSERT_FALSE(ovgen::generate(rollback));
  struct Case {
    const char* file;
    const char* error;
  };
  const Case cases[] = {
      {"junk.sqlite3", "Failed to set db pragmas: file is not a database"},
      // A read-only connection cannot switch a file to WAL: such a file is no library.
      {"empty.sqlite3", "Failed to set db pragmas: attempt to write a readonly database"},
      {"rollback.sqlite3", "Failed to set db pragmas: attempt to write a readonly database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string before = file_bytes(dir / c.file);
    auto r = ov::open_parts_db((dir / c.file).string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(file_bytes(dir / c.file), before);
  }
}

// Checks the generator and the opener against each other: each variant must open or be refused as
// listed, answer a parametric search and a facet request, and keep its bytes.
TEST(DbOpen, GeneratedVariantsOpenAsTheirLayoutsSay) {
  ovtest::TempDir dir;
  struct Case {
    const char* variant;
    bool opens;
    std::string source_columns;
    bool has_value_min;
  };
  const Case cases[] = {
      {"", true, kSource, true},
      {"legacy-no-source", true, kLegacySource, true},
      {"no-ranges", true, kSource, false},
      {"no-meta", true, kSource, true},
      {"no-facets", true, kSource, true},
      {"schema-0004", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    auto path = dir / (std::string("v-") + c.variant + ".sqlite3");
    ASSERT_FALSE(ovgen::generate({.out = path.string(), .parts = 300, .seed = 3, .variant = c.variant}));
    std::string before = file_bytes(path);
    auto db = ov::open_parts_db(path.string());
    ASSERT_EQ(db.ok(), c.opens) << (db.ok() ? "" : db.error());
    // A refused variant has no database to query, so only the outcome of the open is checked.
    if (!c.opens) continue;
    EXPECT_EQ(db.value().source_columns(), c.source_columns);
    EXPECT_EQ(db.value().has_value_min(), c.has_value_min);
    // Every query form works on the layout, and the file is never written.
    auto core = ovtest::core_with({{"k", path}});
    // The Resistance bound takes a different path by layout: with ranges it can use value_min and
    // value_max, and in the no-ranges variant it falls back on value_num.
    auto rows = ovtest::call(*core, "search_parts",
                             {{"query", "resistor"}, {"specFilters", json::parse(R"([{"key":"Resistance","min":1000}])")}});
    ASSERT_TRUE(rows.ok) << rows.error;
    EXPECT_FALSE(rows.value.empty());
    auto facets = ovtest::call(*core, "get_spec_value_facets", {{"key", "Tolerance"}});
    ASSERT_TRUE(facets.ok) << facets.error;
    // A library without facet data still answers successfully, with an empty result rather than an
    // error.
    EXPECT_EQ(facets.value.empty(), std::string(c.variant) == "no-facets");
    // Both connections, the core's and the one held by db, are released before the bytes are
    // compared, so a write made while closing would be caught too.
    core.reset();
    db = ov::Error{"closed"};
    EXPECT_EQ(file_bytes(path), before);
  }
}

TEST(DbOpen, InsertingUnderAnOpenKeyReplacesAndHandsBackTheOldDatabase) {
  ovtest::TempDir dir;
  auto first = one_part(dir, "a.sqlite3", {});
  // Both libraries hold part 7, so the changed mfr is what tells later which of them answers.
  auto second = one_part(dir, "b.sqlite3", {}, "UPDATE parts SET mfr = 'SECOND'");
  ov::LibraryMap map;
  auto a = ov::open_parts_db(first.string());
  auto b = ov::open_parts_db(second.string());
  ASSERT_TRUE(a.ok() && b.ok());
  // The raw handle is read before take() moves the database out of a; it later identifies the
  // database handed back.
  sqlite3* a_conn = a.value().connection();
  // The first insertion under a key displaces nothing, so the returned optional is empty. The
  // second returns the earlier database, and the caller then closes it.
  EXPECT_FALSE(ov::insert_library(map, "k", a.take()).has_value());
  auto previous = ov::insert_library(map, "k", b.take());
  ASSERT_TRUE(previous.has_value());
  EXPECT_EQ(previous->connection(), a_conn);
  // A statement still prepared on the old connection does not keep it open.
  sqlite3_stmt* st = nullptr;
  // The statement is left unfinalized on purpose: plain sqlite3_close would answer SQLITE_BUSY and
  // keep the connection open. It must not be used once close() has run.
  ASSERT_EQ(sqlite3_prepare_v2(previous->connection(), "SELECT 1", -1, &st, nullptr), SQLITE_OK);
  previous->close();
  EXPECT_EQ(previous->connection(), nullptr);
  EXPECT_EQ(map.size(), 1u);
  ov::Core core;
  core.state.libraries.value = std::move(map);
  auto part = ovtest::call(core, "get_part", {{"lcsc", 7}});
  EXPECT_EQ(part.value["mfr"], "SECOND");
}

// Runs the real program on a data directory with one good library, one absent file and one junk
// file. The bad entries must only produce log lines, while the search still answers from the good
// library.
TEST(DbOpen, StartUpOpensTheInstalledLibrariesThroughOvctl) {
  ovtest::Sandbox sb;
  std::filesystem::create_directories(sb.data_dir());
  auto gen = ovtest::run_process({OV_OVGEN_PATH, "--out", (sb.data_dir() / "k.sqlite3").string(), "--parts", "6000",
                                  "--seed", "11"});
  ASSERT_EQ(gen.status, 0) << gen.err;
  ovtest::write_file(sb.data_dir() / "junk.sqlite3", "not a database at all");
  // "k" is listed twice: the later opening wins and the key is open once.
  ovtest::write_file(sb.data_dir() / "config.json", R"({"installed_libraries":["k","missing","junk","k"]})");

  auto r = sb.call("search_parts", R"({"query":"10k 0603","limit":5})");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string logs = r.out + r.err;
  // Log lines may precede the answer, so only the last line is parsed. Starting at size - 2 skips
  // the final newline: for "log\n[]\n", of size 7, the search from 5 finds the newline at 3, and
  // the text from 4 is the answer. With a single line rfind gives npos, and adding 1 wraps to 0,
  // the whole output.
  auto last_line = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
  auto rows = json::parse(last_line);
  ASSERT_TRUE(rows.is_array());
  EXPECT_FALSE(rows.empty());
  for (const auto& row : rows) {
    // Both words of the query must match, so every row has to contain each of them.
    EXPECT_NE(row["description"].get<std::string>().find("10k"), std::string::npos);
    EXPECT_NE(row["description"].get<std::string>().find("0603"), std::string::npos);
  }
  EXPECT_NE(logs.find("installed library file missing"), std::string::npos) << logs;
  // The path shows how a configured name becomes a file: the name plus .sqlite3 inside the data
  // directory.
  EXPECT_NE(logs.find((sb.data_dir() / "missing.sqlite3").string()), std::string::npos);
  EXPECT_NE(logs.find("failed to open installed library"), std::string::npos);
  EXPECT_NE(logs.find("Failed to set db pragmas: file is not a database"), std::string::npos);
  EXPECT_NE(logs.find("opened parts db"), std::string::npos);

  // One open library under "k": an exact part number answers one row.
  auto number = rows[0]["lcsc"].get<std::int64_t>();
  // If both listings of k had stayed open, the same part would come back twice.
  auto one = sb.call("search_parts", json{{"query", "C" + std::to_string(number)}, {"minStock", -1}}.dump());
  auto one_rows = json::parse(one.out.substr(one.out.rfind('\n', one.out.size() - 2) + 1));
  EXPECT_EQ(one_rows.size(), 1u);
}

// Start-up with a good library, a legacy one without the optional columns and
// two that lack what the queries read: the two are skipped with a warning and
// the queries over all libraries answer from the others.
TEST(DbOpen, StartUpSkipsLibrariesMissingTablesAndTheOthersAnswer) {
  ovtest::Sandbox sb;
  const auto dir = sb.data_dir();
  std::filesystem::create_directories(dir);
  ASSERT_FALSE(ovgen::generate({.out = (dir / "good.sqlite3").string(), .parts = 300, .seed = 11}));
  // With no version to contradict it, this library opens through the legacy forms, and its one
  // part gets a computed source number.
  one_part(dir, "old.sqlite3", {.meta = false, .version = std::nullopt, .source = false, .ranges = false});
  // This file lacks the same source columns as old.sqlite3 but states the current version, so it
  // is refused rather than treated as legacy.
  one_part(dir, "broken.sqlite3", {.source = false});
  table_less(dir / "bare.sqlite3");
  // The refused libraries stand before and between the good ones, so a loop that stopped at the
  // first failure would lose both working libraries.
  ovtest::write_file(dir / "config.json", R"({"installed_libraries":["bare","good","broken","old"]})");

  // The limit of 500 exceeds the 301 parts in the two working libraries, so the single legacy row
  // cannot be cut off. The last request names one library and must find only its part.
  auto r = sb.batch("search_parts {\"query\":\"resistor\",\"limit\":500}\n"
                    "get_categories {\"query\":\"resistor\"}\n"
                    "search_parts {\"query\":\"C7\",\"library\":\"old\"}\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Batch answers are numbered from 0 in request order. For "#0 OK [1]\n" the head is 6 long and
  // the newline is at 9, so 3 characters are parsed. An absent or failed answer becomes a null
  // value, which the is_array checks reject.
  auto answer = [&](int n) {
    std::string head = "#" + std::to_string(n) + " OK ";
    auto at = r.out.find(head);
    if (at == std::string::npos) return json();
    return json::parse(r.out.substr(at + head.size(), r.out.find('\n', at) - at - head.size()));
  };
  auto rows = answer(0);
  ASSERT_TRUE(rows.is_array()) << r.out;
  EXPECT_GT(rows.size(), 1u);
  bool legacy_row = false;
  for (const auto& row : rows) legacy_row |= row["lcsc"] == 7 && row["source_pn"] == "C7";
  EXPECT_TRUE(legacy_row) << "the legacy library answers too";
  ASSERT_TRUE(answer(1).is_array()) << r.out;
  EXPECT_FALSE(answer(1).empty());
  EXPECT_EQ(answer(2).size(), 1u) << r.out;

  std::string logs = r.out + r.err;
  // SQLite's "no such table" or "no such column" in the output would mean that a query had reached
  // a library lacking what it reads.
  EXPECT_EQ(logs.find("no such"), std::string::npos) << logs;
  const std::string warnings[] = {
      "Failed to open database: the parts library is missing the tables parts, categories, manufacturers, "
      "part_specs and parts_fts.",
      "Failed to open database: the parts library is missing the columns parts.source and parts.source_pn.",
  };
  for (const auto& w : warnings) EXPECT_NE(logs.find(w), std::string::npos) << w << "\n" << logs;
  size_t skipped = 0;
  // find restarts one past each hit, which counts every occurrence and ends at npos. The two
  // expected are bare and broken.
  for (size_t at = 0; (at = logs.find("failed to open installed library", at)) != std::string::npos; ++at) ++skipped;
  EXPECT_EQ(skipped, 2u) << logs;
}

// Two files made with the same seed and size must give the same answer text, which lets other
// tests rely on generated data. The limit equals the number of parts, so no match is cut off.
TEST(Ovgen, IsDeterministicAndRefusesUnknownVariants) {
  ovtest::TempDir dir;
  auto a = (dir / "a.sqlite3").string(), b = (dir / "b.sqlite3").string();
  ASSERT_FALSE(ovgen::generate({.out = a, .parts = 500, .seed = 5}));
  ASSERT_FALSE(ovgen::generate({.out = b, .parts = 500, .seed = 5}));
  auto ca = ovtest::core_with({{"a", a}});
  auto cb = ovtest::core_with({{"b", b}});
  auto ra = ovtest::call(*ca, "search_parts", {{"query", "capacitor"}, {"limit", 500}});
  auto rb = ovtest::call(*cb, "search_parts", {{"query", "capacitor"}, {"limit", 500}});
  ASSERT_TRUE(ra.ok && rb.ok);
  EXPECT_FALSE(ra.value.empty());
  EXPECT_EQ(ra.raw, rb.raw);
  auto bad = ovtest::run_process({OV_OVGEN_PATH, "--out", (dir / "c.sqlite3").string(), "--variant", "nope"});
  EXPECT_NE(bad.status, 0);
  // An unknown variant must be rejected without leaving an output file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "c.sqlite3"));
}

}  // namespace
