#pragma once
// The library index of the parts API ("/metadata.json") and its strict reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace ov {

// One downloadable library, fields in the order of the index's array form.
struct RemoteLibrary {
  std::string key;
  std::optional<std::string> db_id;
  std::optional<std::string> version;
  std::string filename;
  std::string description;  // empty when the index has none
  std::uint64_t size_bytes = 0;
  double size_mb = 0;
  std::string updated_at;
  std::optional<std::string> schema_version;
  std::optional<std::string> min_client_version;
  std::string download_url;
  std::optional<std::uint64_t> parts_total;
  std::optional<std::uint64_t> devices;
  std::optional<std::uint64_t> components;
  std::optional<std::uint64_t> models;
  std::optional<std::uint64_t> parts_with_cad;
  std::optional<std::uint64_t> parts_basic;
  std::optional<std::uint64_t> parts_preferred;
  std::optional<std::uint64_t> parts_ok;
  std::optional<std::uint64_t> parts_not_found;
};

struct LibraryMetadata {
  std::vector<RemoteLibrary> databases;
  std::optional<std::string> min_client_version;
};

// The one text for a body that is not a valid index.
inline constexpr const char* kDecodeError = "error decoding response body";

// Reads an index body. On failure the error says why (for tests and
// debugging only: callers answer kDecodeError).
Result<LibraryMetadata> read_library_metadata(std::string_view body);

// GET {base}/metadata.json and read it. Takes no lock; call it holding none.
Result<LibraryMetadata> fetch_library_metadata();

}  // namespace ov
