#pragma once
// The library list answered to the page: display names, the installed and
// update state of each listable index entry, and the application's own
// update requirement.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "download/index.hpp"
#include "lib/json.hpp"
#include "state/config.hpp"

namespace ov {

// One listable library of the index, as the page shows it.
struct LibraryListItem {
  std::string key;
  std::string name;
  std::string description;
  double size_mb = 0;
  std::uint64_t parts_total = 0;
  bool installed = false;
  std::string updated_at;
  std::optional<std::string> version;
  bool update_available = false;
  bool compatible = false;
};

// The answer of "get_available_libraries".
struct LibraryListing {
  std::vector<LibraryListItem> libraries;
  bool update_required = false;
  std::optional<std::string> min_client_version;
};

// The answer of "get_library_status".
struct LibraryStatus {
  std::string key;
  bool installed = false;
  double size_mb = 0;
  std::string path;  // invalid UTF-8 is replaced when the answer is written
};

// Compact objects, keys in field order, absent texts as null.
void to_json(json& j, const LibraryListItem& item);
void to_json(json& j, const LibraryListing& listing);
void to_json(json& j, const LibraryStatus& status);

// The display name of a key outside the built-in table: pieces split at "-"
// and "_", each piece's first character upper-cased, joined with blanks.
std::string display_name_from_key(const std::string& key);

// The built-in name of a key, else display_name_from_key.
std::string library_display_name(const std::string& key);

// Whether an index entry offers an update of the installed library.
bool update_available(const RemoteLibrary& entry, const AppConfig& config);

// The listing of an index under the given configuration.
LibraryListing library_listing(const LibraryMetadata& index, const AppConfig& config);

}  // namespace ov
