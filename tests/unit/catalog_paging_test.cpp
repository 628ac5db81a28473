// Later pages of a text searched by its LIKE words ("SOT-23", "NPN SOT-23")
// with no library named, on libraries generated as the demo's: the pages meet
// every row of the joined list once and in its order, with one library open
// and with two; the last library answers its page by its own OFFSET without
// counting; a library before it counts on its stock index (parts the outer
// loop) and keeps what it found, so a page at an offset it already knows to
// be within its rows counts nothing, until the library is replaced.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>

#include "db/accel.hpp"
#include "db/db.hpp"
#include "gencatalog.hpp"
#include "support/catalog_fixture.hpp"
#include "support/harness.hpp"

namespace {

using ov::json;
using Ids = std::vector<std::int64_t>;

class CatalogPaging : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ovtest::TempDir;
    for (std::uint64_t seed : {1, 2, 3}) {
      auto file = *dir_ / ("lib" + std::to_string(seed) + ".sqlite3");
      ASSERT_FALSE(ovgen::generate({.out = file.string(), .parts = 6000, .seed = seed}));
      files_.push_back(file);
    }
  }
  static void TearDownTestSuite() {
    files_.clear();
    delete dir_;
  }
  void TearDown() override { ov::accel::set_enabled(true); }

  static std::unique_ptr<ov::Core> open(const std::vector<std::pair<std::string, std::filesystem::path>>& libs) {
    auto core = ovtest::core_with(libs);
    for (auto& [key, db] : core->state.libraries.value)
      if (db.accel()) db.accel()->wait_ready();
    return core;
  }

  // Every row of one library for the arguments, the library named.
  static Ids all_of(ov::Core& core, const std::string& key, json args) {
    Ids ids;
    args["library"] = key;
    args["limit"] = 500;
    for (std::int64_t offset = 0;; offset += 500) {
      args["offset"] = offset;
      auto r = ovtest::call(core, "search_parts", args);
      EXPECT_TRUE(r.ok) << r.error;
      auto page = ovtest::lcscs(r);
      ids.insert(ids.end(), page.begin(), page.end());
      if (page.size() < 500) return ids;
    }
  }

  static inline ovtest::TempDir* dir_ = nullptr;
  static inline std::vector<std::filesystem::path> files_;
};

TEST_F(CatalogPaging, PagesOfALikeTextShowEveryRowOnceInOrder) {
  struct Open {
    const char* what;
    std::vector<std::pair<std::string, std::filesystem::path>> libs;
  };
  const Open opens[] = {{"one library", {{"a", files_[0]}}}, {"two libraries", {{"a", files_[0]}, {"b", files_[1]}}}};
  const json cases[] = {
      {{"query", "SOT-23"}},
      {{"query", "NPN SOT-23"}},
      {{"query", "SOT-23"}, {"sort", "price_asc"}},
      {{"query", "NPN SOT-23"}, {"sort", "stock_asc"}, {"minStock", 1}},
  };
  for (const auto& o : opens) {
    auto core = open(o.libs);
    for (bool fast : {false, true}) {
      ov::accel::set_enabled(fast);
      for (const auto& c : cases) {
        Ids expected;
        for (const auto& [key, file] : o.libs) {
          auto ids = all_of(*core, key, c);
          ASSERT_FALSE(ids.empty()) << c.dump();
          expected.insert(expected.end(), ids.begin(), ids.end());
        }
        for (int page : {29, 100}) {
          SCOPED_TRACE(std::string(o.what) + " " + c.dump() + ", pages of " + std::to_string(page) +
                       (fast ? ", fast" : ""));
          Ids shown;
          ASSERT_NO_FATAL_FAILURE(ovtest::page_through(*core, c, page, shown));
          // The two libraries share part numbers: each row is known by its
          // place in the joined list.
          EXPECT_EQ(shown, expected);
        }
      }
    }
  }
}

// The counts that a library's connection runs for the joined pages, by their
// statement text.
class CountTrace {
 public:
  explicit CountTrace(sqlite3* db) : db_(db) { sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &CountTrace::on_stmt, this); }
  ~CountTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  CountTrace(const CountTrace&) = delete;
  CountTrace& operator=(const CountTrace&) = delete;
  std::vector<std::string> take() { return std::exchange(counts_, {}); }

 private:
  static int on_stmt(unsigned, void* self, void* stmt, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql && std::string_view(sql).starts_with("SELECT count(*) FROM (SELECT 1 FROM parts p"))
      static_cast<CountTrace*>(self)->counts_.emplace_back(sql);
    return 0;
  }
  sqlite3* db_;
  std::vector<std::string> counts_;
};

// The loops of a statement's plan that read a table, outer first.
std::vector<std::string> table_loops(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::vector<std::string> loops;
  EXPECT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    for (const char* t : {"SCAN p", "SEARCH p", "SCAN c", "SEARCH c", "SCAN m", "SEARCH m"})
      if (detail.starts_with(std::string(t) + " ") || detail == t) loops.push_back(detail);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return loops;
}

TEST_F(CatalogPaging, OnlyALibraryBeforeTheLastCountsAndKeepsWhatItFound) {
  const json text = {{"query", "SOT-23"}, {"limit", 50}};
  auto page_at = [&](ov::Core& core, std::int64_t offset) {
    json args = text;
    args["offset"] = offset;
    auto r = ovtest::call(core, "search_parts", args);
    EXPECT_TRUE(r.ok) << r.error;
    return ovtest::lcscs(r);
  };

  // One library: its own OFFSET answers every page.
  {
    auto core = open({{"a", files_[0]}});
    const Ids all = all_of(*core, "a", text);
    ASSERT_GT(all.size(), 250u);
    CountTrace trace(core->state.libraries.value.at("a").connection());
    for (std::int64_t offset : {50, 200, 100, 50}) {
      EXPECT_EQ(page_at(*core, offset), Ids(all.begin() + offset, all.begin() + offset + 50)) << offset;
      EXPECT_EQ(trace.take(), std::vector<std::string>{}) << "one library, offset " << offset;
    }
  }

  // Two libraries: the first counts, up to the offset, once for each bound.
  auto core = open({{"a", files_[0]}, {"b", files_[1]}});
  const Ids in_a = all_of(*core, "a", text), in_b = all_of(*core, "b", text);
  ASSERT_GT(in_a.size(), 250u);
  ASSERT_GT(in_b.size(), 50u);
  std::optional<CountTrace> a(core->state.libraries.value.at("a").connection());
  CountTrace b(core->state.libraries.value.at("b").connection());
  EXPECT_EQ(page_at(*core, 200), Ids(in_a.begin() + 200, in_a.begin() + 250));
  auto counted = a->take();
  ASSERT_EQ(counted.size(), 1u);
  // Parts are the outer loop, read by the index over stock.
  auto loops = table_loops(files_[0], counted[0]);
  ASSERT_FALSE(loops.empty()) << counted[0];
  ASSERT_GE(loops.size(), 2u) << counted[0];
  EXPECT_NE(loops[0].find("p USING COVERING INDEX idx_parts_stock"), std::string::npos) << loops[0];
  EXPECT_EQ(loops[1], "SEARCH c USING INTEGER PRIMARY KEY (rowid=?)");
  b.take();  // the library after a full page runs its statement up to its first row
  for (std::int64_t offset : {200, 120, 0, 50}) {
    EXPECT_EQ(page_at(*core, offset), Ids(in_a.begin() + offset, in_a.begin() + offset + 50));
    EXPECT_EQ(a->take(), std::vector<std::string>{}) << "known to hold more rows than offset " << offset;
    EXPECT_EQ(b.take(), std::vector<std::string>{}) << offset;
  }
  // A page after the first library's rows: the first counts them all once,
  // the second (the last) counts nothing.
  const auto past = static_cast<std::int64_t>(in_a.size()) + 10;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(page_at(*core, past), Ids(in_b.begin() + 10, in_b.begin() + 60));
    EXPECT_EQ(a->take().size(), round == 0 ? 1u : 0u) << round;
    EXPECT_EQ(b.take(), std::vector<std::string>{}) << round;
  }

  // A library replaced under its key (as a download does) keeps nothing of
  // the one before: its pages count its own rows.
  a.reset();
  {
    std::lock_guard lock(core->state.libraries.mutex);
    auto replaced = ov::open_parts_db(files_[2]);
    ASSERT_TRUE(replaced) << replaced.error();
    if (auto* acc = replaced.value().accel()) acc->wait_ready();
    ov::insert_library(core->state.libraries.value, "a", replaced.take());
  }
  const Ids in_c = all_of(*core, "a", text);
  ASSERT_GT(in_c.size(), 250u);
  ASSERT_NE(in_c, in_a);
  CountTrace c(core->state.libraries.value.at("a").connection());
  EXPECT_EQ(page_at(*core, 120), Ids(in_c.begin() + 120, in_c.begin() + 170));
  EXPECT_EQ(c.take().size(), 1u);
  const auto past_c = static_cast<std::int64_t>(in_c.size()) + 10;
  EXPECT_EQ(page_at(*core, past_c), Ids(in_b.begin() + 10, in_b.begin() + 60));
  EXPECT_EQ(c.take().size(), 1u);
}

}  // namespace

namespace {

// A library whose LIKE statement fails where SQLite places the fault in the
// text (a column the words are matched in is missing): over the joined pages
// it answers the error of its own search statement, which names that
// statement, the same text as when it is named, whether it comes first, last
// or alone, before the page, within it or after a full one.
TEST_F(CatalogPaging, AFailingLibraryAnswersTheErrorOfItsSearchOnEveryPage) {
  // Broken after opening: a library that lacks the column is refused.
  auto break_it = [](const std::filesystem::path& broken) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(broken.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE parts RENAME COLUMN description TO descr", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  struct Open {
    const char* what;
    std::vector<std::pair<std::string, std::filesystem::path>> libs;
  };
  auto copy = [](const char* name) {
    auto file = *dir_ / name;
    std::filesystem::copy_file(files_[2], file);
    return file;
  };
  const Open opens[] = {{"alone", {{"x", copy("alone.sqlite3")}}},
                        {"first", {{"x", copy("first.sqlite3")}, {"y", files_[0]}}},
                        {"last", {{"a", files_[0]}, {"x", copy("last.sqlite3")}}}};
  const json texts[] = {{{"query", "SOT-23"}}, {{"query", "NPN SOT-23"}, {"sort", "price_asc"}}};
  for (const auto& o : opens) {
    auto core = open(o.libs);
    for (const auto& [key, file] : o.libs)
      if (key == "x") break_it(file);
    for (const auto& t : texts) {
      json named = t;
      named["library"] = "x";
      auto own = ovtest::call(*core, "search_parts", named);
      ASSERT_FALSE(own.ok) << t.dump();
      ASSERT_NE(own.error.find("no such column: p.description in SELECT p.lcsc"), std::string::npos) << own.error;
      for (std::int64_t offset : {0, 10, 100000}) {
        json args = t;
        args["limit"] = 20;
        args["offset"] = offset;
        auto r = ovtest::call(*core, "search_parts", args);
        EXPECT_FALSE(r.ok) << o.what << " " << args.dump();
        EXPECT_EQ(r.error, own.error) << o.what << " " << args.dump();
      }
    }
  }
}

}  // namespace
