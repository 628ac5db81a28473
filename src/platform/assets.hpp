#pragma once
// The page's files, compiled into the program Brotli-compressed. The table is
// generated at build time (tools/embed-assets), sorted by path.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ov::platform {

struct AssetEntry {
  std::string_view path;  // absolute: "/index.html"
  std::string_view data;  // Brotli-compressed content
  std::size_t size;       // size of the content once decompressed
};

namespace generated {
extern const AssetEntry kAssetEntries[];
extern const std::size_t kAssetCount;
extern const int kIconWidth;
extern const int kIconHeight;
extern const std::string_view kIconRgba;  // kIconWidth * kIconHeight * 4 bytes
}  // namespace generated

// The table compiled into this program.
std::span<const AssetEntry> embedded_assets();

// The entry whose path is exactly `path` (the table is sorted by path).
const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view path);

// Decompresses an entry; nothing when its stream is corrupt or its length
// differs from the recorded size.
std::optional<std::string> decompress_asset(const AssetEntry& entry);

// Content type for a path, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace ov::platform
