// Randomised differential test of the faster catalog forms. Small libraries
// (generated ones of every layout the generator writes, and hand-made ones
// full of ties across the partition bounds, NULLs and odd texts) receive
// seeded random command calls: searches built from each library's own words,
// prefixes, part numbers, phrases and full-text operators, with random
// filters, parameter filters, sorts, offsets, limits and minimum stock; the
// three lists; both facet commands; single parts. Every call is answered with
// the faster forms off and then twice with them on, and all three answers must
// be the same bytes (row order and ties included).
//
// A difference prints the seed; OV_FUZZ_SEED=N replays that run and
// OV_FUZZ_CALLS=N sets the number of calls per library.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cctype>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "db/accel.hpp"
#include "db/db.hpp"
#include "gencatalog.hpp"
#include "support/catalog_fixture.hpp"
#include "support/harness.hpp"

namespace {

using ov::json;
using ovtest::CatalogFixture;
using ovtest::FixturePart;
using Form = ov::accel::Form;
using Clock = std::chrono::steady_clock;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// splitmix64: the same sequence on every platform and library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

 private:
  std::uint64_t s_;
};

// ---- what a library holds, to draw calls from ---------------------------------

struct SpecValue {
  std::string text;
  std::optional<double> num;
};

// One part's words and parameters: calls drawn around one part find rows.
struct Anchor {
  std::int64_t lcsc = 0;
  std::vector<std::string> words;
  std::vector<std::pair<std::string, SpecValue>> specs;
};

struct Vocabulary {
  std::vector<Anchor> anchors;
  std::vector<std::string> words;  // every word of the anchors, repeated as often as it occurs
  std::vector<std::string> makers, packages;
  std::vector<std::pair<std::string, std::string>> categories;
  std::map<std::string, std::vector<SpecValue>> specs;
  std::vector<std::string> spec_keys;
};

void each_row(sqlite3* db, const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return;
  while (sqlite3_step(st) == SQLITE_ROW) row(st);
  sqlite3_finalize(st);
}

std::string column_text(sqlite3_stmt* st, int col) {
  const unsigned char* t = sqlite3_column_text(st, col);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st, col)))
           : std::string();
}

Vocabulary read_vocabulary(const std::filesystem::path& file) {
  Vocabulary v;
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::map<std::int64_t, std::size_t> at;
  // A spread of parts over the whole lcsc range, the same for the same file.
  each_row(db,
           "SELECT p.lcsc, p.description, p.mfr, p.package, m.name FROM parts p LEFT JOIN manufacturers m ON m.id = "
           "p.manufacturer_id ORDER BY (p.lcsc * 2654435761) % 1000003 LIMIT 400",
           [&](sqlite3_stmt* st) {
             Anchor a;
             a.lcsc = sqlite3_column_int64(st, 0);
             for (int c = 1; c < 5; ++c) {
               std::istringstream in(column_text(st, c));
               for (std::string w; in >> w;) a.words.push_back(w);
             }
             if (a.words.empty()) a.words.push_back("resistor");
             v.words.insert(v.words.end(), a.words.begin(), a.words.end());
             at[a.lcsc] = v.anchors.size();
             v.anchors.push_back(std::move(a));
           });
  each_row(db, "SELECT name FROM manufacturers ORDER BY id LIMIT 200",
           [&](sqlite3_stmt* st) { v.makers.push_back(column_text(st, 0)); });
  each_row(db, "SELECT DISTINCT package FROM parts ORDER BY 1 LIMIT 100",
           [&](sqlite3_stmt* st) { v.packages.push_back(column_text(st, 0)); });
  each_row(db, "SELECT category, subcategory FROM categories ORDER BY id", [&](sqlite3_stmt* st) {
    v.categories.emplace_back(column_text(st, 0), column_text(st, 1));
  });
  std::set<std::pair<std::string, std::string>> seen;
  each_row(db, "SELECT lcsc, key, value_text, value_num FROM part_specs ORDER BY rowid LIMIT 20000",
           [&](sqlite3_stmt* st) {
             std::string key = column_text(st, 1), text = column_text(st, 2);
             std::optional<double> num;
             if (sqlite3_column_type(st, 3) != SQLITE_NULL) num = sqlite3_column_double(st, 3);
             if (auto it = at.find(sqlite3_column_int64(st, 0)); it != at.end())
               v.anchors[it->second].specs.push_back({key, {text, num}});
             if (seen.insert({key, text}).second) v.specs[key].push_back({text, num});
           });
  for (const auto& [key, values] : v.specs) v.spec_keys.push_back(key);
  sqlite3_close(db);
  if (v.anchors.empty()) v.anchors.push_back({1, {"resistor"}, {}});
  if (v.words.empty()) v.words.push_back("resistor");
  if (v.makers.empty()) v.makers.push_back("Nobody");
  if (v.packages.empty()) v.packages.push_back("0603");
  if (v.categories.empty()) v.categories.emplace_back("Resistors", "Chip");
  if (v.spec_keys.empty()) v.spec_keys.push_back("Resistance");
  return v;
}

// ---- random calls -------------------------------------------------------------

// A word of the part (or, now and then, of any part): whole, a prefix, in
// lower case.
std::string word_of(Rng& r, const Vocabulary& v, const Anchor& a) {
  std::string w = r.chance(0.8) ? r.pick(a.words) : r.pick(v.words);
  if (r.chance(0.3)) {  // up to a character the full-text syntax refuses in a bare word
    std::size_t end = 0;
    while (end < w.size() && (std::isalnum(static_cast<unsigned char>(w[end])) || (w[end] & 0x80))) ++end;
    if (end > 0) w.resize(end);
  }
  switch (r.below(8)) {
    case 0: return w.substr(0, 1 + r.below(3));
    case 1:
      for (auto& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return w;
    default: return w;
  }
}

std::string query_of(Rng& r, const Vocabulary& v, const Anchor& a) {
  // Texts that are not words: blanks, syntax the full-text parser refuses
  // (LIKE answers those, word by word), LIKE wildcards, bad UTF-8 and other
  // scripts.
  static const std::vector<std::string> odd = {
      "", "   ", "\t", "\xE3\x80\x80", "0.1uF", "a-b", "(", "\"open", "nosuch:word", "%", "_", "10%", "\xFF\xFE",
      "\xCE\xA9", "\xC2\xB1" "1%", "C", "c", "C12a", "*", "NOT", "OR", "AND", "^", "+", "10k 0603", "r", "-",
      "NPN SOT-23", "0.1uF 0603", "10k 1%", "alpha %", "resistor _", "thin film-"};
  const std::size_t n = r.chance(0.6) ? 1 : r.chance(0.75) ? 2 : 3;
  std::string q;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) q += r.chance(0.1) ? "  " : " ";
    switch (r.below(16)) {
      case 0: q += r.pick(odd); break;
      case 1: {  // a part number, with or without its "C"
        std::int64_t lcsc = r.chance(0.8) ? a.lcsc : static_cast<std::int64_t>(r.below(100000));
        static const char* prefix[] = {"", "C", "c"};
        q += prefix[r.below(3)] + std::to_string(lcsc);
        break;
      }
      case 2: q += std::to_string(r.below(2000)); break;
      case 3: q += "\"" + word_of(r, v, a) + " " + word_of(r, v, a) + "\""; break;
      case 4: q += word_of(r, v, a) + "*"; break;
      case 5: q += r.pick(std::vector<std::string>{"OR", "AND", "NOT"}) + " " + word_of(r, v, a); break;
      case 6: q += "NEAR(" + word_of(r, v, a) + " " + word_of(r, v, a) + ")"; break;
      case 7:
        q += r.pick(std::vector<std::string>{"description:", "mfr:", "{mfr description}:", "-package:", "^"}) +
             word_of(r, v, a);
        break;
      default: q += word_of(r, v, a); break;
    }
  }
  if (r.chance(0.05)) q = " " + q + "\xE2\x80\x83";  // leading and trailing white space
  return q;
}

// Filters on the part's own parameters mostly (so they hold for some rows),
// on any parameter, a key of blanks or one no part has.
json spec_filters_of(Rng& r, const Vocabulary& v, const Anchor& a) {
  json out = json::array();
  const std::size_t n = r.chance(0.7) ? 1 : 2;
  for (std::size_t i = 0; i < n; ++i) {
    std::string key;
    if (!a.specs.empty() && r.chance(0.7)) key = r.pick(a.specs).first;
    else if (r.chance(0.9)) key = r.pick(v.spec_keys);
    else key = r.chance(0.5) ? "  " : "No Such Key";
    const auto it = v.specs.find(key);
    const std::vector<SpecValue> none{{"x", 1.0}};
    const auto& values = it == v.specs.end() ? none : it->second;
    auto value = [&]() -> const SpecValue& {
      for (const auto& [k, sv] : a.specs)
        if (k == key && r.chance(0.6)) return sv;
      return r.pick(values);
    };
    json f = {{"key", r.chance(0.1) ? " " + key + " " : key}};  // the key is trimmed
    if (r.chance(0.55)) {
      json vals = json::array();
      const std::size_t m = 1 + r.below(3);
      for (std::size_t k = 0; k < m; ++k) vals.push_back(r.chance(0.1) ? std::string() : value().text);
      f["values"] = vals;
      if (r.chance(0.2)) f["min"] = 1.0;  // ignored beside values
    } else {
      double x = value().num.value_or(static_cast<double>(r.below(100)));
      double lo = r.chance(0.5) ? x : x * 0.5, hi = r.chance(0.5) ? x : x * 2.0;
      if (lo > hi) std::swap(lo, hi);
      if (r.chance(0.05)) std::swap(lo, hi);
      if (r.chance(0.7)) f["min"] = lo;
      if (r.chance(0.7)) f["max"] = hi;
      if (r.chance(0.1)) f["values"] = json::array({""});
      if (r.chance(0.05)) f["min"] = nullptr;
    }
    if (r.chance(0.15)) {  // the array form
      json arr = json::array({f["key"], f.value("values", json::array())});
      arr.push_back(f.value("min", json(nullptr)));
      arr.push_back(f.value("max", json(nullptr)));
      out.push_back(arr);
    } else {
      out.push_back(f);
    }
  }
  return out;
}

struct Call {
  std::string command;
  json args;
};

void add_filters(Rng& r, const Vocabulary& v, const Anchor& anchor, json& a, bool maker, bool category,
                 bool package) {
  if (maker && r.chance(0.12)) a["manufacturer"] = r.chance(0.1) ? std::string() : r.pick(v.makers);
  if (category && r.chance(0.15)) {
    const auto& [cat, sub] = r.pick(v.categories);
    if (r.chance(0.8)) a["category"] = r.chance(0.05) ? std::string() : cat;
    if (r.chance(0.4)) a["subcategory"] = r.chance(0.1) ? std::string("Nowhere") : sub;
  }
  if (package && r.chance(0.1)) a["package"] = r.chance(0.05) ? std::string("-") : r.pick(v.packages);
  if (r.chance(0.35)) a["specFilters"] = spec_filters_of(r, v, anchor);
}

Call random_call(Rng& r, const Vocabulary& v, const std::vector<std::string>& libraries) {
  Call c;
  json& a = c.args;
  a = json::object();
  if (!libraries.empty()) a["library"] = r.pick(libraries);
  const std::size_t kind = r.below(100);
  const bool with_query = r.chance(0.85);
  const Anchor& anchor = r.pick(v.anchors);
  if (kind < 55) {
    c.command = "search_parts";
    a["query"] = with_query ? query_of(r, v, anchor) : std::string(r.chance(0.5) ? "" : "  ");
    static const std::vector<std::string> sorts = {"price_asc", "price_desc", "stock_desc", "stock_asc",
                                                   "lcsc_asc",  "mpn_asc",    "Price_asc",  " stock_desc", ""};
    if (r.chance(0.65)) a["sort"] = r.pick(sorts);
    static const std::vector<std::int64_t> limits = {1, 2, 3, 7, 10, 50, 500, 0, -5, 1000};
    if (r.chance(0.8)) a["limit"] = r.pick(limits);
    static const std::vector<std::int64_t> offsets = {0, 1, 2, 3, 5, 8, 13, 0, 1, 2, 40, 100, 400, 1000, -3};
    if (r.chance(0.5)) a["offset"] = r.pick(offsets);
    if (r.chance(0.02)) a["offset"] = std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(r.below(600));
    static const std::vector<std::int64_t> stocks = {0, 1, 10, 100, 5000, 1000000, -1,
                                                     std::numeric_limits<std::int64_t>::min()};
    if (r.chance(0.25)) a["minStock"] = r.pick(stocks);
    add_filters(r, v, anchor, a, true, true, true);
  } else if (kind < 88) {
    static const char* lists[] = {"get_categories", "get_manufacturers", "get_packages", "get_spec_value_facets"};
    c.command = lists[r.below(4)];
    if (with_query && r.chance(0.8)) a["query"] = query_of(r, v, anchor);
    add_filters(r, v, anchor, a, c.command != "get_manufacturers", c.command != "get_categories",
                c.command != "get_packages");
    if (c.command == "get_spec_value_facets") {
      if (!anchor.specs.empty() && r.chance(0.6)) a["key"] = r.pick(anchor.specs).first;
      else a["key"] = r.chance(0.05) ? std::string("  ") : r.pick(v.spec_keys);
    }
  } else if (kind < 95) {
    c.command = "get_category_facets";
    const auto& [cat, sub] = r.pick(v.categories);
    a["category"] = r.chance(0.05) ? std::string() : cat;
    if (r.chance(0.4)) a["subcategory"] = r.chance(0.1) ? std::string() : sub;
  } else {
    c.command = "get_part";
    a["lcsc"] = r.chance(0.9) ? anchor.lcsc : static_cast<std::int64_t>(r.below(5)) - 2;
  }
  return c;
}

// ---- comparing -----------------------------------------------------------------

std::string shown(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string answer_text(const ovtest::CmdAnswer& a) { return a.ok ? a.raw : "error: " + a.error; }

void wait_ready(ov::Core& core) {
  for (auto& [key, db] : core.state.libraries.value)
    if (db.accel()) db.accel()->wait_ready();
}

struct Tally {
  std::uint64_t seed;
  int differ = 0;
  int calls = 0;
  int with_rows = 0;  // calls whose answer holds rows (a run of empty answers would prove little)
};

// One call answered by today's statements, then twice by the faster forms
// (the second time kept lists answer). `fast_first` asks the faster forms
// before today's statements (while a background load may still be running).
void compare(ov::Core& core, const Call& c, Tally& run, const std::string& where, bool fast_first = false) {
  ++run.calls;
  ovtest::CmdAnswer today, fast, again;
  if (fast_first) {
    ov::accel::set_enabled(true);
    fast = ovtest::call(core, c.command, c.args);
    again = ovtest::call(core, c.command, c.args);
    ov::accel::set_enabled(false);
    today = ovtest::call(core, c.command, c.args);
    ov::accel::set_enabled(true);
  } else {
    ov::accel::set_enabled(false);
    today = ovtest::call(core, c.command, c.args);
    ov::accel::set_enabled(true);
    fast = ovtest::call(core, c.command, c.args);
    again = ovtest::call(core, c.command, c.args);
  }
  const std::string t = answer_text(today), f = answer_text(fast), g = answer_text(again);
  if (today.ok && today.value.is_array() && !today.value.empty()) ++run.with_rows;
  if (t == f && f == g) return;
  if (++run.differ <= 5)
    ADD_FAILURE() << "OV_FUZZ_SEED=" << run.seed << " (" << where << ", call " << run.calls << ")\n"
                  << c.command << " " << shown(c.args) << "\n today: " << t.substr(0, 1500)
                  << "\n fast:  " << f.substr(0, 1500) << (f == g ? "" : "\n again: " + g.substr(0, 1500));
}

using ovtest::Taken;

// ---- the libraries -------------------------------------------------------------

// Ties wherever the faster forms merge or walk: parts with the same full-text
// row (equal rank), price, stock and part number; makers, packages and
// parameter values of equal counts, each spread over every lcsc range the
// partitions cut; NULL stock, prices and names, the empty and "-" package,
// a part of a missing category and one of a missing maker, text that is not
// UTF-8, an integer price equal to a real one. `shuffle` writes two full-text
// rows out of lcsc order (their rowids are then not the part numbers);
// `parts_table` replaces the parts table (same columns) before any row.
std::filesystem::path tie_library(const std::filesystem::path& file, std::uint64_t seed, bool shuffle,
                                  const std::string& parts_table = "") {
  Rng r(seed);
  CatalogFixture f(file);
  if (!parts_table.empty()) f.exec("DROP TABLE parts").exec(parts_table);
  f.category(1, "Resistors", "Chip").category(2, "Resistors", "Through Hole").category(3, "Capacitors", "MLCC");
  f.exec("INSERT INTO categories VALUES (4, NULL, NULL), (5, 'Capacitors', NULL), (6, '', 'Chip')");
  f.maker(1, "Kestrel").maker(2, "Norvik").maker(3, "Arden").maker(4, "Brisk");
  f.exec("INSERT INTO manufacturers VALUES (5, NULL)");
  const int n = 96;
  std::vector<int> order;
  for (int i = 1; i <= n; ++i) order.push_back(i);
  if (shuffle) std::swap(order[5], order[60]);
  static const char* descriptions[] = {"alpha resistor thin film", "alpha resistor thin film", "beta capacitor 100nF",
                                       "gamma resistor 10k", "alpha resistor thin film"};
  for (int i : order) {
    FixturePart p;
    p.lcsc = i;
    p.category_id = i % 23 == 0 ? 99 : 1 + static_cast<std::int64_t>(r.below(6));
    p.manufacturer_id = i % 19 == 0 ? std::optional<std::int64_t>(77) : std::optional<std::int64_t>(1 + i % 5);
    p.mfr = "M" + std::to_string(i % 4);
    static const std::optional<std::string> packages[] = {"0603", "0402", "0805", std::string(), std::string("-"),
                                                           std::nullopt};
    p.package = packages[i % 6 < 3 ? i % 3 : i % 6];
    p.description = descriptions[r.below(5)];
    p.stock = i % 17 == 0 ? std::nullopt : std::optional<std::int64_t>(10 * static_cast<std::int64_t>(r.below(3)));
    p.price = i % 13 == 0 ? std::nullopt : std::optional<double>(0.25 * static_cast<double>(r.below(3)));
    f.part(p);
    f.spec(i, "Tolerance", i % 2 ? "\xC2\xB1" "1%" : "\xC2\xB1" "5%");
    if (i % 3 == 0) f.spec(i, "Resistance", i % 4 ? "10k\xCE\xA9" : "22k\xCE\xA9", 1e4, 9e3, 1.1e4);
    if (i % 7 == 0) f.spec(i, "Resistance", "10k\xCE\xA9", 1e4, 1e4, 1e4);  // a second row, same value
    if (i % 11 == 0) f.exec("INSERT INTO part_specs VALUES (" + std::to_string(i) + ", 'Tolerance', NULL, NULL, NULL, NULL)");
  }
  f.exec("UPDATE parts SET unit_price = 1 WHERE lcsc IN (4, 44, 84)");
  f.exec("UPDATE parts SET unit_price = 1.0 WHERE lcsc IN (8, 48)");
  f.exec("UPDATE parts SET mfr = CAST(X'4DFF31' AS TEXT), description = CAST(X'E2' AS TEXT) WHERE lcsc = 30");
  f.exec("UPDATE parts SET manufacturer_id = 5 WHERE lcsc IN (31, 62)");
  for (int c = 1; c <= 6; ++c)
    f.facet(c, "Tolerance", "enum", std::nullopt, 10).facet(c, "Resistance", c % 2 ? "numeric" : "enum", "\xCE\xA9", 10);
  return f.finish();
}

// parts.lcsc declared "INTEGER PRIMARY KEY DESC" is no alias of the rowid: a
// unique index of its own that lets NULL in, here in two parts.
std::filesystem::path not_rowid_library(const std::filesystem::path& file, std::uint64_t seed) {
  tie_library(file, seed, false,
              "CREATE TABLE parts (lcsc INTEGER PRIMARY KEY DESC, category_id INTEGER, manufacturer_id INTEGER, "
              "mfr TEXT, package TEXT, joints INTEGER, description TEXT, datasheet TEXT, stock INTEGER, "
              "unit_price REAL, basic INTEGER, preferred INTEGER, has_cad INTEGER, has_model INTEGER, source TEXT, "
              "source_pn TEXT)");
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "UPDATE parts SET lcsc = NULL, stock = 50, category_id = 1 WHERE lcsc IN (2, 3)", nullptr, nullptr,
               nullptr);
  sqlite3_close(db);
  return file;
}

struct Library {
  std::string key;
  std::filesystem::path file;
};

std::vector<Library> make_libraries(const ovtest::TempDir& dir, std::uint64_t seed) {
  std::vector<Library> libs;
  struct Gen {
    const char* key;
    const char* variant;
    bool bare;
    std::int64_t parts;
  };
  // (A library in rollback-journal mode is refused at open, and one of
  // another schema version too: neither is a library the app searches.)
  const Gen gens[] = {{"current", "", false, 1500},         {"bare", "", true, 800},
                      {"legacy", "legacy-no-source", false, 700}, {"noranges", "no-ranges", false, 700},
                      {"nometa", "no-meta", false, 500},        {"nofacets", "no-facets", false, 500}};
  for (const auto& g : gens) {
    auto file = dir / (std::string(g.key) + ".sqlite3");
    auto err = ovgen::generate({.out = file.string(), .parts = g.parts, .seed = seed, .variant = g.variant,
                                .bare = g.bare});
    if (err) throw std::runtime_error(*err);
    libs.push_back({g.key, file});
  }
  libs.push_back({"ties", tie_library(dir / "ties.sqlite3", seed, false)});
  libs.push_back({"shuffled", tie_library(dir / "shuffled.sqlite3", seed + 1, true)});
  libs.push_back({"notrowid", not_rowid_library(dir / "notrowid.sqlite3", seed + 2)});
  return libs;
}

std::vector<std::pair<std::string, std::filesystem::path>> paths_of(const std::vector<Library>& libs) {
  std::vector<std::pair<std::string, std::filesystem::path>> out;
  for (const auto& l : libs) out.emplace_back(l.key, l.file);
  return out;
}

// ---- the runs ----------------------------------------------------------------------

TEST(AccelFuzz, RandomCallsAnswerTodaysBytes) {
  const std::uint64_t seed = env_number("OV_FUZZ_SEED", 20261216);
  const auto per_library = static_cast<int>(env_number("OV_FUZZ_CALLS", 120));
  // Bounded in time as well as in count (sanitizer builds run slower).
  const auto budget = std::chrono::seconds(env_number("OV_FUZZ_SECONDS", 30));
  const auto start = Clock::now();
  Tally run{seed};
  Rng r(seed);
  ovtest::TempDir dir;
  const auto libs = make_libraries(dir, seed);
  std::map<std::string, Vocabulary> vocab;
  for (const auto& l : libs) vocab[l.key] = read_vocabulary(l.file);

  // While the background loads run: the answers must not depend on how far
  // they have come.
  {
    auto core = ovtest::core_with(paths_of(libs));
    for (int i = 0; i < 30; ++i) {
      const auto& l = r.pick(libs);
      compare(*core, random_call(r, vocab[l.key], {l.key}), run, "loading " + l.key, i % 2 == 0);
    }
  }

  auto core = ovtest::core_with(paths_of(libs));
  wait_ready(*core);
  Taken before;
  std::vector<std::string> keys;
  for (const auto& l : libs) keys.push_back(l.key);
  bool out_of_time = false;
  for (int i = 0; i < per_library && !out_of_time; ++i)
    for (const auto& l : libs) {
      compare(*core, random_call(r, vocab[l.key], {l.key}), run, l.key);
      if (Clock::now() - start > budget) out_of_time = true;
    }
  // No library named: every open library answers in turn (the facets: the
  // first with rows), and a key that names none.
  for (int i = 0; i < per_library / 6 && !out_of_time; ++i) {
    const auto& l = r.pick(libs);
    compare(*core, random_call(r, vocab[l.key], {}), run, "all, words of " + l.key);
    compare(*core, random_call(r, vocab[l.key], {"nosuch"}), run, "nosuch");
    if (Clock::now() - start > budget) out_of_time = true;
  }
  Taken after;
  EXPECT_EQ(run.differ, 0) << "OV_FUZZ_SEED=" << seed << ": " << run.differ << " of " << run.calls
                           << " calls differ";
  // The calls of the default seed reach every faster form (a run that never
  // took them would prove nothing); other seeds may miss the rarest.
  if (!out_of_time && !std::getenv("OV_FUZZ_SEED")) {
    for (Form f : {Form::RowidJoin, Form::SpecMember, Form::SpecDriven, Form::PriceWalk, Form::KeptList,
                   Form::OwnRank, Form::Partitioned, Form::PartitionedValues, Form::RankWalk, Form::StockedValues,
                   Form::StockWalk}) {
      EXPECT_GT(after.since(before, f), 0) << "form " << static_cast<int>(f) << " never taken, OV_FUZZ_SEED=" << seed;
    }
    // The partitioned ranked statement answers where the rank walk gives way;
    // on libraries this small the walk nearly always fills its page.
    EXPECT_GT(after.since(before, Form::RankWalk) + after.since(before, Form::PartitionedRank), 0);
  }
  EXPECT_GT(run.with_rows, run.calls / 4);
  std::printf("accel fuzz: seed %llu, %d calls (%d with rows) in %.1f s%s\n", static_cast<unsigned long long>(seed),
              run.calls, run.with_rows,
              std::chrono::duration<double>(Clock::now() - start).count(), out_of_time ? " (time budget reached)" : "");
}

// A library removed and one put in its place under the same key (a new
// download): the lists kept for the old file are not answered for the new.
TEST(AccelFuzz, KeptListsFollowTheLibraryUnderTheirKey) {
  const std::uint64_t seed = env_number("OV_FUZZ_SEED", 20261216);
  ovtest::TempDir dir;
  auto a = dir / "a.sqlite3", b = dir / "b.sqlite3";
  ASSERT_FALSE(ovgen::generate({.out = a.string(), .parts = 600, .seed = seed}));
  ASSERT_FALSE(ovgen::generate({.out = b.string(), .parts = 900, .seed = seed + 1}));
  auto core = ovtest::core_with({{"k", a}});
  wait_ready(*core);
  Tally run{seed};
  const std::vector<Call> lists = {{"get_categories", json::object()},
                                   {"get_manufacturers", json::object()},
                                   {"get_packages", json::object()},
                                   {"get_packages", {{"query", "  "}}},
                                   {"get_spec_value_facets", {{"key", "Tolerance"}}}};
  for (const auto& c : lists) compare(*core, c, run, "first file");
  auto first = ovtest::call(*core, "get_manufacturers", json::object());
  {
    std::lock_guard lock(core->state.libraries.mutex);
    auto opened = ov::open_parts_db(b.string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    ov::insert_library(core->state.libraries.value, "k", opened.take());
  }
  wait_ready(*core);
  for (const auto& c : lists) compare(*core, c, run, "second file");
  EXPECT_NE(ovtest::call(*core, "get_manufacturers", json::object()).raw, first.raw);
  {
    std::lock_guard lock(core->state.libraries.mutex);
    core->state.libraries.value.erase("k");
  }
  for (const auto& c : lists) EXPECT_EQ(ovtest::call(*core, c.command, c.args).raw, "[]") << c.command;
  EXPECT_EQ(run.differ, 0);
}

// ---- minimal cases of the differences found -----------------------------------------

std::vector<Call> table(const std::vector<std::pair<std::string, json>>& calls) {
  std::vector<Call> out;
  for (const auto& [command, args] : calls) out.push_back({command, args});
  return out;
}

// A search sorted by price with a parameter filter on bounds (no values): the
// filter holds, whichever way the page of the price order is found.
TEST(AccelFuzzCases, PriceOrderKeepsBoundsFilters) {
  ovtest::TempDir dir;
  auto core = ovtest::core_with({{"k", tie_library(dir / "k.sqlite3", 5, false)}});
  wait_ready(*core);
  Tally run{0};
  const json above = json::array({{{"key", "Resistance"}, {"min", 1.05e4}}});
  const json below = json::array({{{"key", "Resistance"}, {"max", 9.5e3}}, {{"key", "  "}, {"values", {"x"}}}});
  for (const char* sort : {"price_asc", "price_desc"})
    for (const json& filters : {above, below})
      for (const char* q : {"resistor", "alpha"})
        compare(*core, {"search_parts", {{"query", q}, {"sort", sort}, {"specFilters", filters}, {"limit", 100}}}, run,
                "price");
  EXPECT_EQ(run.differ, 0);
}

// Part numbers that are not the rowid (here NULL in two parts): the faster
// forms that rely on a unique, never NULL part number do not apply.
TEST(AccelFuzzCases, PartNumbersThatAreNotTheRowidKeepTodaysStatements) {
  ovtest::TempDir dir;
  auto core = ovtest::core_with({{"k", not_rowid_library(dir / "k.sqlite3", 5)}});
  wait_ready(*core);
  Tally run{0};
  const json tolerance = json::array({{{"key", "Tolerance"}, {"values", {"\xC2\xB1" "1%"}}}});
  for (const auto& c : table({{"get_categories", json::object()},
                              {"get_manufacturers", json::object()},
                              {"get_packages", json::object()},
                              {"get_spec_value_facets", {{"key", "Tolerance"}}},
                              {"get_categories", {{"specFilters", tolerance}}},
                              {"search_parts", {{"query", ""}, {"category", "Resistors"}, {"sort", "lcsc_asc"}}},
                              {"search_parts", {{"query", ""}, {"specFilters", tolerance}, {"sort", "price_asc"}}}}))
    compare(*core, c, run, "not rowid");
  EXPECT_EQ(run.differ, 0);
}

// An offset so large that offset + limit does not fit a 64-bit integer.
TEST(AccelFuzzCases, OffsetsNearTheLargestIntegerAnswerNoRows) {
  ovtest::TempDir dir;
  auto core = ovtest::core_with({{"k", tie_library(dir / "k.sqlite3", 5, false)}});
  wait_ready(*core);
  Tally run{0};
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  for (std::int64_t offset : {max, max - 10, max - 499})
    for (const char* sort : {"", "price_asc"}) {
      json a = {{"query", "alpha"}, {"offset", offset}, {"limit", 500}};
      if (*sort) a["sort"] = sort;
      compare(*core, {"search_parts", a}, run, "offset");
      EXPECT_EQ(ovtest::call(*core, "search_parts", a).raw, "[]");
    }
  EXPECT_EQ(run.differ, 0);
}

}  // namespace
