#pragma once
// One open parts library: a read-only SQLite connection and what the probes
// found out about its optional columns.
#include <sqlite3.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/accel.hpp"
#include "lib/result.hpp"

namespace ov {

class PartsDb {
 public:
  PartsDb() = default;
  PartsDb(sqlite3* connection, std::string source_columns, bool has_value_min)
      : connection_(connection), source_columns_(std::move(source_columns)), has_value_min_(has_value_min) {}
  ~PartsDb() { close(); }
  PartsDb(PartsDb&& o) noexcept { *this = std::move(o); }
  PartsDb& operator=(PartsDb&& o) noexcept {
    if (this != &o) {
      close();
      connection_ = o.connection_;
      o.connection_ = nullptr;
      source_columns_ = std::move(o.source_columns_);
      has_value_min_ = o.has_value_min_;
      accel_ = std::move(o.accel_);
    }
    return *this;
  }
  PartsDb(const PartsDb&) = delete;
  PartsDb& operator=(const PartsDb&) = delete;

  sqlite3* connection() const { return connection_; }
  const std::string& source_columns() const { return source_columns_; }
  bool has_value_min() const { return has_value_min_; }
  // What the faster forms of the catalog statements use; null when none.
  accel::LibraryAccel* accel() const { return accel_.get(); }
  void set_accel(std::unique_ptr<accel::LibraryAccel> a) { accel_ = std::move(a); }

  // Finalises what is still prepared on the connection, then closes it.
  void close();

 private:
  sqlite3* connection_ = nullptr;
  std::string source_columns_;
  bool has_value_min_ = false;
  std::unique_ptr<accel::LibraryAccel> accel_;
};

using LibraryMap = std::map<std::string, PartsDb>;

// The library schema versions this build reads.
const std::vector<std::string>& supported_schema_versions();
// True when this build reads libraries of the schema version.
bool schema_version_supported(const std::string& version);
// The refusal of a library of a schema version this build does not read
// ("This parts library uses schema version ..."), from its file or its
// index entry.
std::string unsupported_schema_error(const std::string& version);

// Opens a library file read-only (never creating it) and checks its schema.
Result<PartsDb> open_parts_db(const std::string& path);

// Stores db under key; gives back the database the key held before, if any.
std::optional<PartsDb> insert_library(LibraryMap& libraries, const std::string& key, PartsDb db);

}  // namespace ov
