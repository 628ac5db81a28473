#pragma once
// Writes a realistic parts library (SQLite, FTS5, WAL) from a seed: the same
// options always give the same catalog. Used by the tests, the benchmark and
// the demo through the `ovgen` tool. Only parts of the kinds whose symbol and
// footprint the local parts API (tools/parts-api) serves are marked as having
// CAD data.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovgen {

struct Options {
  std::string out{};           // the library file to write (replaced whole)
  std::int64_t parts = 20000;  // number of parts
  std::uint64_t seed = 1;
  // "" (current schema) or one of variants(): the older layouts a reader meets.
  std::string variant{};
  // Stored schema version instead of the variant's own ("" writes no row).
  std::optional<std::string> schema_version{};
  // Leave out the read indexes and the planner statistics (for comparisons).
  bool bare = false;
  bool quiet = true;  // no progress lines on stderr
};

// Raised whenever the generated file changes in a way that matters to the
// benchmark (indexes, table options), so a cached library is written anew.
inline constexpr int kLayoutRevision = 2;

const std::vector<std::string>& variants();

// Writes the library; the error text on failure (then no file is left at out).
std::optional<std::string> generate(const Options& options);

}  // namespace ovgen
