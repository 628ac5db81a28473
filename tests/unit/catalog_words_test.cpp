// Search texts as an engineer types them ("NPN SOT-23", "10k 1%") on a library
// generated as the demo's: words the full-text syntax refuses are searched
// word by word, and the category, manufacturer and package lists and the
// parameter value facets count exactly the in-stock parts that the search
// answers for the same text and filters (a part number it answers exactly,
// the words of a refused text, the full-text match otherwise). Every call is
// answered by today's statements and by the faster forms, which must give
// the same bytes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <mutex>
#include <set>

#include "db/accel.hpp"
#include "db/catalog.hpp"
#include "gencatalog.hpp"
#include "support/catalog_fixture.hpp"
#include "support/harness.hpp"

namespace {

using ov::json;
using Ids = std::vector<std::int64_t>;

// One step of a word as typed: a character itself, any run of characters or
// one character.
struct Step {
  enum { Char, Run, One } kind;
  char c = 0;
};

// Whether the steps match the whole text: ASCII letters without case, "one
// character" a whole UTF-8 character.
bool match_steps(const std::vector<Step>& p, std::size_t at, std::string_view t) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto char_len = [](std::string_view s) {
    std::size_t n = 1;
    while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
    return n;
  };
  if (at == p.size()) return t.empty();
  if (p[at].kind == Step::Run) {
    for (std::size_t i = 0;; i += char_len(t.substr(i))) {
      if (match_steps(p, at + 1, t.substr(i))) return true;
      if (i >= t.size()) return false;
    }
  }
  if (t.empty()) return false;
  if (p[at].kind == Step::One) return match_steps(p, at + 1, t.substr(char_len(t)));
  return fold(p[at].c) == fold(t[0]) && match_steps(p, at + 1, t.substr(1));
}

// Whether a text holds a word as the user typed it: the "%" signs that begin
// or end the word are percent signs ("1%", "±5%"); a "%" within it is any
// run of characters and an "_" anywhere one character ("0603%10K").
bool holds(const std::string& text, const std::string& word) {
  const std::size_t first = word.find_first_not_of('%');
  const std::size_t end = first == std::string::npos ? 0 : word.find_last_not_of('%') + 1;
  std::vector<Step> steps{{Step::Run}};
  for (std::size_t i = 0; i < word.size(); ++i) {
    const bool edge = i < first || i >= end;
    if (word[i] == '%' && !edge) steps.push_back({Step::Run});
    else if (word[i] == '_') steps.push_back({Step::One});
    else steps.push_back({Step::Char, word[i]});
  }
  steps.push_back({Step::Run});
  return match_steps(steps, 0, text);
}

std::vector<std::string> words_of(const std::string& text) { return ov::catalog::split_words(text); }

class Library {
 public:
  explicit Library(const std::filesystem::path& file) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
  }
  ~Library() { sqlite3_close(db_); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Every row of a statement, its columns as text (NULL as "").
  std::vector<std::vector<std::string>> rows(const std::string& sql, const std::vector<json>& binds = {}) const {
    sqlite3_stmt* st = nullptr;
    std::vector<std::vector<std::string>> out;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    for (std::size_t i = 0; i < binds.size(); ++i) {
      if (binds[i].is_number_integer()) sqlite3_bind_int64(st, static_cast<int>(i + 1), binds[i].get<std::int64_t>());
      else sqlite3_bind_text(st, static_cast<int>(i + 1), binds[i].get<std::string>().c_str(), -1, SQLITE_TRANSIENT);
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class CatalogWords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ovtest::TempDir;
    file_ = new std::filesystem::path(*dir_ / "demo.sqlite3");
    // The demo library's own options (scripts/demo.sh).
    ASSERT_FALSE(ovgen::generate({.out = file_->string(), .parts = 20000, .seed = 1}));
  }
  static void TearDownTestSuite() {
    delete file_;
    delete dir_;
  }
  void SetUp() override {
    core_ = ovtest::core_with({{"k", *file_}});
    for (auto& [key, db] : core_->state.libraries.value)
      if (db.accel()) db.accel()->wait_ready();
    lib_ = std::make_unique<Library>(*file_);
  }
  void TearDown() override { ov::accel::set_enabled(true); }

  // The call answered by today's statements and by the faster forms: the
  // same bytes, and the answer.
  ovtest::CmdAnswer both(const std::string& command, const json& args) {
    ov::accel::set_enabled(false);
    auto today = ovtest::call(*core_, command, args);
    ov::accel::set_enabled(true);
    auto fast = ovtest::call(*core_, command, args);
    EXPECT_EQ(today.ok, fast.ok) << command << " " << args.dump();
    EXPECT_EQ(today.raw, fast.raw) << command << " " << args.dump();
    EXPECT_EQ(today.error, fast.error) << command << " " << args.dump();
    return fast;
  }

  // The search's whole answer, page by page.
  json all_rows(json args) {
    json rows = json::array();
    for (std::int64_t offset = 0;; offset += 500) {
      args["limit"] = 500;
      args["offset"] = offset;
      auto page = both("search_parts", args);
      EXPECT_TRUE(page.ok) << args.dump() << ": " << page.error;
      if (!page.ok) return rows;
      for (auto& r : page.value) rows.push_back(r);
      if (page.value.size() < 500) return rows;
    }
  }

  std::set<std::int64_t> holding(const std::string& text) const;

  static ovtest::TempDir* dir_;
  static std::filesystem::path* file_;
  std::unique_ptr<ov::Core> core_;
  std::unique_ptr<Library> lib_;
};

ovtest::TempDir* CatalogWords::dir_ = nullptr;
std::filesystem::path* CatalogWords::file_ = nullptr;

// The texts of the demo that each word alone finds and that the full-text
// syntax refuses ("-", ".", "%").
const char* const kRefusedTexts[] = {"NPN SOT-23", "0.1uF 0603", "10k 1%", "LDO 3.3V", "Memory SOIC-8"};

// The parts that hold every word of a text as typed, by reading each part
// (stock 0 and up, of a known category): what the search must answer, in
// some order.
std::set<std::int64_t> CatalogWords::holding(const std::string& text) const {
  const auto parts = lib_->rows(
      "SELECT p.lcsc, p.mfr, p.description FROM parts p JOIN categories c ON c.id = p.category_id "
      "WHERE p.stock >= 0");
  const auto words = words_of(text);
  std::set<std::int64_t> expected;
  for (const auto& p : parts) {
    bool all = true;
    for (const auto& w : words) all = all && (holds(p[1], w) || holds(p[2], w));
    if (all) expected.insert(std::stoll(p[0]));
  }
  return expected;
}

TEST_F(CatalogWords, EveryWordOfARefusedTextIsInEachRow) {
  for (const char* text : kRefusedTexts) {
    SCOPED_TRACE(text);
    const auto words = words_of(text);
    const std::set<std::int64_t> expected = holding(text);
    ASSERT_FALSE(expected.empty()) << "the demo holds such parts";
    const json rows = all_rows({{"query", text}});
    std::set<std::int64_t> answered;
    for (const auto& r : rows) {
      answered.insert(r["lcsc"].get<std::int64_t>());
      for (const auto& w : words)
        EXPECT_TRUE(holds(r["mfr"].get<std::string>(), w) || holds(r["description"].get<std::string>(), w)) << r.dump() << " lacks " << w;
    }
    EXPECT_EQ(answered, expected);
    EXPECT_EQ(answered.size(), rows.size()) << "each part once";
    // By stock, as the LIKE query orders; the other orders and a later page
    // answer the same bytes in both forms.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GE(rows[i - 1]["stock"], rows[i]["stock"]);
    for (const char* sort : {"price_asc", "mpn_asc", "stock_asc"}) both("search_parts", {{"query", text}, {"sort", sort}});
    both("search_parts", {{"query", text}, {"limit", 7}, {"offset", 3}, {"minStock", 1}});
    both("search_parts", {{"query", text}, {"specFilters", json::array({{{"key", "Tolerance"}, {"values", {"±1%"}}}})}});
  }
}

// Texts as an engineer types them, each answered by the parts that hold
// every word as typed: a "%" that begins or ends a word is the percent sign
// ("10k 1%": not every part with a "1"), one within a word a wildcard; a
// word given again changes nothing. Each also with a later page and another
// order, plain and faster forms alike.
TEST_F(CatalogWords, EachRowHoldsEveryWordAsTyped) {
  struct Case {
    const char* text;
    bool found;  // the demo holds such parts
  };
  const Case cases[] = {
      {"10k 1%", true},
      {"±5% 0603", true},
      {"100mW %", true},          // a word of percent signs alone
      {"%1W", false},             // no part holds a "%" right before "1W"
      {"1%% 0402", false},        // nor two signs after a "1"
      {"0603%10K", true},         // a wildcard within the word
      {"Thick%0603 1%", true},
      {"NPN SOT-23 NPN SOT-23", true},
      {"SOT-23", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto words = words_of(c.text);
    const std::set<std::int64_t> expected = holding(c.text);
    EXPECT_EQ(expected.empty(), !c.found);
    const json rows = all_rows({{"query", c.text}});
    std::set<std::int64_t> answered;
    for (const auto& r : rows) {
      answered.insert(r["lcsc"].get<std::int64_t>());
      for (const auto& w : words)
        EXPECT_TRUE(holds(r["mfr"].get<std::string>(), w) || holds(r["description"].get<std::string>(), w))
            << r.dump() << " lacks " << w;
    }
    EXPECT_EQ(answered, expected);
    EXPECT_EQ(answered.size(), rows.size()) << "each part once";
    both("search_parts", {{"query", c.text}, {"sort", "price_asc"}});
    both("search_parts", {{"query", c.text}, {"limit", 7}, {"offset", 3}, {"minStock", 1}});
  }
}

// A text of one word typed 32 times answers what the word answers once, and
// each statement the library runs for it matches the word once: no condition
// per repetition. So does the word typed 32 times in letters of either case,
// which the match does not tell apart.
TEST_F(CatalogWords, AWordGivenAgainIsMatchedOnce) {
  std::string repeated = "SOT-23", cased = "SOT-23";
  for (int i = 1; i < 32; ++i) {
    repeated += " SOT-23";
    std::string word = "sot-23";
    for (int b = 0; b < 3; ++b)
      if (i >> b & 1) word[static_cast<std::size_t>(b)] = static_cast<char>(word[static_cast<std::size_t>(b)] - 'a' + 'A');
    cased += " " + word;
  }
  const auto specs = lib_->rows(
      "SELECT ps.key FROM part_specs ps JOIN parts p ON p.lcsc = ps.lcsc WHERE p.stock > 0 AND p.description LIKE "
      "'%SOT-23%' GROUP BY ps.key ORDER BY count(*) DESC LIMIT 1");
  ASSERT_EQ(specs.size(), 1u);
  struct Traced {
    std::mutex mu;
    std::vector<std::string> sql;
  } traced;
  sqlite3* conn = core_->state.libraries.value.at("k").connection();
  sqlite3_trace_v2(
      conn, SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void*, void* x) {
        auto* t = static_cast<Traced*>(ctx);
        std::lock_guard lock(t->mu);
        t->sql.emplace_back(static_cast<const char*>(x));
        return 0;
      },
      &traced);
  for (const char* command :
       {"search_parts", "get_categories", "get_manufacturers", "get_packages", "get_spec_value_facets"}) {
    SCOPED_TRACE(command);
    json once = {{"query", "SOT-23"}, {"key", specs[0][0]}}, again = once, recased = once;
    again["query"] = repeated;
    recased["query"] = cased;
    auto a = both(command, once), b = both(command, again), c = both(command, recased);
    ASSERT_TRUE(a.ok && b.ok && c.ok) << a.error << b.error << c.error;
    EXPECT_NE(a.raw, "[]");
    EXPECT_EQ(a.raw, b.raw);
    EXPECT_EQ(a.raw, c.raw);
  }
  sqlite3_trace_v2(conn, 0, nullptr, nullptr);
  std::size_t with_words = 0;
  for (const auto& sql : traced.sql) {
    std::size_t likes = 0;
    for (auto at = sql.find(" LIKE "); at != std::string::npos; at = sql.find(" LIKE ", at + 1)) ++likes;
    if (likes == 0) continue;
    ++with_words;
    EXPECT_EQ(likes, 2u) << sql;  // the part number or the description, once
  }
  EXPECT_GT(with_words, 0u);
}

TEST_F(CatalogWords, OneRefusedWordAloneAnswersAsBefore) {
  // The one-word LIKE statement as it always was, run on a connection of its own.
  const std::string sql =
      "SELECT p.lcsc, c.category, c.subcategory, p.mfr, p.package, p.joints, m.name as manufacturer, p.description, "
      "p.datasheet, p.stock, p.unit_price, p.basic, p.preferred, p.has_cad, p.has_model, p.source, p.source_pn "
      "FROM parts p JOIN categories c ON p.category_id = c.id LEFT JOIN manufacturers m ON p.manufacturer_id = m.id "
      "WHERE p.stock >= ? AND (p.mfr LIKE ? OR p.description LIKE ?) ORDER BY p.stock DESC LIMIT ? OFFSET ?";
  // ("1%" is no longer among them: its "%" is the percent sign now.)
  for (const char* text : {"SOT-23", "0.1uF", "3.3V", "SOIC-8", "0603%10K", "  SOT-23\t"}) {
    for (std::int64_t offset : {0, 40}) {
      SCOPED_TRACE(std::string(text) + " offset " + std::to_string(offset));
      const std::string pattern = "%" + ov::catalog::trim(text) + "%";
      Ids before;
      for (const auto& r : lib_->rows(sql, {0, pattern, pattern, 50, offset})) before.push_back(std::stoll(r[0]));
      if (offset == 0) ASSERT_FALSE(before.empty());
      auto a = both("search_parts", {{"query", text}, {"offset", offset}});
      ASSERT_TRUE(a.ok) << a.error;
      EXPECT_EQ(ovtest::lcscs(a), before);
    }
  }
}

// The search's answer for a list's text and filters, counted by each list's
// own dimension over its parts in stock.
struct Counts {
  std::map<std::pair<std::string, std::string>, std::int64_t> categories;
  std::map<std::string, std::int64_t> makers, packages;
  std::set<std::int64_t> stocked;
};

Counts count_rows(const json& rows) {
  Counts c;
  for (const auto& r : rows) {
    if (r["stock"].get<std::int64_t>() < 1) continue;
    c.stocked.insert(r["lcsc"].get<std::int64_t>());
    ++c.categories[{r["category"].get<std::string>(), r["subcategory"].get<std::string>()}];
    if (r["manufacturer"] != "") ++c.makers[r["manufacturer"].get<std::string>()];
    const auto package = r["package"].get<std::string>();
    if (package != "" && package != "-") ++c.packages[package];
  }
  return c;
}

TEST_F(CatalogWords, ListsAndValueFacetsCountTheInStockPartsTheSearchAnswers) {
  // A part number whose digits begin other parts' numbers (their full-text
  // prefix matches them too), one in stock and one without stock.
  auto numbered = [&](const char* stock) {
    auto r = lib_->rows(std::string("SELECT p.lcsc FROM parts p JOIN categories c ON c.id = p.category_id WHERE ") +
                        stock +
                        " AND p.lcsc < 10000 AND EXISTS (SELECT 1 FROM parts q WHERE q.lcsc BETWEEN p.lcsc * 10 AND "
                        "p.lcsc * 10 + 9 AND q.stock > 0) ORDER BY p.lcsc LIMIT 1");
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? std::string("0") : r[0][0];
  };
  const std::string stocked = numbered("p.stock > 0"), none = numbered("p.stock = 0");
  // A part number in stock whose prefix also finds an in-stock part of
  // another package, category and manufacturer: with a filter on one of
  // those, the search does not answer the part itself but the full-text
  // match, and so must every list that keeps that filter.
  const auto other = lib_->rows(
      "SELECT p.lcsc, q.package, c2.category, m2.name FROM parts p JOIN categories c1 ON c1.id = p.category_id "
      "JOIN parts q ON q.lcsc BETWEEN p.lcsc * 10 AND p.lcsc * 10 + 9 JOIN categories c2 ON c2.id = q.category_id "
      "JOIN manufacturers m2 ON m2.id = q.manufacturer_id WHERE p.stock > 0 AND q.stock > 0 AND p.lcsc < 10000 AND "
      "q.package <> p.package AND c1.category <> c2.category AND p.manufacturer_id <> q.manufacturer_id "
      "ORDER BY p.lcsc LIMIT 1");
  ASSERT_EQ(other.size(), 1u);
  const std::string elsewhere = other[0][0];
  struct Case {
    std::string query;
    json filters;
  };
  std::vector<Case> cases;
  for (const char* text : kRefusedTexts) cases.push_back({text, json::object()});
  cases.push_back({"NPN SOT-23", {{"package", "SOT-23"}}});
  cases.push_back({"Memory SOIC-8", {{"category", "Memory"}, {"manufacturer", ""}}});
  cases.push_back({"10k 1%", {{"specFilters", json::array({{{"key", "Tolerance"}, {"values", {"±1%"}}}})}}});
  cases.push_back({"SOT-23", json::object()});
  cases.push_back({"resistor 0603", json::object()});
  cases.push_back({"c" + stocked, json::object()});
  cases.push_back({"C" + stocked, {{"package", "no such package"}}});  // not answered exactly: the full-text match
  cases.push_back({stocked, json::object()});
  cases.push_back({"c" + none, json::object()});  // answered exactly, and not in stock: nothing to count
  cases.push_back({"C" + elsewhere, {{"package", other[0][1]}}});
  cases.push_back({"C" + elsewhere, {{"category", other[0][2]}}});
  cases.push_back({"C" + elsewhere, {{"manufacturer", other[0][3]}}});
  cases.push_back({elsewhere, {{"package", other[0][1]}, {"manufacturer", other[0][3]}}});
  const ovtest::Taken before;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " " + c.filters.dump());
    json args = c.filters;
    args["query"] = c.query;
    // Each list leaves out the filter of its own dimension, and counts the
    // search's answer without it.
    auto without = [&](std::initializer_list<const char*> keys) {
      json a = args;
      for (const char* k : keys) a.erase(k);
      return a;
    };
    const json for_categories = without({"category", "subcategory"}), for_makers = without({"manufacturer"}),
               for_packages = without({"package"});
    const Counts by_category = count_rows(all_rows(for_categories));
    const Counts by_maker = count_rows(all_rows(for_makers));
    const Counts by_package = count_rows(all_rows(for_packages));
    const Counts all = count_rows(all_rows(args));

    auto categories = both("get_categories", for_categories);
    ASSERT_TRUE(categories.ok) << categories.error;
    std::map<std::pair<std::string, std::string>, std::int64_t> listed_categories;
    for (const auto& r : categories.value) listed_categories[{r["category"].get<std::string>(), r["subcategory"].get<std::string>()}] =
          r["count"].get<std::int64_t>();
    EXPECT_EQ(listed_categories, by_category.categories);

    for (const auto& [command, args_of, expected] :
         {std::tuple{"get_manufacturers", &for_makers, &by_maker.makers},
          std::tuple{"get_packages", &for_packages, &by_package.packages}}) {
      SCOPED_TRACE(command);
      const ovtest::Taken was;
      auto a = both(command, *args_of);
      ASSERT_TRUE(a.ok) << a.error;
      // Here the package index hands out the groups, and the counts differ:
      // counted in partitions all the same.
      if (c.query == "NPN SOT-23" && c.filters.empty() && std::string(command) == "get_packages")
        EXPECT_EQ(ovtest::Taken().since(was, ov::accel::Form::Partitioned), 1);
      std::map<std::string, std::int64_t> listed;
      for (const auto& r : a.value) listed[r["name"].get<std::string>()] = r["count"].get<std::int64_t>();
      EXPECT_EQ(listed, *expected);
    }

    // Each parameter its parts carry: the values of those parts, each part
    // counted once per value.
    std::map<std::string, std::map<std::string, std::int64_t>> values;
    for (std::int64_t lcsc : all.stocked)
      for (const auto& r : lib_->rows("SELECT DISTINCT key, value_text FROM part_specs WHERE lcsc = ?", {lcsc}))
        ++values[r[0]][r[1]];
    values["Nothing Has This"];
    for (const auto& [key, expected] : values) {
      SCOPED_TRACE(key);
      json a = args;
      a["key"] = key;
      auto facets = both("get_spec_value_facets", a);
      ASSERT_TRUE(facets.ok) << facets.error;
      std::map<std::string, std::int64_t> listed;
      for (const auto& r : facets.value) listed[r["value"].get<std::string>()] = r["count"].get<std::int64_t>();
      EXPECT_EQ(listed, expected);
    }
    if (c.query.find_first_of("-.%") != std::string::npos || c.query == "c" + stocked || c.query == stocked)
      EXPECT_FALSE(all.stocked.empty()) << "the demo holds such parts in stock";
    if (c.query == "c" + stocked) EXPECT_EQ(all.stocked, std::set<std::int64_t>{std::stoll(stocked)});
    if (c.query == "c" + none) EXPECT_EQ(categories.raw, "[]");
    if (c.query.find(elsewhere) != std::string::npos) {
      // The full-text match within the filter, without the part itself.
      EXPECT_FALSE(all.stocked.empty());
      EXPECT_EQ(all.stocked.count(std::stoll(elsewhere)), 0u);
    }
  }
  // The comparisons reached the faster forms of the lists and facets.
  const ovtest::Taken after;
  for (auto form : {ov::accel::Form::Partitioned, ov::accel::Form::WithoutMakers, ov::accel::Form::RowidJoin,
                    ov::accel::Form::SpecMember})
    EXPECT_GT(after.since(before, form), 0) << static_cast<int>(form);
}

// A part number under a filter that the part itself does not pass: the
// search answers the full-text match within the filter, and the list of the
// filter's own dimension, sent that filter as the page sends it, counts
// those rows beside the chosen value. So do the value facets of a parameter
// under a value filter of another value than the part's.
TEST_F(CatalogWords, APartNumberUnderAFilterIsCountedAsTheSearchAnswersIt) {
  // A part in stock whose number begins the numbers of in-stock parts of
  // another package, category, manufacturer and value of one parameter.
  const auto other = lib_->rows(
      "SELECT p.lcsc, q.package, c2.category, c2.subcategory, m2.name, qs.key, qs.value_text FROM parts p "
      "JOIN categories c1 ON c1.id = p.category_id JOIN parts q ON q.lcsc BETWEEN p.lcsc * 10 AND p.lcsc * 10 + 9 "
      "JOIN categories c2 ON c2.id = q.category_id JOIN manufacturers m2 ON m2.id = q.manufacturer_id "
      "JOIN part_specs qs ON qs.lcsc = q.lcsc WHERE p.stock > 0 AND q.stock > 0 AND p.lcsc < 10000 AND "
      "q.package <> p.package AND c1.category <> c2.category AND p.manufacturer_id <> q.manufacturer_id AND "
      "EXISTS (SELECT 1 FROM part_specs ps WHERE ps.lcsc = p.lcsc AND ps.key = qs.key) AND NOT EXISTS (SELECT 1 "
      "FROM part_specs ps WHERE ps.lcsc = p.lcsc AND ps.key = qs.key AND ps.value_text = qs.value_text) "
      "ORDER BY p.lcsc LIMIT 1");
  ASSERT_EQ(other.size(), 1u);
  const auto& o = other[0];
  const json value_filter = json::array({{{"key", o[5]}, {"values", {o[6]}}}});
  for (const std::string& query : {"C" + o[0], o[0]}) {
    SCOPED_TRACE(query);
    // The in-stock rows the search shows under a filter, none of them the part.
    auto stocked = [&](json filter) {
      filter["query"] = query;
      std::int64_t n = 0;
      for (const auto& r : all_rows(filter)) {
        EXPECT_NE(r["lcsc"].get<std::int64_t>(), std::stoll(o[0])) << filter.dump();
        n += r["stock"].get<std::int64_t>() > 0;
      }
      EXPECT_GT(n, 0) << filter.dump();
      return n;
    };
    // The count a list answers for the rows that hold `chosen`.
    auto count_of = [&](const char* command, json args, const json& chosen) {
      args["query"] = query;
      auto a = both(command, args);
      EXPECT_TRUE(a.ok) << a.error;
      std::int64_t n = 0;
      for (const auto& r : a.value) {
        bool is = true;
        for (const auto& [k, v] : chosen.items()) is = is && r[k] == v;
        if (is) n += r["count"].get<std::int64_t>();
      }
      return n;
    };
    const json category = {{"category", o[2]}, {"subcategory", o[3]}};
    EXPECT_EQ(count_of("get_packages", {{"package", o[1]}}, {{"name", o[1]}}), stocked({{"package", o[1]}}));
    EXPECT_EQ(count_of("get_manufacturers", {{"manufacturer", o[4]}}, {{"name", o[4]}}),
              stocked({{"manufacturer", o[4]}}));
    EXPECT_EQ(count_of("get_categories", category, category), stocked(category));
    // The page sends a facet's own choice apart from the other parameter filters.
    EXPECT_EQ(count_of("get_spec_value_facets",
                       {{"key", o[5]}, {"specFilters", json::array()}, {"ownSpecFilters", value_filter}},
                       {{"value", o[6]}}),
              stocked({{"specFilters", value_filter}}));
  }
}

}  // namespace
