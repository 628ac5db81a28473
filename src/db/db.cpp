#include "db/db.hpp"

namespace ov {

void PartsDb::close() {
  if (!connection_) return;
  while (sqlite3_stmt* stmt = sqlite3_next_stmt(connection_, nullptr)) sqlite3_finalize(stmt);
  sqlite3_close(connection_);
  connection_ = nullptr;
}

Result<PartsDb> open_parts_db(const std::string& path) {
  sqlite3* conn = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string err = conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
    sqlite3_close(conn);
    return Result<PartsDb>::failure(err);
  }
  PartsDb db(conn, ", p.source, p.source_pn", true);
  rc = sqlite3_exec(conn, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Result<PartsDb>::failure(sqlite3_errmsg(conn));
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
