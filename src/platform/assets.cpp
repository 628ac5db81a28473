/*
 * Looks up, unpacks and types the files compiled into the program. A path goes through find_asset
 * to an entry of the table, and decompress_asset turns that entry into a fresh string, unpacking
 * again on each call. content_type_for works from the text of the path alone, so it needs no
 * entry. None of these functions keeps state between calls.
 */
#include "platform/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace ov::platform {

std::span<const AssetEntry> embedded_assets() {
  return {generated::kAssetEntries, generated::kAssetCount};
}

const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view path) {
  // The binary search relies on the table being sorted by the same byte order as string_view's <;
  // an entry out of order could be missed.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  // lower_bound stops at the first path not less than the wanted one: with "/a" and "/c" in the
  // table, "/b" lands on "/c", hence the comparison.
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> decompress_asset(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  // On entry n is the room in the buffer; the decoder overwrites it with the bytes written, so a
  // stream that ends short is caught below.
  size_t n = out.size();
  // BrotliDecoderDecompress refuses to write past the buffer, so a stream that
  // decodes to more than the recorded size fails instead of overflowing.
  auto rc = BrotliDecoderDecompress(entry.data.size(), reinterpret_cast<const uint8_t*>(entry.data.data()),
                                    &n, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || n != entry.size) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain"},
      {"xml", "application/xml"},
  };
  // Looks for the dot in the last segment only: "/v1.2/readme" has no extension, and neither has a
  // dot file such as "/.html".
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // tolower needs a value in unsigned char's range, so a negative char is converted first;
  // "LOGO.PNG" then matches "png".
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

}  // namespace ov::platform
