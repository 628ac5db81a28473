// Catalog benchmark: times every catalog command through the real dispatcher
// on a generated library (a million parts by default, generated once and kept
// in bench/cache/) and the same statements run bare through the SQLite API.
//
//   ov_bench [--library FILE] [--parts N] [--seed S] [--runs N] [--only SUBSTRING]
//
// The bare floor runs each statement the command ran (captured from the
// connection, with its values written in) and steps through its rows.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "db/db.hpp"
#include "gencatalog.hpp"
#include "logging/log.hpp"
#include "state/core.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ov::json;

struct Case {
  std::string label;
  std::string command;
  json args;
  double goal_ms;
};

struct Answer {
  bool ok = false;
  std::string text;
};

// One invocation through the dispatcher, timed from the call to the answer.
double timed_call(ov::Core& core, const Case& c, Answer* out = nullptr) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Answer answer;
  auto t0 = Clock::now();
  ov::handle_command(core, {c.command, c.args, [&](ov::Result<std::string> a) {
                              std::lock_guard lock(mu);
                              answer = {a.ok(), a ? a.value() : a.error()};
                              done = true;
                              cv.notify_all();
                            }});
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (out) *out = std::move(answer);
  return ms;
}

std::vector<std::string>* g_capture = nullptr;
int trace_cb(unsigned, void*, void* p, void*) {
  if (g_capture) {
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(p));
    if (sql) g_capture->push_back(sql);
    sqlite3_free(sql);
  }
  return 0;
}

// The statements bare: prepare, step every row, finalise.
double timed_bare(sqlite3* db, const std::vector<std::string>& stmts) {
  auto t0 = Clock::now();
  for (const auto& sql : stmts) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) continue;
    while (sqlite3_step(st) == SQLITE_ROW) {
    }
    sqlite3_finalize(st);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

std::string first_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    if (t) out = reinterpret_cast<const char*>(t);
  }
  sqlite3_finalize(st);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string library;
  long long parts = 1000000, seed = 1;
  int runs = 15;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--library") library = argv[i + 1];
    else if (a == "--parts") parts = std::atoll(argv[i + 1]);
    else if (a == "--seed") seed = std::atoll(argv[i + 1]);
    else if (a == "--runs") runs = std::max(3, std::atoi(argv[i + 1]));
    else if (a == "--only") only = argv[i + 1];
  }
  if (library.empty())
    library = "bench/cache/catalog-" + std::to_string(parts) + "-s" + std::to_string(seed) + "-r" +
              std::to_string(ovgen::kLayoutRevision) + ".sqlite3";

  setenv("OV_LOG", "error", 1);
  ov::logging::init();

  if (!std::filesystem::exists(library)) {
    std::filesystem::create_directories(std::filesystem::path(library).parent_path());
    std::fprintf(stderr, "generating %lld parts into %s (once; kept for later runs)\n", parts, library.c_str());
    ovgen::Options o;
    o.out = library;
    o.parts = parts;
    o.seed = static_cast<std::uint64_t>(seed);
    o.quiet = false;
    if (auto err = ovgen::generate(o)) {
      std::fprintf(stderr, "generation failed: %s\n", err->c_str());
      return 1;
    }
  }

  // The floor runs on a connection of its own, opened the same way.
  auto floor_db = ov::open_parts_db(library);
  auto opened = ov::open_parts_db(library);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  ov::Core core;
  sqlite3* conn = opened.value().connection();
  core.state.libraries.value.emplace("bench", opened.take());
  sqlite3* bare = floor_db.value().connection();
  // OV_BENCH_SAME_CONNECTION=1 runs the floor on the dispatcher's own connection
  // (from this thread, between commands), to tell connection state from thread.
  if (std::getenv("OV_BENCH_SAME_CONNECTION")) bare = conn;

  // Query values taken from the library itself.
  std::string lcsc = first_text(bare, "SELECT lcsc FROM parts WHERE stock > 0 ORDER BY lcsc LIMIT 1 OFFSET 250000");
  if (lcsc.empty()) lcsc = first_text(bare, "SELECT lcsc FROM parts WHERE stock > 0 LIMIT 1");
  std::string mpn = first_text(bare, "SELECT mfr FROM parts WHERE stock > 0 ORDER BY lcsc LIMIT 1 OFFSET 123456");
  std::string mpn_prefix = mpn.substr(0, std::min<size_t>(6, mpn.size()));
  std::string maker = first_text(bare,
                                 "SELECT m.name FROM parts p JOIN manufacturers m ON m.id = p.manufacturer_id "
                                 "GROUP BY m.name ORDER BY COUNT(*) DESC LIMIT 1 OFFSET 3");

  const double fast = 50, worst = 250;
  std::vector<Case> cases = {
      {"search part number C" + lcsc, "search_parts", {{"query", "C" + lcsc}}, fast},
      {"search \"10k 0603\"", "search_parts", {{"query", "10k 0603"}}, fast},
      {"search \"resistor\"", "search_parts", {{"query", "resistor"}}, fast},
      {"search \"100nF 0402 X7R\"", "search_parts", {{"query", "100nF 0402 X7R"}}, fast},
      {"search mpn prefix \"" + mpn_prefix + "\"", "search_parts", {{"query", mpn_prefix}}, fast},
      {"search \"resistor\" sort price_asc", "search_parts", {{"query", "resistor"}, {"sort", "price_asc"}}, fast},
      {"search \"SOT-23\" (LIKE fallback)", "search_parts", {{"query", "SOT-23"}}, worst},
      {"search \"0.1uF\" (LIKE fallback)", "search_parts", {{"query", "0.1uF"}}, worst},
      {"search \"4.7uF/25V\" (LIKE, no match)", "search_parts", {{"query", "4.7uF/25V"}}, worst},
      {"search short prefix \"r\"", "search_parts", {{"query", "r"}}, worst},
      {"search short prefix \"10\"", "search_parts", {{"query", "10"}}, worst},
      {"filters: MLCC subcategory + 0603", "search_parts",
       {{"query", ""}, {"category", "Capacitors"}, {"subcategory", "Multilayer Ceramic Capacitors MLCC - SMD/SMT"}, {"package", "0603"}},
       fast},
      {"filters: manufacturer", "search_parts", {{"query", ""}, {"manufacturer", maker}}, fast},
      {"filters: category, minStock 1000, offset 200", "search_parts",
       {{"query", ""}, {"category", "Diodes"}, {"minStock", 1000}, {"offset", 200}}, fast},
      {"spec filter: Resistance 10kΩ in Resistors", "search_parts",
       {{"query", ""}, {"category", "Resistors"}, {"specFilters", json::array({{{"key", "Resistance"}, {"values", {"10kΩ"}}}})}},
       fast},
      {"spec filter: LDO output 3.0..3.6 V", "search_parts",
       {{"query", ""}, {"subcategory", "Linear Voltage Regulators (LDO)"},
        {"specFilters", json::array({{{"key", "Output Voltage"}, {"min", 3.0}, {"max", 3.6}}})}},
       fast},
      {"spec filter + text: \"0603\" Tolerance ±1%", "search_parts",
       {{"query", "0603"}, {"specFilters", json::array({{{"key", "Tolerance"}, {"values", {"±1%"}}}})}}, fast},
      {"get_part", "get_part", {{"lcsc", std::stoll(lcsc)}}, fast},
      {"categories, no query", "get_categories", json::object(), worst},
      {"categories, \"10k\"", "get_categories", {{"query", "10k"}}, worst},
      {"categories, \"resistor\"", "get_categories", {{"query", "resistor"}}, worst},
      {"manufacturers, no query", "get_manufacturers", json::object(), worst},
      {"manufacturers, category Capacitors", "get_manufacturers", {{"category", "Capacitors"}}, worst},
      {"manufacturers, \"capacitor\"", "get_manufacturers", {{"query", "capacitor"}}, worst},
      {"packages, no query", "get_packages", json::object(), worst},
      {"packages, \"resistor\"", "get_packages", {{"query", "resistor"}}, worst},
      {"packages, category Resistors", "get_packages", {{"category", "Resistors"}}, worst},
      {"category facets Resistors", "get_category_facets", {{"category", "Resistors"}}, worst},
      {"value facets Resistance in Resistors", "get_spec_value_facets", {{"key", "Resistance"}, {"category", "Resistors"}}, worst},
      {"value facets Capacitance, \"0603\"", "get_spec_value_facets", {{"key", "Capacitance"}, {"query", "0603"}}, worst},
      {"value facets Tolerance, no filter", "get_spec_value_facets", {{"key", "Tolerance"}}, worst},
      {"value facets Type in MOSFETs", "get_spec_value_facets", {{"key", "Type"}, {"subcategory", "MOSFETs"}}, worst},
  };

  std::printf("library %s (%.0f MB), %d runs per query\n\n", library.c_str(),
              static_cast<double>(std::filesystem::file_size(library)) / 1048576.0, runs);
  std::printf("%-44s %5s %9s %9s %9s %9s %6s %5s\n", "query", "rows", "median", "p95", "bare med", "bare p95", "ratio",
              "goal");
  int missed = 0;
  for (const auto& c : cases) {
    if (!only.empty() && c.label.find(only) == std::string::npos) continue;
    // Capture the statements the command runs, warm both paths.
    std::vector<std::string> stmts;
    g_capture = &stmts;
    sqlite3_trace_v2(conn, SQLITE_TRACE_STMT, trace_cb, nullptr);
    Answer a;
    timed_call(core, c, &a);
    sqlite3_trace_v2(conn, 0, nullptr, nullptr);
    g_capture = nullptr;
    size_t rows = 0;
    if (a.ok) {
      auto v = json::parse(a.text);
      rows = v.is_array() ? v.size() : (v.is_null() ? 0 : 1);
    }
    timed_bare(bare, stmts);
    std::vector<double> t, b;
    for (int r = 0; r < runs; ++r) {
      t.push_back(timed_call(core, c));
      b.push_back(timed_bare(bare, stmts));
    }
    double med = percentile(t, 0.5), p95 = percentile(t, 0.95);
    double bmed = percentile(b, 0.5), bp95 = percentile(b, 0.95);
    bool ok = p95 <= c.goal_ms;
    missed += !ok;
    std::printf("%-44s %5zu %8.2fms %8.2fms %8.2fms %8.2fms %5.2fx %4.0f%s%s\n", c.label.c_str(), rows, med, p95, bmed, bp95,
                bmed > 0 ? med / bmed : 0.0, c.goal_ms, ok ? "" : " MISSED", a.ok ? "" : "  (error answer)");
    std::fflush(stdout);
  }
  std::printf("\n%d of the goals missed\n", missed);
  return 0;
}
