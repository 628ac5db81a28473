#pragma once
// Small hand-made parts libraries for the catalog tests, written with the
// SQLite C API so a test states exactly the rows a fault needs, and a Core
// with libraries open to send catalog commands through the real dispatcher.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/accel.hpp"
#include "lib/json.hpp"
#include "state/core.hpp"

namespace ovtest {

struct FixtureLayout {
  bool meta = true;                                  // the meta table exists
  std::optional<std::string> version = "0003";       // its schema_version row (none: no row)
  bool source = true;                                // parts.source, parts.source_pn
  bool ranges = true;                                // part_specs.value_min, value_max
  bool facets = true;                                // facet_catalog
  bool fts = true;                                   // parts_fts
  bool wal = true;                                   // WAL journal mode (else rollback journal)
};

struct FixturePart {
  std::int64_t lcsc = 0;
  std::int64_t category_id = 1;
  std::optional<std::int64_t> manufacturer_id = 1;
  std::string mfr{};
  std::optional<std::string> package = std::string("0603");
  std::string description{};
  std::optional<std::int64_t> stock = 100;
  std::optional<double> price = 0.01;
  std::string source = "jlc";
  std::string source_pn{};  // "" writes "C" + lcsc
};

class CatalogFixture {
 public:
  explicit CatalogFixture(std::filesystem::path path, FixtureLayout layout = {});
  ~CatalogFixture();
  CatalogFixture(const CatalogFixture&) = delete;
  CatalogFixture& operator=(const CatalogFixture&) = delete;

  // Runs SQL; throws with SQLite's message on failure.
  CatalogFixture& exec(const std::string& sql);
  CatalogFixture& category(std::int64_t id, const std::string& category, const std::string& subcategory);
  CatalogFixture& maker(std::int64_t id, const std::string& name);
  // A part, with its full-text row (mfr, maker name, description, package).
  CatalogFixture& part(const FixturePart& p);
  CatalogFixture& spec(std::int64_t lcsc, const std::string& key, const std::string& text,
                       std::optional<double> num = std::nullopt, std::optional<double> min = std::nullopt,
                       std::optional<double> max = std::nullopt);
  CatalogFixture& facet(std::int64_t category_id, const std::string& key, const std::string& kind,
                        std::optional<std::string> unit, std::int64_t part_count);
  // Closes the file (in its journal mode); the fixture is then done.
  const std::filesystem::path& finish();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  FixtureLayout layout_;
  sqlite3* db_ = nullptr;
};

// A Core whose `libraries` map holds the given files opened under the keys.
std::unique_ptr<ov::Core> core_with(const std::vector<std::pair<std::string, std::filesystem::path>>& libraries);

struct CmdAnswer {
  bool ok = false;
  ov::json value;     // the result (ok)
  std::string error;  // the error text (not ok)
  std::string raw;    // the result's JSON text as sent (ok)
};

// Sends one command through the dispatcher and waits for its answer.
CmdAnswer call(ov::Core& core, const std::string& name, const ov::json& args);

// The lcsc numbers of a search answer, in order.
std::vector<std::int64_t> lcscs(const CmdAnswer& a);

// Pages "search_parts" for `args` by `page` rows, each page at the offset of
// the rows shown so far, until a page comes back empty, and appends the lcsc
// numbers to `shown`. A failed answer or a page of more than `page` rows is a
// fatal failure: call it under ASSERT_NO_FATAL_FAILURE.
void page_through(ov::Core& core, const ov::json& args, int page, std::vector<std::int64_t>& shown);

// How often each faster form answered since the snapshot was taken (the
// differential tests check that their comparisons really reach the forms).
struct Taken {
  std::int64_t n[static_cast<int>(ov::accel::Form::kCount)];
  Taken() {
    for (int i = 0; i < static_cast<int>(ov::accel::Form::kCount); ++i)
      n[i] = ov::accel::taken(static_cast<ov::accel::Form>(i));
  }
  std::int64_t since(const Taken& before, ov::accel::Form f) const {
    return n[static_cast<int>(f)] - before.n[static_cast<int>(f)];
  }
};

}  // namespace ovtest
