#include "db/accel.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace ov::accel {

namespace {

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
// column, declared INTEGER: a unique, never NULL key.
bool integer_key(sqlite3* db, const char* table, const char* column) {
  auto kinds = texts(db, "SELECT type FROM sqlite_schema WHERE lower(name) = lower(?1) AND type IN ('table', 'view')",
                     table);
  if (kinds.size() != 1 || kinds[0] != "table") return false;
  auto keys = texts(db, "SELECT lower(name) || ' ' || upper(type) FROM pragma_table_info(?1) WHERE pk > 0", table);
  return keys.size() == 1 && keys[0] == std::string(column) + " INTEGER";
}

}  // namespace

void set_enabled(bool on) { g_enabled.store(on); }
bool enabled() { return g_enabled.load(); }
void count_taken(Form form) { g_taken[static_cast<int>(form)].fetch_add(1, std::memory_order_relaxed); }
std::int64_t taken(Form form) { return g_taken[static_cast<int>(form)].load(); }

Layout read_layout(sqlite3* db) {
  Layout l;
  auto specs_kind = texts(db, "SELECT type FROM sqlite_schema WHERE lower(name) = lower(?1) AND type IN ('table', 'view')",
                          "part_specs");
  auto specs_lcsc = texts(db, "SELECT type FROM pragma_table_info(?1) WHERE lower(name) = 'lcsc'", "part_specs");
  l.keys = integer_key(db, "parts", "lcsc") && integer_key(db, "categories", "id") &&
           integer_key(db, "manufacturers", "id") && specs_kind.size() == 1 && specs_kind[0] == "table" &&
           specs_lcsc.size() == 1 && upper(specs_lcsc[0]).find("INT") != std::string::npos;
  auto fts = texts(db, "SELECT lower(sql) FROM sqlite_schema WHERE lower(name) = lower(?1) AND type = 'table'",
                   "parts_fts");
  l.fts5 = fts.size() == 1 && fts[0].find("virtual table") != std::string::npos &&
           fts[0].find("using fts5") != std::string::npos;
  return l;
}

LibraryAccel::LibraryAccel(std::string path, Layout layout) : path_(std::move(path)), layout_(layout) {
  thread_ = std::thread([this] { load(); });
}

LibraryAccel::~LibraryAccel() {
  stop_.store(true);
  {
    std::lock_guard lock(mu_);
    if (conn_) sqlite3_interrupt(conn_);
  }
  if (thread_.joinable()) thread_.join();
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
  if (price_) n += (price_->asc.capacity() + price_->desc.capacity()) * sizeof(PriceEntry);
  return n;
}

namespace {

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
    if (sqlite3_column_type(st, 0) != SQLITE_INTEGER || sqlite3_column_type(st, 1) != SQLITE_INTEGER) {
      ok = false;
      break;
    }
    std::int64_t lcsc = sqlite3_column_int64(st, 0), stock = sqlite3_column_int64(st, 1);
    if (lcsc < 0 || lcsc > std::numeric_limits<std::uint32_t>::max() ||
        stock < std::numeric_limits<std::int32_t>::min() || stock > std::numeric_limits<std::int32_t>::max()) {
      ok = false;
      break;
    }
    out.push_back({static_cast<std::uint32_t>(lcsc), static_cast<std::int32_t>(stock)});
    max_lcsc = std::max(max_lcsc, static_cast<std::uint32_t>(lcsc));
    if (stop.load()) ok = false;
  }
  if (ok && rc != SQLITE_DONE) ok = false;
  sqlite3_finalize(st);
  return ok;
}

}  // namespace

void LibraryAccel::load() {
  sqlite3* db = nullptr;
  bool opened = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  if (opened) {
    sqlite3_exec(db, "PRAGMA query_only=ON; PRAGMA mmap_size=17179869184;", nullptr, nullptr, nullptr);
    std::lock_guard lock(mu_);
    conn_ = db;
  }
  if (opened && !stop_.load() && layout_.fts5) {
    // The join "p.lcsc = CAST(fts.lcsc AS INTEGER)" may be taken on the rowid
    // only when no full-text row tells them apart.
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT EXISTS (SELECT 1 FROM parts_fts WHERE rowid IS NOT CAST(lcsc AS INTEGER))", -1,
                           &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_INTEGER &&
        sqlite3_column_int64(st, 0) == 0)
      rowid_is_lcsc_.store(true, std::memory_order_release);
    sqlite3_finalize(st);
  }
  if (opened && !stop_.load() && layout_.keys && rowid_is_lcsc_.load()) {
    auto order = std::make_shared<PriceOrder>();
    if (read_order(db, "p.unit_price IS NULL, p.unit_price ASC, p.lcsc", order->asc, order->max_lcsc, stop_) &&
        read_order(db, "p.unit_price DESC, p.lcsc", order->desc, order->max_lcsc, stop_)) {
      order->asc.shrink_to_fit();
      order->desc.shrink_to_fit();
      std::lock_guard lock(mu_);
      price_ = std::move(order);
    }
  }
  std::lock_guard lock(mu_);
  conn_ = nullptr;
  if (db) sqlite3_close_v2(db);
  ready_ = true;
  ready_cv_.notify_all();
}

}  // namespace ov::accel
