/*
 * Compiles SQL text, binds typed values to it and reads result columns with a default in place of
 * an error. Statement::prepare yields a statement ready to step, and the readers then work on its
 * current row. Failure text comes from the connection's last error, so it is taken before another
 * call on that connection can change it.
 */
#include "db/sql.hpp"

#include "lib/utf8.hpp"

#include <fmt/format.h>

namespace ov::sql {

std::string error_text(sqlite3* db, std::string_view sql_text, bool at_prepare) {
  std::string msg = sqlite3_errmsg(db);
  if (at_prepare) {
    int offset = sqlite3_error_offset(db);
    if (offset >= 0) return fmt::format("{} in {} at offset {}", msg, sql_text, offset);
  }
  return msg;
}

Result<Statement> Statement::prepare(sqlite3* db, const std::string& sql, const Values& values) {
  Statement s;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s.stmt_, nullptr) != SQLITE_OK) {
    std::string err = error_text(db, sql, true);
    return Error{std::move(err)};
  }
  // Empty or comment-only text compiles without an error but leaves the handle null.
  if (!s.stmt_) return Error{"statement text holds no statement"};
  // SQLite numbers parameters from 1, not 0.
  int index = 1;
  for (const auto& v : values) {
    int rc = std::visit(
        [&](const auto& x) -> int {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(s.stmt_, index, x);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(s.stmt_, index, x);
          } else {
            // SQLITE_TRANSIENT makes SQLite copy the text, so values need not outlive this call.
            return sqlite3_bind_text(s.stmt_, index, x.data(), static_cast<int>(x.size()), SQLITE_TRANSIENT);
          }
        },
        v);
    if (rc != SQLITE_OK) return Error{error_text(db)};
    ++index;
  }
  return s;
}


std::optional<std::string> opt_text(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_TEXT) return std::nullopt;
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  if (!t) return std::nullopt;
  // The byte count is asked after the text, since fetching the text may convert it and change its
  // length.
  std::string_view v(t, static_cast<size_t>(sqlite3_column_bytes(st, col)));
  if (!valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string text_or(sqlite3_stmt* st, int col, std::string_view fallback) {
  auto v = opt_text(st, col);
  return v ? std::move(*v) : std::string(fallback);
}

std::int64_t int_or(sqlite3_stmt* st, int col, std::int64_t fallback) {
  // A real such as 3.0 also gives the fallback; nothing is converted.
  if (sqlite3_column_type(st, col) != SQLITE_INTEGER) return fallback;
  return sqlite3_column_int64(st, col);
}

double real_or(sqlite3_stmt* st, int col, double fallback) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER: return static_cast<double>(sqlite3_column_int64(st, col));
    case SQLITE_FLOAT: return sqlite3_column_double(st, col);
    default: return fallback;
  }
}

}  // namespace ov::sql
