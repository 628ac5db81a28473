#pragma once
// A thin layer over the SQLite C API for the catalog statements: a prepared
// statement that finalises itself, typed bind values, the error text a failed
// statement answers, and column readers that never fail (a NULL, a value of
// another type or text that is not valid UTF-8 gives the caller's default).
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/result.hpp"

namespace ov::sql {

// One value bound to the next "?" of a statement.
using Value = std::variant<std::int64_t, double, std::string>;
using Values = std::vector<Value>;

// The display text of the connection's last error. When SQLite places the
// error in the statement text (a prepare error), the text is
// "{message} in {sql} at offset {offset}".
std::string error_text(sqlite3* db, std::string_view sql_text = {}, bool at_prepare = false);

class Statement {
 public:
  Statement() = default;
  ~Statement() { reset(); }
  Statement(Statement&& o) noexcept : stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept {
    if (this != &o) {
      reset();
      stmt_ = o.stmt_;
      o.stmt_ = nullptr;
    }
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Prepares sql on db (fresh, never cached) and binds values in order.
  static Result<Statement> prepare(sqlite3* db, const std::string& sql, const Values& values = {});

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(stmt_); }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  void reset() {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
  sqlite3_stmt* stmt_ = nullptr;
};

// Steps through every row, handing each to on_row(sqlite3_stmt*). Gives the
// error text when preparing, binding or stepping fails.
template <class F>
std::optional<std::string> for_each_row(sqlite3* db, const std::string& sql, const Values& values, F&& on_row) {
  auto st = Statement::prepare(db, sql, values);
  if (!st) return st.error();
  Statement s = st.take();
  for (;;) {
    int rc = s.step();
    if (rc == SQLITE_ROW) {
      on_row(s.get());
    } else if (rc == SQLITE_DONE) {
      return std::nullopt;
    } else {
      return error_text(db);
    }
  }
}

// Column readers: the default when the column is NULL or of another storage
// class, and for text that is not valid UTF-8.
std::string text_or(sqlite3_stmt* st, int col, std::string_view fallback = {});
std::optional<std::string> opt_text(sqlite3_stmt* st, int col);
std::int64_t int_or(sqlite3_stmt* st, int col, std::int64_t fallback = 0);
// An integer or a real, as a real.
double real_or(sqlite3_stmt* st, int col, double fallback = 0.0);

}  // namespace ov::sql
