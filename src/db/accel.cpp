#include "db/accel.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "db/kept_load.hpp"
#include "lib/fsutil.hpp"
#include "lib/threads.hpp"
#include "logging/log.hpp"

namespace ov::accel {

namespace {

// SQLite's memory statistics take one process-wide lock on every allocation,
// on which statements run in parallel then wait; nothing in this program
// reads them. It must be set before SQLite initialises, hence at load time.
[[maybe_unused]] const int g_memstatus_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

std::atomic<bool> g_enabled{true};
std::atomic<std::int64_t> g_taken[static_cast<int>(Form::kCount)];

std::string upper(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Every row of a one-column text statement with one text value bound.
std::vector<std::string> texts(sqlite3* db, const char* sql, const char* value) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return out;
  sqlite3_bind_text(st, 1, value, -1, SQLITE_STATIC);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
  }
  sqlite3_finalize(st);
  return out;
}

// The table is a plain table (not a view) and column is its one primary key
// column, declared INTEGER and the rowid itself: a unique, never NULL key.
// A key with an index of its own is not the rowid ("INTEGER PRIMARY KEY DESC",
// a table WITHOUT ROWID): the first lets NULL in, and neither is the order a
// scan of the table meets its rows in.
bool integer_key(sqlite3* db, const char* table, const char* column) {
  auto kinds = texts(db, "SELECT type FROM sqlite_schema WHERE lower(name) = lower(?1) AND type IN ('table', 'view')",
                     table);
  if (kinds.size() != 1 || kinds[0] != "table") return false;
  auto keys = texts(db, "SELECT lower(name) || ' ' || upper(type) FROM pragma_table_info(?1) WHERE pk > 0", table);
  auto key_index = texts(db, "SELECT name FROM pragma_index_list(?1) WHERE origin = 'pk'", table);
  return keys.size() == 1 && keys[0] == std::string(column) + " INTEGER" && key_index.empty();
}

}  // namespace

namespace {
std::atomic<int> g_version_override{0};
}  // namespace

int sqlite_version_number() {
  if (int v = g_version_override.load()) return v;
#ifdef OV_TEST_BUILD
  if (const char* env = std::getenv("OV_TEST_SQLITE_VERSION"); env && *env) {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (end && !*end && v > 0 && v < 100000000) return static_cast<int>(v);
  }
#endif
  return sqlite3_libversion_number();
}

void set_sqlite_version_number(std::optional<int> number) { g_version_override.store(number.value_or(0)); }

void set_enabled(bool on) { g_enabled.store(on); }
bool enabled() { return g_enabled.load(); }
void count_taken(Form form) { g_taken[static_cast<int>(form)].fetch_add(1, std::memory_order_relaxed); }
std::int64_t taken(Form form) { return g_taken[static_cast<int>(form)].load(); }

Layout read_layout(sqlite3* db) {
  Layout l;
  auto specs_kind = texts(
      db, "SELECT type FROM sqlite_schema WHERE lower(name) = lower(?1) AND type IN ('table', 'view')", "part_specs");
  auto specs_lcsc = texts(db, "SELECT type FROM pragma_table_info(?1) WHERE lower(name) = 'lcsc'", "part_specs");
  l.keys = integer_key(db, "parts", "lcsc") && integer_key(db, "categories", "id") &&
           integer_key(db, "manufacturers", "id") && specs_kind.size() == 1 && specs_kind[0] == "table" &&
           specs_lcsc.size() == 1 && upper(specs_lcsc[0]).find("INT") != std::string::npos;
  auto fts = texts(db, "SELECT lower(sql) FROM sqlite_schema WHERE lower(name) = lower(?1) AND type = 'table'",
                   "parts_fts");
  l.fts5 = fts.size() == 1 && fts[0].find("virtual table") != std::string::npos &&
           fts[0].find("using fts5") != std::string::npos;
  l.binary_groups = true;
  const char* grouped[][2] = {{"categories", "category"}, {"categories", "subcategory"}, {"manufacturers", "name"},
                              {"parts", "package"},        {"part_specs", "value_text"}};
  for (const auto& [table, column] : grouped) {
    const char* coll = nullptr;
    if (sqlite3_table_column_metadata(db, "main", table, column, nullptr, &coll, nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        !coll || upper(coll) != "BINARY")
      l.binary_groups = false;
    auto other = texts(db,
                       "SELECT 1 FROM pragma_index_list(?1) il, pragma_index_xinfo(il.name) ix "
                       "WHERE ix.key = 1 AND upper(ix.coll) != 'BINARY'",
                       table);
    if (!other.empty()) l.binary_groups = false;
  }
  l.specs_by_key = !texts(db,
                          "SELECT 1 FROM pragma_index_list(?1) il, pragma_index_info(il.name) ii "
                          "WHERE ii.seqno = 0 AND lower(ii.name) = 'key'",
                          "part_specs")
                        .empty();
  return l;
}

LibraryAccel::LibraryAccel(std::string path, Layout layout, sqlite3* connection)
    : path_(std::move(path)), layout_(layout) {
  has_rank_ = register_rank(connection);
  register_keep(connection);
  if (auto id = identify(path_)) {
    identity_ = std::make_unique<FileIdentity>(*id);
    std::error_code ec;
    kept_pending_ = std::filesystem::is_regular_file(kept_load_path(path_), ec);
  }
  try {
    thread_ = start_thread([this] { load(); });
  } catch (const std::system_error&) {
    // No thread for the load: nothing is loaded, and the library answers by
    // today's statements.
    std::lock_guard lock(mu_);
    kept_pending_ = false;
    ready_ = true;
  }
}

LibraryAccel::~LibraryAccel() {
  stop_.store(true);
  {
    std::lock_guard lock(mu_);
    for (sqlite3* c : loaders_) sqlite3_interrupt(c);
  }
  if (thread_.joinable()) thread_.join();
  for (sqlite3* c : part_conns_) sqlite3_close_v2(c);
}

void LibraryAccel::each_partition(const std::function<void(std::size_t, sqlite3*, Range)>& task) const {
  const std::size_t n = partitions();
  if (n == 0) return;
  auto run = [&](std::size_t i) {
    try {
      task(i, part_conns_[i], ranges_[i]);
    } catch (...) {
      // The task's own answer stays unset: the caller then answers by today's statement.
    }
  };
  // A partition that gets no thread (the thread limit reached) runs here.
  std::deque<Beside> others;
  for (std::size_t i = 1; i < n; ++i) others.emplace_back([&run, i] { run(i); });
  run(0);
}

std::shared_ptr<const PriceOrder> LibraryAccel::price() const {
  std::lock_guard lock(mu_);
  return price_;
}

void LibraryAccel::wait_ready() const {
  std::unique_lock lock(mu_);
  ready_cv_.wait(lock, [&] { return ready_; });
}

std::size_t LibraryAccel::held_bytes() const {
  std::lock_guard lock(mu_);
  std::size_t n = list_bytes_;
  if (price_)
    n += (price_->asc.capacity() + price_->desc.capacity() + price_->stock.capacity()) * sizeof(PriceEntry) +
         price_->in_stock.capacity() * 8;
  for (const auto& [expression, stats] : stats_) n += expression.size() + sizeof(RankStats) + stats->idf.size() * 8;
  for (const auto& [key, count] : counts_) n += key.size() + sizeof(count);
  if (docsizes_) n += docsizes_->tokens.capacity() * 2 + docsizes_->present.capacity() * 8;
  if (partitions_ready_.load())
    for (sqlite3* c : part_conns_) {
      int cur = 0, high = 0;
      if (sqlite3_db_status(c, SQLITE_DBSTATUS_CACHE_USED, &cur, &high, 0) == SQLITE_OK)
        n += static_cast<std::size_t>(cur);
    }
  return n;
}

namespace {

// A row's part number and stock (its first two columns), when both are
// integers that fit a kept entry.
bool entry_numbers(sqlite3_stmt* st, std::uint32_t& lcsc, std::int32_t& stock) {
  if (sqlite3_column_type(st, 0) != SQLITE_INTEGER || sqlite3_column_type(st, 1) != SQLITE_INTEGER) return false;
  std::int64_t l = sqlite3_column_int64(st, 0), s = sqlite3_column_int64(st, 1);
  if (l < 0 || l > std::numeric_limits<std::uint32_t>::max() || s < std::numeric_limits<std::int32_t>::min() ||
      s > std::numeric_limits<std::int32_t>::max())
    return false;
  lcsc = static_cast<std::uint32_t>(l);
  stock = static_cast<std::int32_t>(s);
  return true;
}

// One price order by the statement's ORDER BY; false when a value does not
// fit an entry (the order is then not used at all).
bool read_order(sqlite3* db, const char* order, std::vector<PriceEntry>& out, std::uint32_t& max_lcsc,
                const std::atomic<bool>& stop) {
  std::string sql = std::string(
                        "SELECT p.lcsc, p.stock FROM parts p JOIN categories c ON p.category_id = c.id "
                        "WHERE p.stock IS NOT NULL ORDER BY ") +
                    order;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
  bool ok = true;
  int rc;
  while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::uint32_t lcsc;
    std::int32_t stock;
    if (!entry_numbers(st, lcsc, stock)) {
      ok = false;
      break;
    }
    out.push_back({lcsc, stock});
    max_lcsc = std::max(max_lcsc, lcsc);
    if (stop.load()) ok = false;
  }
  if (ok && rc != SQLITE_DONE) ok = false;
  sqlite3_finalize(st);
  return ok;
}

// Both price orders from one read of the parts in table order, sorted here:
// only where every price is NULL, a real or an integer that a real holds
// exactly (the order of SQLite's comparisons is then that of the reals);
// false otherwise, or when a value does not fit an entry.
bool read_prices(sqlite3* db, PriceOrder& order, const std::atomic<bool>& stop) {
  struct Priced {
    double price;
    bool none;
    std::uint32_t lcsc;
    std::int32_t stock;
  };
  std::vector<Priced> all;
  // The join on categories done here: every category id a part holds is an
  // integer or NULL (no other value could equal a key after conversion).
  std::vector<std::int64_t> categories;
  {
    sqlite3_stmt* ids = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id FROM categories", -1, &ids, nullptr) != SQLITE_OK) return false;
    int step;
    while ((step = sqlite3_step(ids)) == SQLITE_ROW) categories.push_back(sqlite3_column_int64(ids, 0));
    sqlite3_finalize(ids);
    if (step != SQLITE_DONE) return false;
    std::sort(categories.begin(), categories.end());
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT lcsc, stock, unit_price, category_id FROM parts", -1, &st, nullptr) != SQLITE_OK)
    return false;
  constexpr double kExact = 9007199254740992.0;  // 2^53
  bool ok = true;
  int rc;
  while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    const int category_type = sqlite3_column_type(st, 3);
    if (category_type != SQLITE_INTEGER && category_type != SQLITE_NULL) {
      ok = false;
      break;
    }
    if (sqlite3_column_type(st, 1) == SQLITE_NULL || category_type == SQLITE_NULL ||
        !std::binary_search(categories.begin(), categories.end(), sqlite3_column_int64(st, 3)))
      continue;
    std::uint32_t lcsc;
    std::int32_t stock;
    if (!entry_numbers(st, lcsc, stock)) {
      ok = false;
      break;
    }
    Priced e{0.0, false, lcsc, stock};
    switch (sqlite3_column_type(st, 2)) {
      case SQLITE_NULL: e.none = true; break;
      case SQLITE_FLOAT: e.price = sqlite3_column_double(st, 2); break;
      case SQLITE_INTEGER: {
        std::int64_t v = sqlite3_column_int64(st, 2);
        if (v > static_cast<std::int64_t>(kExact) || v < -static_cast<std::int64_t>(kExact)) ok = false;
        e.price = static_cast<double>(v);
        break;
      }
      default: ok = false;
    }
    if (std::isnan(e.price)) ok = false;
    all.push_back(e);
    order.max_lcsc = std::max(order.max_lcsc, e.lcsc);
    if (stop.load()) ok = false;
  }
  if (ok && rc != SQLITE_DONE) ok = false;
  sqlite3_finalize(st);
  if (!ok) return false;
  // "p.unit_price IS NULL, p.unit_price ASC, p.lcsc"
  std::sort(all.begin(), all.end(), [](const Priced& x, const Priced& y) {
    if (x.none != y.none) return y.none;
    if (!x.none && x.price != y.price) return x.price < y.price;
    return x.lcsc < y.lcsc;
  });
  order.asc.reserve(all.size());
  for (const auto& e : all) order.asc.push_back({e.lcsc, e.stock});
  // "p.unit_price DESC, p.lcsc": NULL is the smallest value, so it comes last.
  std::sort(all.begin(), all.end(), [](const Priced& x, const Priced& y) {
    if (x.none != y.none) return x.none < y.none;
    if (!x.none && x.price != y.price) return x.price > y.price;
    return x.lcsc < y.lcsc;
  });
  order.desc.reserve(all.size());
  for (const auto& e : all) order.desc.push_back({e.lcsc, e.stock});
  return !stop.load();
}

// The full-text table keeps its rows in its own content table, whose id is
// the rowid and whose first column c0 is the column lcsc: a scan of that table
// reads the same pairs as a scan of the full-text table, without the virtual
// table between. False for external or no content (any option naming
// content), or another first column.
bool content_table_of_lcsc(sqlite3* db) {
  auto fts = texts(db, "SELECT lower(sql) FROM sqlite_schema WHERE lower(name) = lower(?1) AND type = 'table'",
                   "parts_fts");
  if (fts.size() != 1 || fts[0].find("content") != std::string::npos) return false;
  auto first = texts(db, "SELECT lower(name) FROM pragma_table_info(?1) WHERE cid = 0", "parts_fts");
  if (first.size() != 1 || first[0] != "lcsc") return false;
  auto kinds = texts(db, "SELECT type FROM sqlite_schema WHERE name = ?1", "parts_fts_content");
  if (kinds.size() != 1 || kinds[0] != "table") return false;
  auto columns = texts(db, "SELECT name || ' ' || pk FROM pragma_table_info(?1) WHERE cid < 2 ORDER BY cid",
                       "parts_fts_content");
  return columns.size() == 2 && columns[0] == "id 1" && columns[1] == "c0 0";
}

}  // namespace

// ---- the ranking function ------------------------------------------------

struct RankAccess {
  static const DocSizes* docs(const LibraryAccel* a) { return a->docsize_.load(std::memory_order_acquire); }
};

namespace {

struct Bm25Data {
  int phrases = 0;
  double avgdl = 0;
  std::vector<double> idf, freq;
};

// The statistics this thread's ranking takes as given, and where it hands
// the ones it works out (see UseRankStats and LibraryAccel::rank_stats).
thread_local const RankStats* t_use_stats = nullptr;
thread_local RankStats* t_capture_stats = nullptr;

int count_rows(const Fts5ExtensionApi*, Fts5Context*, void* user) {
  ++*static_cast<sqlite3_int64*>(user);
  return SQLITE_OK;
}

int bm25_data(const Fts5ExtensionApi* api, Fts5Context* fts, Bm25Data** out) {
  if (auto* d = static_cast<Bm25Data*>(api->xGetAuxdata(fts, 0))) {
    *out = d;
    return SQLITE_OK;
  }
  auto d = std::make_unique<Bm25Data>();
  d->phrases = api->xPhraseCount(fts);
  d->idf.assign(static_cast<size_t>(d->phrases), 0.0);
  d->freq.assign(static_cast<size_t>(d->phrases), 0.0);
  int rc = SQLITE_OK;
  if (const RankStats* given = t_use_stats; given && given->phrases == d->phrases &&
                                            given->idf.size() == static_cast<size_t>(d->phrases)) {
    d->avgdl = given->avgdl;
    d->idf = given->idf;
    Bm25Data* kept = d.release();  // SQLite owns it from here, and frees it itself if it cannot keep it
    rc = api->xSetAuxdata(fts, kept, [](void* p) { delete static_cast<Bm25Data*>(p); });
    if (rc != SQLITE_OK) return rc;
    *out = kept;
    return SQLITE_OK;
  }
  sqlite3_int64 rows = 0, tokens = 0;
  rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc == SQLITE_OK) d->avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  for (int i = 0; rc == SQLITE_OK && i < d->phrases; ++i) {
    sqlite3_int64 hits = 0;
    rc = api->xQueryPhrase(fts, i, &hits, count_rows);
    if (rc == SQLITE_OK) {
      double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
      if (idf <= 0.0) idf = 1e-6;
      d->idf[static_cast<size_t>(i)] = idf;
    }
  }
  if (rc != SQLITE_OK) return rc;
  if (t_capture_stats) *t_capture_stats = {d->phrases, d->avgdl, d->idf};
  Bm25Data* kept = d.release();  // SQLite owns it from here, and frees it itself if it cannot keep it
  rc = api->xSetAuxdata(fts, kept, [](void* p) { delete static_cast<Bm25Data*>(p); });
  if (rc != SQLITE_OK) return rc;
  *out = kept;
  return SQLITE_OK;
}

void ov_bm25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int nval, sqlite3_value** vals) {
  const double k1 = 1.2;
  const double b = 0.75;
  double score = 0.0;
  Bm25Data* data = nullptr;
  int inst = 0;
  double D = 0.0;
  int rc = bm25_data(api, fts, &data);
  if (rc == SQLITE_OK) {
    std::fill(data->freq.begin(), data->freq.end(), 0.0);
    rc = api->xInstCount(fts, &inst);
  }
  for (int i = 0; rc == SQLITE_OK && i < inst; ++i) {
    int ip, ic, io;
    rc = api->xInst(fts, i, &ip, &ic, &io);
    if (rc == SQLITE_OK) {
      double w = (nval > ic) ? sqlite3_value_double(vals[ic]) : 1.0;
      data->freq[static_cast<size_t>(ip)] += w;
    }
  }
  if (rc == SQLITE_OK) {
    int tokens = -1;
    const auto* docs = RankAccess::docs(static_cast<const LibraryAccel*>(api->xUserData(fts)));
    sqlite3_int64 rowid = api->xRowid(fts);
    if (docs && rowid >= 0 && static_cast<std::uint64_t>(rowid) < docs->tokens.size() &&
        (docs->present[static_cast<size_t>(rowid) >> 6] >> (rowid & 63) & 1))
      tokens = docs->tokens[static_cast<size_t>(rowid)];
    else
      rc = api->xColumnSize(fts, -1, &tokens);
    D = static_cast<double>(tokens);
  }
  for (int i = 0; rc == SQLITE_OK && i < data->phrases; ++i) {
    const double f = data->freq[static_cast<size_t>(i)];
    score += data->idf[static_cast<size_t>(i)] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * D / data->avgdl)));
  }
  if (rc == SQLITE_OK) sqlite3_result_double(ctx, -1.0 * score);
  else sqlite3_result_error_code(ctx, rc);
}

// SQLite's varint: seven bits a byte, high bit set on all but the last; the
// ninth byte gives eight bits.
bool get_varint(const unsigned char*& p, const unsigned char* end, std::uint64_t& v) {
  v = 0;
  for (int i = 0; i < 9; ++i) {
    if (p >= end) return false;
    unsigned char c = *p++;
    if (i == 8) {
      v = (v << 8) | c;
      return true;
    }
    v = (v << 7) | (c & 0x7f);
    if (!(c & 0x80)) return true;
  }
  return true;
}

// The token counts of parts_fts_docsize; null when a row does not read as
// one count per column, or a value does not fit.
std::unique_ptr<DocSizes> read_docsizes(sqlite3* db, const std::atomic<bool>& stop) {
  std::int64_t columns = 0;
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM pragma_table_info('parts_fts')", -1, &st, nullptr) != SQLITE_OK)
      return nullptr;
    if (sqlite3_step(st) == SQLITE_ROW) columns = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  if (columns <= 0) return nullptr;
  constexpr std::int64_t kMaxRowid = std::int64_t{1} << 28;
  auto docs = std::make_unique<DocSizes>();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT id, sz FROM parts_fts_docsize ORDER BY id", -1, &st, nullptr) != SQLITE_OK)
    return nullptr;
  bool ok = true;
  int rc;
  while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::int64_t id = sqlite3_column_int64(st, 0);
    if (sqlite3_column_type(st, 0) != SQLITE_INTEGER || id < 0 || id >= kMaxRowid || stop.load()) {
      ok = false;
      break;
    }
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, 1));
    const auto* end = p + sqlite3_column_bytes(st, 1);
    std::uint64_t sum = 0;
    for (std::int64_t c = 0; ok && c < columns; ++c) {
      std::uint64_t v;
      if (!get_varint(p, end, v) || v > 0xffff) ok = false;
      sum += v;
    }
    if (!ok || p != end || sum > 0xffff) {
      ok = false;
      break;
    }
    auto i = static_cast<size_t>(id);
    if (docs->tokens.size() <= i) {
      docs->tokens.resize(i + 1 + i / 8, 0);
      docs->present.resize(docs->tokens.size() / 64 + 1, 0);
    }
    docs->tokens[i] = static_cast<std::uint16_t>(sum);
    docs->present[i >> 6] |= 1ull << (i & 63);
  }
  if (ok && rc != SQLITE_DONE) ok = false;
  sqlite3_finalize(st);
  if (!ok) return nullptr;
  docs->tokens.shrink_to_fit();
  docs->present.shrink_to_fit();
  return docs;
}

}  // namespace

namespace {
thread_local std::vector<Scored>* t_keep = nullptr;
thread_local bool t_keep_ok = true;

void ov_keep(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (!t_keep) return sqlite3_result_error(ctx, "no scan is being kept", -1);
  if (sqlite3_value_type(v[0]) != SQLITE_INTEGER || sqlite3_value_type(v[1]) != SQLITE_FLOAT) t_keep_ok = false;
  t_keep->push_back({sqlite3_value_double(v[1]), sqlite3_value_int64(v[0])});
}
}  // namespace

KeepScores::KeepScores(std::vector<Scored>* out) : previous_(t_keep), previous_ok_(t_keep_ok) {
  t_keep = out;
  t_keep_ok = true;
}
KeepScores::~KeepScores() {
  t_keep = previous_;
  t_keep_ok = previous_ok_;
}
bool KeepScores::ok() const { return t_keep_ok; }

void LibraryAccel::register_keep(sqlite3* db) {
  sqlite3_create_function(db, "ov_keep", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, ov_keep, nullptr, nullptr);
}

UseRankStats::UseRankStats(const RankStats* stats) : previous_(t_use_stats) { t_use_stats = stats; }
UseRankStats::~UseRankStats() { t_use_stats = previous_; }

CaptureRankStats::CaptureRankStats(RankStats* out) : previous_(t_capture_stats), previous_use_(t_use_stats) {
  t_capture_stats = out;
  t_use_stats = nullptr;
}
CaptureRankStats::~CaptureRankStats() {
  t_capture_stats = previous_;
  t_use_stats = previous_use_;
}

std::shared_ptr<const RankStats> LibraryAccel::kept_stats(const std::string& expression) const {
  std::lock_guard lock(mu_);
  auto it = stats_.find(expression);
  return it == stats_.end() ? nullptr : it->second;
}

void LibraryAccel::keep_stats(const std::string& expression, std::shared_ptr<const RankStats> stats) const {
  std::lock_guard lock(mu_);
  if (stats_.size() >= 256) stats_.clear();
  stats_.emplace(expression, std::move(stats));
}

std::shared_ptr<const RankStats> LibraryAccel::rank_stats(sqlite3* db, const std::string& expression) const {
  if (auto kept = kept_stats(expression)) return kept;
  if (!has_rank_) return nullptr;
  auto stats = std::make_shared<RankStats>();
  stats->phrases = -1;
  sqlite3_stmt* st = nullptr;
  CaptureRankStats capture(stats.get());
  bool ok = sqlite3_prepare_v2(db,
                               "SELECT rank FROM parts_fts WHERE parts_fts MATCH ?1 AND rank MATCH 'ov_bm25()' LIMIT 1",
                               -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(st, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_TRANSIENT) ==
                SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  if (!ok || stats->phrases < 0) return nullptr;
  keep_stats(expression, stats);
  return stats;
}

bool LibraryAccel::register_rank(sqlite3* db) {
  if (!layout_.fts5) return false;
  // A library that sets its own rank does not rank by bm25().
  {
    sqlite3_stmt* st = nullptr;
    bool custom = true;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM parts_fts_config WHERE k = 'rank'", -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      custom = sqlite3_column_int64(st, 0) != 0;
    sqlite3_finalize(st);
    if (custom) return false;
  }
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  if (!api || api->iVersion < 2) return false;
  return api->xCreateFunction(api, "ov_bm25", this, ov_bm25, nullptr) == SQLITE_OK;
}

// How many partitions a library is searched in: one per two cores, two to four.
std::size_t partition_count() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores / 2, 2, 4);
}

void LibraryAccel::open_partitions(sqlite3* db) {
  const std::size_t k = partition_count();
  std::int64_t parts = 0;
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM parts", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      parts = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  if (parts < static_cast<std::int64_t>(k)) return;
  // Bounds at every k-th share of the parts, in lcsc order.
  std::vector<Range> ranges;
  std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT lcsc FROM parts ORDER BY lcsc LIMIT 1 OFFSET ?1", -1, &st, nullptr) != SQLITE_OK)
    return;
  for (std::size_t i = 1; i < k && !stop_.load(); ++i) {
    sqlite3_reset(st);
    sqlite3_bind_int64(st, 1, parts * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(k));
    if (sqlite3_step(st) != SQLITE_ROW || sqlite3_column_type(st, 0) != SQLITE_INTEGER) break;
    std::int64_t bound = sqlite3_column_int64(st, 0);
    if (bound <= lo) continue;
    ranges.push_back({lo, bound - 1});
    lo = bound;
  }
  sqlite3_finalize(st);
  ranges.push_back({lo, std::numeric_limits<std::int64_t>::max()});
  if (ranges.size() < 2 || stop_.load()) return;
  open_partition_connections(std::move(ranges), parts);
}

bool LibraryAccel::open_partition_connections(std::vector<Range> ranges, std::int64_t parts) {
  std::vector<sqlite3*> conns;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    sqlite3* c = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_exec(c, "PRAGMA query_only=ON; PRAGMA mmap_size=17179869184;", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
      sqlite3_close_v2(c);
      for (sqlite3* o : conns) sqlite3_close_v2(o);
      return false;
    }
    sqlite3_busy_timeout(c, 5000);
    if (has_rank_) register_rank(c);
    register_keep(c);
    conns.push_back(c);
  }
  ranges_ = std::move(ranges);
  part_conns_ = std::move(conns);
  part_count_ = parts;
  partitions_ready_.store(true, std::memory_order_release);
  return true;
}

StockEntries by_stock(const std::vector<PriceEntry>& entries) {
  const std::size_t n = entries.size();
  auto compared = [&] {
    StockEntries out(entries.begin(), entries.end());
    std::sort(out.begin(), out.end(), [](const PriceEntry& x, const PriceEntry& y) {
      return x.stock != y.stock ? x.stock > y.stock : x.lcsc < y.lcsc;
    });
    return out;
  };
  std::uint32_t max_lcsc = 0;
  for (const auto& e : entries) max_lcsc = std::max(max_lcsc, e.lcsc);
  // The numbers must be dense enough for a bitmap of them to pay.
  const std::size_t words = (static_cast<std::size_t>(max_lcsc) >> 6) + 1;
  if (words > n) return compared();

  // The result and the buffer the passes below take turns with, both left
  // unwritten. Writing a fresh page the first time costs more than the
  // sort's work on it, so on a large order their pages are first written on
  // threads of their own while the numbers are counted here.
  StockEntries a(n);
  std::unique_ptr<PriceEntry[]> b(new PriceEntry[n]);
  std::vector<std::thread> helpers;
  if (n >= (std::size_t{1} << 16)) {
    constexpr std::size_t kPage = 4096 / sizeof(PriceEntry);
    auto touch = [n, kPage](PriceEntry* at, int part) {
      for (std::size_t i = n * part / 2; i < n * (part + 1) / 2; i += kPage) at[i] = PriceEntry{0, 0};
    };
    try {
      for (PriceEntry* at : {a.data(), b.get()})
        for (int part : {0, 1}) helpers.push_back(start_thread([touch, at, part] { touch(at, part); }));
    } catch (...) {
      // The pages are written where they are first used instead.
    }
  }
  // First by lcsc: each entry goes to the rank of its number among all the
  // entries' numbers (a bitmap of them and the count before each word).
  std::vector<std::uint64_t> bits(words, 0);
  for (const auto& e : entries) bits[e.lcsc >> 6] |= 1ull << (e.lcsc & 63);
  const NumberRanks rank(bits);
  // Then a stable sort by stock, greatest first, in three passes of eleven
  // bits of a key that is smaller for a greater stock; a pass whose bits are
  // the same in every key is left out.
  auto key = [](std::int32_t stock) { return ~(static_cast<std::uint32_t>(stock) ^ 0x80000000u); };
  constexpr int kBits = 11, kDigits = 1 << kBits;
  std::vector<std::uint32_t> count(3 * kDigits, 0);
  for (const auto& e : entries) {
    const std::uint32_t k = key(e.stock);
    for (int d = 0; d < 3; ++d) ++count[d * kDigits + ((k >> (kBits * d)) & (kDigits - 1))];
  }
  for (auto& h : helpers) h.join();
  // A number twice (no load makes that) has no rank of its own.
  if (rank.count() != n) return compared();
  for (const auto& e : entries) a[rank(e.lcsc)] = e;
  PriceEntry* from = a.data();
  PriceEntry* to = b.get();
  for (int d = 0; d < 3; ++d) {
    std::uint32_t* c = &count[static_cast<std::size_t>(d) * kDigits];
    if (std::any_of(c, c + kDigits, [n](std::uint32_t x) { return x == n; })) continue;
    std::uint32_t at = 0;
    for (int v = 0; v < kDigits; ++v) at += std::exchange(c[v], at);
    for (std::size_t i = 0; i < n; ++i) to[c[(key(from[i].stock) >> (kBits * d)) & (kDigits - 1)]++] = from[i];
    std::swap(from, to);
  }
  if (from != a.data()) std::copy(from, from + n, a.data());
  return a;
}

namespace {

// The bitmap of the parts in stock and the stock order, made from the price
// orders (the read-back of a kept file makes the stock order itself, beside
// its checks).
void index_stock(PriceOrder& order) {
  order.asc.shrink_to_fit();
  order.desc.shrink_to_fit();
  order.in_stock.assign((order.max_lcsc >> 6) + 1, 0);
  for (const auto& e : order.asc)
    if (e.stock >= 1) order.in_stock[e.lcsc >> 6] |= 1ull << (e.lcsc & 63);
  if (order.stock.size() != order.asc.size()) order.stock = by_stock(order.asc);
}

}  // namespace

bool LibraryAccel::adopt_kept() {
  if (!identity_ || stop_.load()) return false;
  auto since = [](std::chrono::steady_clock::time_point& t) { return std::round(ms_since(t) * 10) / 10; };
  auto clock = std::chrono::steady_clock::now(), total = clock;
  ReadTimes read;
  auto data = read_kept_load(path_, *identity_, &read);
  const double read_ms = since(clock);
  if (!data) {
    logging::debug(logging::kDb, "kept load passed over", {{"path", kept_load_path(path_)}, {"elapsed_ms", read_ms}});
    return false;
  }
  if (layout_.keys && !data->ranges.empty() && !open_partition_connections(data->ranges, data->part_count))
    return false;
  const double partitions_ms = since(clock);
  const bool rowids = layout_.fts5 && data->rowid_is_lcsc;
  rowid_is_lcsc_.store(rowids, std::memory_order_release);
  if (has_rank_ && data->docs) {
    docsizes_ = std::move(data->docs);
    docsize_.store(docsizes_.get(), std::memory_order_release);
  }
  if (layout_.keys && rowids && data->price) index_stock(*data->price);
  const double index_ms = since(clock);
  {
    std::lock_guard lock(mu_);
    if (layout_.keys && rowids && data->price) price_ = std::move(data->price);
    from_kept_.store(true, std::memory_order_release);
  }
  logging::debug(logging::kDb, "kept load read back",
                 {{"path", kept_load_path(path_)},
                  {"read_ms", std::round(read.read_ms * 10) / 10},
                  {"check_ms", std::round(read.check_ms * 10) / 10},
                  {"partitions_ms", partitions_ms},
                  {"index_ms", index_ms},
                  {"elapsed_ms", since(total)}});
  return true;
}

void LibraryAccel::wait_kept() const {
  std::unique_lock lock(mu_);
  ready_cv_.wait(lock, [&] { return !kept_pending_; });
}

void LibraryAccel::keep_load() {
  if (stop_.load() || !identity_) return;
  std::shared_ptr<const PriceOrder> price;
  const DocSizes* docs = nullptr;
  {
    std::lock_guard lock(mu_);
    price = price_;
    docs = docsizes_.get();
  }
  const bool split = partitions_ready_.load(std::memory_order_acquire);
  std::int64_t parts = split ? part_count_ : 0;
  if (price) parts = std::max<std::int64_t>(parts, static_cast<std::int64_t>(price->asc.size()));
  if (docs) parts = std::max<std::int64_t>(parts, static_cast<std::int64_t>(docs->tokens.size()));
  if (parts < keep_load_parts()) return;
  // Not for a file that was replaced while it was read.
  auto now = identify(path_);
  if (!now || !(*now == *identity_)) return;
  static const std::vector<Range> kNoRanges;
  LoadView view{rowid_is_lcsc_.load(), docs, price.get(), split ? &ranges_ : &kNoRanges, split ? part_count_ : 0};
  // A file that cannot be written is no fault: the next opening loads again.
  (void)write_kept_load(path_, *identity_, view);
}

sqlite3* LibraryAccel::open_loader() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_exec(db, "PRAGMA query_only=ON; PRAGMA mmap_size=17179869184;", nullptr, nullptr, nullptr);
  std::lock_guard lock(mu_);
  if (stop_.load()) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  loaders_.push_back(db);
  return db;
}

void LibraryAccel::close_loader(sqlite3* db) {
  if (!db) return;
  std::lock_guard lock(mu_);
  loaders_.erase(std::remove(loaders_.begin(), loaders_.end(), db), loaders_.end());
  sqlite3_close_v2(db);
}

void LibraryAccel::load() {
  // The kept load first: taken whole, it is the whole load.
  bool pending;
  {
    std::lock_guard lock(mu_);
    pending = kept_pending_;
  }
  bool adopted = false;
  if (pending) {
    adopted = adopt_kept();
    {
      std::lock_guard lock(mu_);
      kept_pending_ = false;
    }
    ready_cv_.notify_all();
  }
  // What a write of the kept file that was cut short (the program ended
  // during it) left beside the library: only files of the writer's own
  // temporary names that no writer holds any more.
  {
    const std::filesystem::path kept = kept_load_path(path_);
    const std::filesystem::path dir = kept.has_parent_path() ? kept.parent_path() : std::filesystem::path(".");
    for (const auto& removed : fsutil::remove_stale_replacement_files(dir, kept.filename().string()))
      logging::info(logging::kDb, "removed stale temporary file", {{"path", removed.string()}});
  }
  if (adopted) {
    std::lock_guard lock(mu_);
    ready_ = true;
    ready_cv_.notify_all();
    return;
  }
  // The rowid check and the token counts each read a table of their own:
  // they run beside the price orders and the partitions, each on a
  // connection of its own (one that gets no thread runs first, here).
  Beside rowids([this] {
    if (!layout_.fts5) return;
    sqlite3* db = open_loader();
    if (db && !stop_.load()) {
      // The join "p.lcsc = CAST(fts.lcsc AS INTEGER)" may be taken on the rowid
      // only when no full-text row tells them apart.
      sqlite3_stmt* st = nullptr;
      const char* check = content_table_of_lcsc(db)
                              ? "SELECT EXISTS (SELECT 1 FROM parts_fts_content WHERE id IS NOT CAST(c0 AS INTEGER))"
                              : "SELECT EXISTS (SELECT 1 FROM parts_fts WHERE rowid IS NOT CAST(lcsc AS INTEGER))";
      if (sqlite3_prepare_v2(db, check, -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_INTEGER &&
          sqlite3_column_int64(st, 0) == 0)
        rowid_is_lcsc_.store(true, std::memory_order_release);
      sqlite3_finalize(st);
    }
    close_loader(db);
  });
  Beside tokens([this] {
    if (!has_rank_) return;
    sqlite3* db = open_loader();
    if (db && !stop_.load())
      if (auto docs = read_docsizes(db, stop_)) {
        std::lock_guard lock(mu_);
        docsizes_ = std::move(docs);
        docsize_.store(docsizes_.get(), std::memory_order_release);
      }
    close_loader(db);
  });
  sqlite3* db = layout_.keys ? open_loader() : nullptr;
  std::shared_ptr<PriceOrder> order;
  if (db && !stop_.load()) {
    order = std::make_shared<PriceOrder>();
    if (!read_prices(db, *order, stop_)) {
      order = std::make_shared<PriceOrder>();
      if (!read_order(db, "p.unit_price IS NULL, p.unit_price ASC, p.lcsc", order->asc, order->max_lcsc, stop_) ||
          !read_order(db, "p.unit_price DESC, p.lcsc", order->desc, order->max_lcsc, stop_))
        order.reset();
    }
  }
  if (db && !stop_.load()) open_partitions(db);
  close_loader(db);
  rowids.join();
  tokens.join();
  // The price and stock walks answer by rowid: only where the rowids are the
  // part numbers. The orders are indexed before the lock is taken, which the
  // commands take too.
  if (order && rowid_is_lcsc_.load() && !stop_.load()) {
    index_stock(*order);
    std::lock_guard lock(mu_);
    price_ = std::move(order);
  }
  keep_load();
  std::lock_guard lock(mu_);
  ready_ = true;
  ready_cv_.notify_all();
}

}  // namespace ov::accel
