/*
 * Turns a library index and the user's configuration into the list shown on the page, and gives
 * that list its JSON form. library_listing drives the work: it takes the client requirement from
 * the whole index, drops entries without a CAD count, and fills each remaining item through the
 * naming, installed and update helpers. Nothing is stored between calls and neither argument is
 * changed. When a listing is written, its items go through their own to_json.
 */
#include "download/listing.hpp"

#include <glib.h>

#include <algorithm>

#include "download/version.hpp"
#include "lib/utf8.hpp"

namespace ov {
namespace {

struct BuiltinName {
  const char* key;
  const char* name;
};

// Keys are compared whole and with case, and two keys may share a name. A key not found here gets
// a derived name, so "my-parts" becomes "My Parts".
constexpr BuiltinName kBuiltinNames[] = {
    {"ov-search", "JLCPCB Full Catalog"},
    {"ov-catalog", "Orvanta Catalog"},
    {"orvanta-search", "Orvanta Catalog"},
    {"ov-catalog-jlc", "Orvanta Catalog (JLCPCB only)"},
    {"ov-catalog-top100k", "Orvanta Catalog (Top 100k)"},
};

// The first character of a piece in upper case: the Unicode default full
// mapping (so "ß" gives "SS"), independent of the locale.
// A piece that does not start with a well-formed character stays as it is.
std::string upper_first(const std::string& piece) {
  char32_t cp = 0;
  size_t bad = 0;
  size_t n = decode_utf8(piece, 0, cp, bad);
  if (n == 0) return piece;
  std::string first = piece.substr(0, n);
  if (cp < 0x80) {
    if (cp >= 'a' && cp <= 'z') first[0] = static_cast<char>(cp - 'a' + 'A');
  } else {
    // Language-specific rules only touch ASCII "i" and "j"-based sequences,
    // which are handled above, so the locale cannot change this result.
    gchar* up = g_utf8_strup(first.data(), static_cast<gssize>(first.size()));
    // up is a new buffer owned here, so it is copied before it is freed. Its length may differ
    // from n, which is why the tail is cut from piece.
    first = up;
    g_free(up);
  }
  return first + piece.substr(n);
}

bool installed(const AppConfig& config, const std::string& key) {
  return std::find(config.installed_libraries.begin(), config.installed_libraries.end(), key) !=
         config.installed_libraries.end();
}

}  // namespace

std::string display_name_from_key(const std::string& key) {
  std::string out;
  std::string piece;
  // An empty piece adds nothing, but its separator still adds a blank: "a--b" gives "A", two
  // blanks, "B".
  auto flush = [&] {
    if (!piece.empty()) out += upper_first(piece);
    piece.clear();
  };
  for (char ch : key) {
    if (ch == '-' || ch == '_') {
      flush();
      out += ' ';
    } else {
      piece += ch;
    }
  }
  // The last piece has no separator after it to flush it.
  flush();
  return out;
}

std::string library_display_name(const std::string& key) {
  for (const auto& b : kBuiltinNames)
    if (key == b.key) return b.name;
  return display_name_from_key(key);
}

bool update_available(const RemoteLibrary& entry, const AppConfig& config) {
  if (!installed(config, entry.key) || !schema_compatible(entry)) return false;
  // When both sides have a version, only inequality counts, not order: installed "1.10" against
  // offered "1.9" is an update, and so is "1.0" against "1.0.0".
  if (auto it = config.installed_db.find(entry.key);
      it != config.installed_db.end() && it->second.version && entry.version)
    return *it->second.version != *entry.version;
  // This order matches time only while both texts share one format that puts the year first.
  if (auto it = config.library_versions.find(entry.key); it != config.library_versions.end())
    return entry.updated_at > it->second;  // byte order; a proper prefix is smaller
  // With nothing recorded to compare, the update is offered.
  return true;
}

LibraryListing library_listing(const LibraryMetadata& index, const AppConfig& config) {
  auto required = newest_required_client_version(index);
  LibraryListing out;
  for (const auto& entry : index.databases) {
    // This tests presence, not value: a count of 0 is listed. A skipped entry still counts towards
    // required, which was taken from the whole index above.
    if (!entry.parts_with_cad) continue;
    out.libraries.push_back({.key = entry.key,
                             .name = library_display_name(entry.key),
                             .description = entry.description,
                             .size_mb = entry.size_mb,
                             .parts_total = entry.parts_total.value_or(0),
                             .installed = installed(config, entry.key),
                             .updated_at = entry.updated_at,
                             .version = entry.version,
                             .update_available = update_available(entry, config),
                             .compatible = schema_compatible(entry)});
  }
  out.update_required = app_update_required(required);
  out.min_client_version = required;
  return out;
}

void to_json(json& j, const LibraryListItem& item) {
  j = {{"key", item.key},
       {"name", item.name},
       {"description", item.description},
       {"size_mb", item.size_mb},
       {"parts_total", item.parts_total},
       {"installed", item.installed},
       {"updated_at", item.updated_at},
       {"version", json_or_null(item.version)},
       {"update_available", item.update_available},
       {"compatible", item.compatible}};
}

void to_json(json& j, const LibraryListing& listing) {
  j = {{"libraries", listing.libraries},
       {"update_required", listing.update_required},
       {"min_client_version", json_or_null(listing.min_client_version)}};
}

void to_json(json& j, const LibraryStatus& status) {
  j = {{"key", status.key}, {"installed", status.installed}, {"size_mb", status.size_mb}, {"path", status.path}};
}

}  // namespace ov
