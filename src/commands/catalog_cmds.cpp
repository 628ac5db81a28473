// The seven catalog commands. The dispatcher runs them one at a time on the
// database thread; each holds the `libraries` lock for its whole run.
#include <chrono>
#include <mutex>
#include <string_view>

#include "commands/bodies.hpp"
#include "db/catalog.hpp"
#include "logging/log.hpp"

namespace ov::cmd {
namespace {

using namespace ov::catalog;

// A library whose kept load is being read back is waited for (a few hundred
// milliseconds at most), so that a command right after start-up meets the
// faster forms. Changes no answer.
const PartsDb& settled(const PartsDb& db) {
  if (auto* a = db.accel()) a->wait_kept();
  return db;
}

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Runs query on the named library, or on every open library appending each
// one's rows; the first failure is the answer. A list of every in-stock part
// does not wait for the kept load: the category browser asks for it at
// start-up, and its plain statement is quicker than the read-back (it is kept
// in memory once counted, so the faster forms would only serve it once).
template <class Row, class Query>
std::vector<Row> collect(Core& core, const std::optional<std::string>& library, const ListFilters& counted,
                         Query query) {
  const bool wait = !counts_every_part(counted);
  auto ready = [wait](const PartsDb& db) -> const PartsDb& { return wait ? settled(db) : db; };
  std::lock_guard lock(core.state.libraries.mutex);
  auto& libs = core.state.libraries.value;
  std::vector<Row> rows;
  if (library) {
    auto it = libs.find(*library);
    if (it == libs.end()) return rows;
    auto r = query(ready(it->second));
    if (!r) throw CommandError(r.error());
    return r.take();
  }
  for (auto& [key, db] : libs) {
    auto r = query(ready(db));
    if (!r) throw CommandError(r.error());
    auto part = r.take();
    rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return rows;
}

// The facet commands: the named library, or the first open library whose
// answer is not empty. Errors are logged once the lock is released.
template <class Row, class Query>
std::vector<Row> first_non_empty(Core& core, const std::optional<std::string>& library, Query query) {
  std::optional<std::string> error;
  std::vector<Row> rows;
  {
    std::lock_guard lock(core.state.libraries.mutex);
    auto& libs = core.state.libraries.value;
    if (library) {
      if (auto it = libs.find(*library); it != libs.end()) {
        auto r = query(settled(it->second));
        if (r) rows = r.take();
        else error = r.error();
      }
    } else {
      for (auto& [key, db] : libs) {
        auto r = query(settled(db));
        if (!r) {
          error = r.error();
          break;
        }
        if (!r.value().empty()) {
          rows = r.take();
          break;
        }
      }
    }
  }
  if (error) {
    logging::error(logging::kCommands, "facet query failed", {{"error", *error}});
    throw CommandError(*error);
  }
  return rows;
}

// Refuses a search text or filters beyond the bounds, before the libraries
// lock is taken: no statement runs for them.
void check_bounds(std::string_view query, const std::vector<SpecFilter>& filters) {
  if (auto error = check_search_bounds(query, filters)) throw CommandError(*error);
}

std::string_view query_of(const ListFilters& f) { return f.query ? std::string_view(*f.query) : std::string_view(); }

}  // namespace

json get_part(Core& core, const Args& a) {
  auto lcsc = a.integer("lcsc");
  auto library = a.opt_text("library");

  std::lock_guard lock(core.state.libraries.mutex);
  auto& libs = core.state.libraries.value;
  if (library) {
    auto it = libs.find(*library);
    if (it == libs.end()) return json(nullptr);
    auto r = query_part(it->second, lcsc);
    if (!r) throw CommandError(r.error());
    return r.value() ? json(*r.value()) : json(nullptr);
  }
  for (auto& [key, db] : libs) {
    auto r = query_part(db, lcsc);
    if (r && r.value()) return json(*r.value());  // a failing library is passed over
  }
  return json(nullptr);
}

json search_parts(Core& core, const Args& a) {
  auto query = a.text("query");
  auto library = a.opt_text("library");
  auto min_stock = a.opt_integer("minStock");
  auto limit = a.opt_integer("limit");
  auto offset = a.opt_integer("offset");
  SearchOptions o;
  o.sort = a.opt_text("sort");
  o.manufacturer = a.opt_text("manufacturer");
  o.category = a.opt_text("category");
  o.subcategory = a.opt_text("subcategory");
  o.package = a.opt_text("package");
  o.spec_filters = a.filters("specFilters");
  check_bounds(query, o.spec_filters);

  std::lock_guard lock(core.state.libraries.mutex);
  o.min_stock = min_stock.value_or(0);
  o.limit = clamp_limit(limit);
  o.offset = clamp_offset(offset);
  const auto start = std::chrono::steady_clock::now();

  auto& libs = core.state.libraries.value;
  std::vector<PartRow> rows;
  if (library) {
    if (auto it = libs.find(*library); it != libs.end()) {
      auto r = search_library(settled(it->second), query, o);
      if (!r) throw CommandError(r.error());
      rows = r.take();
    }
  } else {
    // The libraries' rows, each library's in its own order and the libraries
    // in map order, form one list: the page is cut from that list, so paging
    // by the rows shown meets every row once. A library wholly before the
    // page is only counted, and one after it only runs its statement up to
    // its first row, so that the first library that fails answers its error.
    // The last library (the only one, when one is open) counts nothing.
    std::int64_t skip = o.offset;
    SearchOptions rest = o;
    for (auto it = libs.begin(); it != libs.end(); ++it) {
      auto r = search_library_from(settled(it->second), query, rest, skip, std::next(it) == libs.end());
      if (!r) throw CommandError(r.error());
      auto part = r.take();
      rest.limit -= static_cast<std::int64_t>(part.size());
      rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
  }

  auto ms = elapsed_ms(start);
  logging::debug(logging::kCommands, "search",
                 {{"query", query}, {"rows", static_cast<std::int64_t>(rows.size())}, {"elapsed_ms", ms}});
  if (ms > 250) logging::warn(logging::kCommands, "slow search", {{"query", query}, {"elapsed_ms", ms}});
  return json(rows);
}

// The arguments of the category, manufacturer and package lists: the
// search's whole filters, the list's own included.
static ListFilters list_filters(const Args& a) {
  ListFilters f;
  f.query = a.opt_text("query");
  f.manufacturer = a.opt_text("manufacturer");
  f.category = a.opt_text("category");
  f.subcategory = a.opt_text("subcategory");
  f.package = a.opt_text("package");
  f.spec_filters = a.filters("specFilters");
  check_bounds(query_of(f), f.spec_filters);
  return f;
}

// The lists take the search's whole filters: a list counts without the filter
// of its own dimension (category and subcategory, manufacturer, package), which
// only decides, as in the search, whether a part number is answered as the
// part itself.
json get_categories(Core& core, const Args& a) {
  auto library = a.opt_text("library");
  const ListFilters f = list_filters(a);
  return json(collect<CategoryCount>(core, library, counted_by(f, ListDimension::kCategory),
                                     [&](const PartsDb& db) { return query_categories(db, f); }));
}

json get_manufacturers(Core& core, const Args& a) {
  auto library = a.opt_text("library");
  const ListFilters f = list_filters(a);
  return json(collect<NameCount>(core, library, counted_by(f, ListDimension::kManufacturer),
                                 [&](const PartsDb& db) { return query_manufacturers(db, f); }));
}

json get_packages(Core& core, const Args& a) {
  auto library = a.opt_text("library");
  const ListFilters f = list_filters(a);
  return json(collect<NameCount>(core, library, counted_by(f, ListDimension::kPackage),
                                 [&](const PartsDb& db) { return query_packages(db, f); }));
}

json get_category_facets(Core& core, const Args& a) {
  auto library = a.opt_text("library");
  auto category = a.text("category");
  auto subcategory = a.opt_text("subcategory");
  logging::Span span(logging::Level::Debug, logging::kCommands, "get_category_facets",
                     {{"library", json_or_null(library)},
                      {"category", category},
                      {"subcategory", json_or_null(subcategory)}});
  return json(first_non_empty<CategoryFacet>(
      core, library, [&](const PartsDb& db) { return query_category_facets(db, category, subcategory); }));
}

json get_spec_value_facets(Core& core, const Args& a) {
  auto library = a.opt_text("library");
  auto key = a.text("key");
  ListFilters f;
  f.query = a.opt_text("query");
  f.manufacturer = a.opt_text("manufacturer");
  f.category = a.opt_text("category");
  f.subcategory = a.opt_text("subcategory");
  f.package = a.opt_text("package");
  f.spec_filters = a.filters("specFilters");
  // The search's filters of the key itself, which its values are not counted
  // under: for the match choice alone, as the lists' own filters.
  f.own_spec_filters = a.filters("ownSpecFilters");
  // Before the span, which would record a refused text in full.
  std::vector<SpecFilter> searched = f.spec_filters;
  searched.insert(searched.end(), f.own_spec_filters.begin(), f.own_spec_filters.end());
  check_bounds(query_of(f), searched);
  logging::Span span(logging::Level::Debug, logging::kCommands, "get_spec_value_facets",
                     {{"library", json_or_null(library)},
                      {"key", key},
                      {"query", json_or_null(f.query)},
                      {"manufacturer", json_or_null(f.manufacturer)},
                      {"category", json_or_null(f.category)},
                      {"subcategory", json_or_null(f.subcategory)},
                      {"package", json_or_null(f.package)}});
  return json(first_non_empty<FacetValue>(
      core, library, [&](const PartsDb& db) { return query_spec_value_facets(db, key, f); }));
}

}  // namespace ov::cmd
