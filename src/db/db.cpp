#include "db/db.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>

#include "db/sql.hpp"
#include "lib/fsutil.hpp"
#include "logging/log.hpp"

namespace ov {

namespace {

constexpr const char* kSourceColumns = ", p.source, p.source_pn";
constexpr const char* kLegacySourceColumns = ", 'jlc' AS source, 'C' || p.lcsc AS source_pn";

// Reads a library file through memory mapping instead of copying pages into
// the page cache; a library is never written, so nothing is lost by it.
constexpr std::int64_t kMmapBytes = std::int64_t{1} << 34;

// The first column of the first row as text; nullopt on any failure.
std::optional<std::string> first_text(sqlite3* db, const char* sql) {
  auto st = sql::Statement::prepare(db, sql);
  if (!st) return std::nullopt;
  auto s = st.take();
  if (s.step() != SQLITE_ROW) return std::nullopt;
  return sql::opt_text(s.get(), 0);
}

// The first column of the first row as an integer; nullopt on any failure.
std::optional<std::int64_t> first_int(sqlite3* db, const char* sql) {
  auto st = sql::Statement::prepare(db, sql);
  if (!st) return std::nullopt;
  auto s = st.take();
  if (s.step() != SQLITE_ROW || sqlite3_column_type(s.get(), 0) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(s.get(), 0);
}

// Prepares and steps each statement of a batch once; rows are ignored.
std::optional<std::string> run_batch(sqlite3* db, const char* batch) {
  const char* tail = batch;
  while (tail && *tail) {
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    if (sqlite3_prepare_v2(db, tail, -1, &stmt, &next) != SQLITE_OK) return sql::error_text(db);
    if (stmt) {
      int rc = sqlite3_step(stmt);
      sqlite3_finalize(stmt);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sql::error_text(db);
    }
    tail = next;
  }
  return std::nullopt;
}

// One table the catalog statements read, with the columns they read of it.
struct NeededTable {
  std::string_view name;
  std::vector<std::string_view> columns;
  bool optional = false;  // absent is fine (the statements ask first); present, it needs its columns
};

// What the catalog statements read, given the column forms the open chose.
std::vector<NeededTable> needed_tables(bool source_columns, bool has_value_min) {
  std::vector<NeededTable> tables = {
      {"parts",
       {"lcsc", "category_id", "manufacturer_id", "mfr", "package", "joints", "description", "datasheet", "stock",
        "unit_price", "basic", "preferred", "has_cad", "has_model"}},
      {"categories", {"id", "category", "subcategory"}},
      {"manufacturers", {"id", "name"}},
      {"part_specs", {"lcsc", "key", "value_text"}},
      {"parts_fts", {"lcsc"}},
      {"facet_catalog", {"category_id", "key", "kind", "unit", "part_count"}, true},
  };
  if (source_columns) tables[0].columns.insert(tables[0].columns.end(), {"source", "source_pn"});
  if (has_value_min) tables[3].columns.insert(tables[3].columns.end(), {"value_min", "value_max"});
  else tables[3].columns.push_back("value_num");
  return tables;
}

// "a", "a and b", "a, b and c".
std::string join_and(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// Checks in one statement that the tables and columns the catalog statements
// read are there, so that a library lacking one is refused here instead of
// failing every later query (and with it every query over all libraries).
// SQLite's names ignore ASCII case, and so does the comparison.
std::optional<std::string> schema_error(sqlite3* db, bool source_columns, bool has_value_min) {
  const auto tables = needed_tables(source_columns, has_value_min);
  std::string names;
  for (const auto& t : tables) names += fmt::format("{}'{}'", names.empty() ? "" : ", ", t.name);
  const std::string query = fmt::format(
      "SELECT lower(m.name), lower(c.name) FROM sqlite_schema AS m, pragma_table_info(m.name) AS c "
      "WHERE m.type IN ('table', 'view') AND lower(m.name) IN ({})",
      names);
  std::map<std::string, std::set<std::string>, std::less<>> found;
  if (auto err = sql::for_each_row(db, query, {}, [&](sqlite3_stmt* st) {
        found[sql::text_or(st, 0)].insert(sql::text_or(st, 1));
      }))
    return "Failed to open database: " + *err;

  std::vector<std::string> missing_tables, missing_columns;
  for (const auto& t : tables) {
    auto it = found.find(t.name);
    if (it == found.end()) {
      if (!t.optional) missing_tables.emplace_back(t.name);
      continue;
    }
    for (auto column : t.columns)
      if (!it->second.count(std::string(column))) missing_columns.push_back(fmt::format("{}.{}", t.name, column));
  }
  if (missing_tables.empty() && missing_columns.empty()) return std::nullopt;
  std::vector<std::string> parts;
  if (!missing_tables.empty())
    parts.push_back((missing_tables.size() == 1 ? "the table " : "the tables ") + join_and(missing_tables));
  if (!missing_columns.empty())
    parts.push_back((missing_columns.size() == 1 ? "the column " : "the columns ") + join_and(missing_columns));
  return "Failed to open database: the parts library is missing " + join_and(parts) + ".";
}

}  // namespace

const std::vector<std::string>& supported_schema_versions() {
  static const std::vector<std::string> versions{"0003"};
  return versions;
}

bool schema_version_supported(const std::string& version) {
  const auto& v = supported_schema_versions();
  return std::find(v.begin(), v.end(), version) != v.end();
}

std::string unsupported_schema_error(const std::string& version) {
  return fmt::format(
      "This parts library uses schema version {}, but this app supports {}. Please update Orvanta Parts, "
      "then re-download the library.",
      version, fmt::join(supported_schema_versions(), ", "));
}

void PartsDb::close() {
  accel_.reset();
  if (!connection_) return;
  // The first close disconnects the virtual tables (the full-text index owns
  // statements of its own, which must not be finalised from here). It fails
  // only while a statement is still prepared: finalise those, close again.
  if (sqlite3_close(connection_) != SQLITE_OK) {
    while (sqlite3_stmt* stmt = sqlite3_next_stmt(connection_, nullptr)) sqlite3_finalize(stmt);
    sqlite3_close_v2(connection_);
  }
  connection_ = nullptr;
}

namespace {

// Whether a library opened now may use the faster forms; the first time a
// SQLite version is refused, one info event names it.
bool fast_forms_allowed() {
  static std::atomic<int> refused_logged{0};
  const int v = accel::sqlite_version_number();
  if (v / 1000 == accel::kProvenSqliteRelease) return true;
  if (refused_logged.exchange(v) != v)
    logging::info(logging::kDb, "faster catalog statements off: not proven on this SQLite release",
                  {{"sqlite_version", fmt::format("{}.{}.{}", v / 1000000, v / 1000 % 1000, v % 1000)},
                   {"proven_release", fmt::format("{}.{}", accel::kProvenSqliteRelease / 1000,
                                                  accel::kProvenSqliteRelease % 1000)}});
  return false;
}

}  // namespace

Result<PartsDb> open_parts_db(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();

  // SQLite opens the file itself, and its open of a FIFO would block until a
  // writer comes: only a regular file is handed to it.
  if (auto bad = fsutil::not_regular_file_error(path)) return Error{"Failed to open database: " + *bad};

  sqlite3* conn = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(conn, 1);
    rc = sqlite3_busy_timeout(conn, 5000);
  }
  if (rc != SQLITE_OK) {
    std::string err = conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
    if ((rc & 0xff) == SQLITE_CANTOPEN) err += ": " + path;
    sqlite3_close(conn);
    return Error{"Failed to open database: " + err};
  }
  // From here on the guard closes the connection on every early return.
  struct Guard {
    sqlite3* conn;
    ~Guard() {
      if (conn) PartsDb(conn, {}, false).close();
    }
  } guard{conn};

  if (auto err = run_batch(conn, "PRAGMA journal_mode=WAL; PRAGMA query_only=ON;"))
    return Error{"Failed to set db pragmas: " + *err};
  // Read tuning only: changes no answer, and a build without it simply ignores it.
  run_batch(conn, fmt::format("PRAGMA mmap_size={};", kMmapBytes).c_str());

  auto version = first_text(conn, "SELECT value FROM meta WHERE key = 'schema_version'");
  std::string source_columns = kSourceColumns;
  bool has_value_min = true;
  if (version) {
    if (!schema_version_supported(*version)) return Error{unsupported_schema_error(*version)};
  } else {
    auto ranges = first_int(conn, "SELECT COUNT(*) FROM pragma_table_info('part_specs') WHERE name = 'value_min'");
    has_value_min = ranges && *ranges > 0;
    auto source = first_int(conn, "SELECT COUNT(*) FROM pragma_table_info('parts') WHERE name = 'source'");
    if (!(source && *source > 0)) source_columns = kLegacySourceColumns;
  }
  if (auto err = schema_error(conn, source_columns == kSourceColumns, has_value_min)) return Error{*err};

  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  logging::info(logging::kDb, "opened parts db",
                {{"path", path},
                 {"schema_version", version ? *version : std::string("legacy")},
                 {"elapsed_ms", static_cast<std::int64_t>(elapsed.count())}});

  guard.conn = nullptr;
  PartsDb db(conn, std::move(source_columns), has_value_min);
  if (fast_forms_allowed())
    db.set_accel(std::make_unique<accel::LibraryAccel>(path, accel::read_layout(conn), conn));
  return db;
}

std::optional<PartsDb> insert_library(LibraryMap& libraries, const std::string& key, PartsDb db) {
  std::optional<PartsDb> previous;
  if (auto it = libraries.find(key); it != libraries.end()) {
    previous = std::move(it->second);
    it->second = std::move(db);
  } else {
    libraries.emplace(key, std::move(db));
  }
  return previous;
}

}  // namespace ov
