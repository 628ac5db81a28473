#pragma once
// The catalog queries over one open parts library: search, single part, the
// category / manufacturer / package lists and the parameter facets, and
// the pieces they share (full-text expression, filter clauses, row mapping).
// Every value reaches SQLite as a bound parameter; only fixed texts chosen
// here are placed into a statement.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "db/sql.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace ov {

// One parameter filter of a search or a list: the parameter `key` takes one of
// `values`, or, when no value is given, lies within the bounds given.
struct SpecFilter {
  std::string key;
  std::vector<std::string> values;
  std::optional<double> min;
  std::optional<double> max;
};

}  // namespace ov

namespace ov::catalog {

// ---- text helpers -------------------------------------------------------

bool is_unicode_space(char32_t c);
// Removes leading and trailing Unicode white space.
std::string trim(std::string_view s);
// Splits at runs of Unicode white space; no empty words.
std::vector<std::string> split_words(std::string_view s);

// One full-text term of a word (the user's own syntax kept as it is).
std::string fts_term(const std::string& word);
// The full-text expression of a trimmed, non-empty search text.
std::string build_fts_match(std::string_view text);
// The part number of a search text ("C2040", "c2040", "2040"), if it is one.
std::optional<std::int64_t> parse_part_number(std::string_view q);

// ---- bounds of the search text and the filters ----------------------------
// A statement's cost grows with the terms of its full-text expression and the
// values of its parameter filters, and a catalog command holds the libraries
// lock (and the database thread) while it runs. Every command that takes a
// search text or filters checks them against these bounds before it takes
// the lock. Characters are Unicode code points.

inline constexpr std::size_t kMaxQueryChars = 512;     // the search text as received
inline constexpr std::size_t kMaxQueryWords = 32;      // words of the search text
inline constexpr std::size_t kMaxQueryTerms = 32;      // phrases of its full-text expression
inline constexpr std::size_t kMaxSpecFilters = 32;     // parameter filters
inline constexpr std::size_t kMaxSpecValues = 100;     // values of all filters together
inline constexpr std::size_t kMaxSpecTextChars = 512;  // a filter's parameter name, each value

// The number of phrases in a full-text expression: each bare word and each
// quoted string, also the parts of a phrase joined with "+", but not the
// operators, column names, the NEAR keyword or its distance. nullopt when the
// expression holds a character or a "-" or "," that the full-text parser
// rejects: SQLite then fails the statement before it looks anything up.
std::optional<std::size_t> count_fts_terms(std::string_view expression);

// The error text for a search text or filters beyond the bounds; nullopt when
// both are within them.
std::optional<std::string> check_search_bounds(std::string_view query, const std::vector<SpecFilter>& filters);

// ---- clause builders ----------------------------------------------------

void push_filter_clauses(std::string& sql, sql::Values& binds, const std::optional<std::string>& manufacturer,
                         const std::optional<std::string>& category, const std::optional<std::string>& subcategory,
                         const std::optional<std::string>& package);
void push_spec_filter_clauses(std::string& sql, sql::Values& binds, const std::vector<SpecFilter>& filters,
                              bool has_value_min);

// ---- parts --------------------------------------------------------------

struct PartRow {
  std::int64_t lcsc = 0;
  std::string category, subcategory, mfr, package;
  std::int64_t joints = 0;
  std::string manufacturer, description, datasheet;
  std::int64_t stock = 0;
  double unit_price = 0.0;
  bool basic = false, preferred = false, has_cad = false, has_model = false;
  std::string source = "jlc";
  std::string source_pn;
};

inline constexpr const char* kPartSelectList =
    "p.lcsc, c.category, c.subcategory, p.mfr, p.package, p.joints, m.name as manufacturer, p.description, "
    "p.datasheet, p.stock, p.unit_price, p.basic, p.preferred, p.has_cad, p.has_model";

PartRow part_from_row(sqlite3_stmt* st);
// One compact object, keys in field order; a price that is not finite is null.
void to_json(json& j, const PartRow& row);

enum class SortKey { StockDesc, StockAsc, PriceAsc, PriceDesc, LcscAsc, MpnAsc };
// The sort key named exactly by the text; nullopt for anything else.
std::optional<SortKey> parse_sort_key(std::string_view text);
const char* order_by(SortKey key);

struct SearchMode {
  enum Kind { FiltersOnly, FullText, Like, Exact } kind = FiltersOnly;
  // FullText: the expression; Like: the trimmed search text, each of whose
  // words (split as build_fts_match splits them) must be in the part number
  // or the description.
  std::string text;
  std::int64_t number = 0;  // Exact: the part number
};

struct SearchOptions {
  std::int64_t min_stock = 0;
  std::int64_t limit = 50;
  std::int64_t offset = 0;
  std::optional<std::string> sort, manufacturer, category, subcategory, package;
  std::vector<SpecFilter> spec_filters;
};

// The defaults and bounds of the search arguments.
std::int64_t clamp_limit(std::optional<std::int64_t> limit);
std::int64_t clamp_offset(std::optional<std::int64_t> offset);

// One mode's statement: a faster form when one applies to the library and
// the arguments (same rows, same order), else today's statement.
Result<std::vector<PartRow>> run_search_query(const PartsDb& db, const SearchMode& mode, const SearchOptions& o);
// Today's statement alone.
Result<std::vector<PartRow>> run_plain_search_query(const PartsDb& db, const SearchMode& mode, const SearchOptions& o);
// One library's answer to a search text: the match is chosen as for the
// first row (a part number is the part itself where the exact lookup finds
// it under the filters and the minimum stock), and the page is taken from
// that match at o.offset, so every page is cut from the same match. The
// named search pages here, and so does the joined pages' library where the
// page begins or that comes last (search_library_from).
Result<std::vector<PartRow>> search_library(const PartsDb& db, std::string_view query, const SearchOptions& o);
// One library's share of the list that the rows of several libraries form
// one after the other: the library's rows as search_library answers them
// from the first on, of which the first `skip` are passed over and at most
// o.limit answered (o.offset is not used). `skip` is the number of rows of
// the joined list still to be passed over when this library is reached; it
// is lowered by the rows of this library passed over. Rows beyond the page
// are not read, and the rows before it only counted; with o.limit 0 (a
// library after a full page) the statement only runs up to its first row,
// for its error. With `last` (no library follows, so the rows this one
// passes over need not be known) nothing is counted: the library's own
// OFFSET passes over them, and `skip` becomes 0.
Result<std::vector<PartRow>> search_library_from(const PartsDb& db, std::string_view query, const SearchOptions& o,
                                                 std::int64_t& skip, bool last = false);
Result<std::optional<PartRow>> query_part(const PartsDb& db, std::int64_t lcsc);

// ---- lists ---------------------------------------------------------------

// A list's search text and filters. Each list counts without the filter of
// its own dimension, but chooses the match (see as_searched in catalog.cpp)
// with every filter given, its own included, as the search does.
struct ListFilters {
  std::optional<std::string> query, manufacturer, category, subcategory, package;
  std::vector<SpecFilter> spec_filters;
  // The value facets: the search's filters of the key counted, which the
  // values are not counted under; they take part in the match choice alone.
  std::vector<SpecFilter> own_spec_filters;
};

struct CategoryCount {
  std::string category, subcategory;
  std::int64_t count = 0;
};
struct NameCount {
  std::string name;
  std::int64_t count = 0;
};

// The shared FROM/WHERE head of the lists and its bind values, for a match.
void facet_from_clause(std::string& sql, sql::Values& binds, const SearchMode& match, const ListFilters& f,
                       bool has_value_min);
// The dimension a list counts by, whose filter it does not count under.
enum class ListDimension { kCategory, kManufacturer, kPackage };
// The filters a list counts under: f less the list's own dimension.
ListFilters counted_by(ListFilters f, ListDimension own);

// The lists count every in-stock part: no search text and no filter adds a
// condition. Such a list is the same for as long as the library is open.
bool counts_every_part(const ListFilters& f);

Result<std::vector<CategoryCount>> query_categories(const PartsDb& db, const ListFilters& f);
Result<std::vector<NameCount>> query_manufacturers(const PartsDb& db, const ListFilters& f);
Result<std::vector<NameCount>> query_packages(const PartsDb& db, const ListFilters& f);

// {"category", "subcategory", "count"} and {"name", "count"}.
void to_json(json& j, const CategoryCount& row);
void to_json(json& j, const NameCount& row);

// ---- facets --------------------------------------------------------------

struct CategoryFacet {
  std::string key;
  std::string kind;
  std::optional<std::string> unit;
  std::int64_t part_count = 0;
};
struct FacetValue {
  std::string value;
  std::int64_t count = 0;
};

Result<bool> has_facet_catalog(const PartsDb& db);
Result<std::vector<CategoryFacet>> query_category_facets(const PartsDb& db, const std::string& category,
                                                         const std::optional<std::string>& subcategory);
Result<std::vector<FacetValue>> query_spec_value_facets(const PartsDb& db, const std::string& key,
                                                        const ListFilters& f);

// {"key", "kind", "unit" (null when none), "part_count"} and {"value", "count"}.
void to_json(json& j, const CategoryFacet& row);
void to_json(json& j, const FacetValue& row);

}  // namespace ov::catalog
