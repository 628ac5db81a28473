// The background load of a library's faster forms under ThreadSanitizer: the
// library is opened, ranked on its own connection while the token counts,
// price and stock orders and partitions are still loading, searched on all partitions
// at once, and closed at every stage of the load (the interrupt path). Any
// data race is reported by the sanitizer, which then fails the run.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/accel.hpp"
#include "gencatalog.hpp"

namespace {

std::int64_t ranked_count(sqlite3* db, const char* extra, std::int64_t lo, std::int64_t hi) {
  std::string sql = std::string("SELECT count(*), sum(rank) FROM parts_fts WHERE parts_fts MATCH 'resistor*'") + extra +
                    " AND rowid BETWEEN ?1 AND ?2";
  sqlite3_stmt* st = nullptr;
  std::int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, lo);
    sqlite3_bind_int64(st, 2, hi);
    if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const std::string path = dir + "/loader_race.sqlite3";
  std::filesystem::remove(path);
  if (auto err = ovgen::generate({.out = path, .parts = 20000, .seed = 5})) {
    std::fprintf(stderr, "generation failed: %s\n", err->c_str());
    return 1;
  }
  int failures = 0;
  // The stock order of an order large enough for its buffers to be written
  // on threads of their own first, against a comparison sort.
  {
    std::vector<ov::accel::PriceEntry> entries;
    for (std::uint32_t i = 0; i < 70001; ++i) entries.push_back({(i * 37) % 70001, static_cast<std::int32_t>(i % 9) - 3});
    auto want = entries;
    std::stable_sort(want.begin(), want.end(), [](const auto& x, const auto& y) {
      return x.stock != y.stock ? x.stock > y.stock : x.lcsc < y.lcsc;
    });
    const auto got = ov::accel::by_stock(entries);
    if (!std::equal(got.begin(), got.end(), want.begin(), want.end(),
                    [](const auto& x, const auto& y) { return x.lcsc == y.lcsc && x.stock == y.stock; }))
      ++failures;
  }
  for (int round = 0; round < 24; ++round) {
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
    auto accel = std::make_unique<ov::accel::LibraryAccel>(path, ov::accel::read_layout(conn), conn);
    const std::int64_t built_in = ranked_count(conn, "", 0, 1 << 30);
    if (round % 4 == 0) {
      accel.reset();  // closed while loading
      sqlite3_close(conn);
      continue;
    }
    // While the load runs: the own rank reads the token counts as they appear.
    for (int i = 0; i < 3; ++i) {
      if (ranked_count(conn, " AND rank MATCH 'ov_bm25()'", 0, 1 << 30) != built_in) ++failures;
      (void)accel->rowid_is_lcsc();
      // An order once published is read whole (made before it was).
      if (auto order = accel->price())
        if (order->stock.size() != order->asc.size() || (!order->stock.empty() && order->stock.front().stock < 0))
          ++failures;
      (void)accel->partitions();
    }
    accel->wait_ready();
    std::int64_t parts_total = 0;
    std::vector<std::int64_t> counts(accel->partitions(), 0);
    accel->each_partition([&](std::size_t i, sqlite3* c, ov::accel::LibraryAccel::Range r) {
      counts[i] = ranked_count(c, " AND rank MATCH 'ov_bm25()'", r.lo, r.hi);
    });
    for (auto n : counts) parts_total += n;
    if (accel->partitions() == 0 || parts_total != built_in) ++failures;
    (void)accel->held_bytes();
    accel.reset();
    sqlite3_close(conn);
  }
  std::filesystem::remove(path);
  std::printf("%s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
