#pragma once
// Version rules for the library index: whether this build may use a library.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov {

struct LibraryMetadata;
struct RemoteLibrary;

// The application's own version, compared against the index's client versions.
inline constexpr const char* kAppVersion = OV_VERSION;

// Dotted version: one number per "."-separated piece (its leading ASCII
// digits; none, or too many for 64 bits, reads as 0). Never empty.
std::vector<std::uint64_t> parse_version(const std::string& text);

// True when a is strictly older than b; missing positions count as 0.
bool version_older(const std::string& a, const std::string& b);

// The newer of two optional versions; on equal versions a wins.
std::optional<std::string> newer_version(const std::optional<std::string>& a,
                                         const std::optional<std::string>& b);

// The entry has no schema version or one this build reads.
bool schema_compatible(const RemoteLibrary& entry);

// The newer of the index's and the entry's minimum client versions.
std::optional<std::string> required_client_version(const LibraryMetadata& index, const RemoteLibrary& entry);

// The newest minimum client version of the index and all of its entries.
std::optional<std::string> newest_required_client_version(const LibraryMetadata& index);

// This build is older than the required version (when there is one).
bool app_update_required(const std::optional<std::string>& required);

}  // namespace ov
