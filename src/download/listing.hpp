#pragma once
// The library list answered to the page: display names, the installed and
// update state of each listable index entry, and the application's own
// update requirement.
#include <string>

#include "download/index.hpp"
#include "lib/json.hpp"
#include "state/config.hpp"

namespace ov {

// The display name of a key outside the built-in table: pieces split at "-"
// and "_", each piece's first character upper-cased, joined with blanks.
std::string display_name_from_key(const std::string& key);

// The built-in name of a key, else display_name_from_key.
std::string library_display_name(const std::string& key);

// Whether an index entry offers an update of the installed library.
bool update_available(const RemoteLibrary& entry, const AppConfig& config);

// The LibraryListing for an index under the given configuration.
json library_listing(const LibraryMetadata& index, const AppConfig& config);

}  // namespace ov
