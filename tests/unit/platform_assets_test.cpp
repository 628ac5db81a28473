/*
 * Checks asset lookup, decompression and content types on small tables made in the tests, then
 * compares the table compiled into the binary with the files on disk. The local brotli helper
 * packs the hand-made entries, so the expected result is the string that went in. An entry goes
 * through find_asset, which gives a pointer or nullptr, and then decompress_asset, which gives the
 * bytes or nullopt. The last test needs a page build on disk and skips itself without one.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/assets.hpp"
#include "support/harness.hpp"

using namespace ov::platform;
namespace fs = std::filesystem;

namespace {

std::string brotli(const std::string& raw) {
  // n goes in as the capacity of the buffer and comes back as the number of bytes written, so the
  // resize has to follow the call.
  size_t n = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::string out(n, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

}  // namespace

TEST(PlatformAssets, LookupIsByExactPathAndDecompressesByteForByte) {
  const std::string html = "<!doctype html><title>x</title>";
  // The explicit length 9 keeps both zero bytes; built from the pointer alone, the string would
  // end at the first one and be empty.
  std::string binary("\0\x01\xff\x80wasm\0", 9);
  binary += std::string(100000, 'z');
  const std::string packed_html = brotli(html), packed_bin = brotli(binary), packed_empty = brotli("");
  // Rows stand in ascending byte order of path ('_' sorts before 'e', 'e' before 'i'), the order
  // the compiled table is also held to.
  const AssetEntry table[] = {
      {"/_app/immutable/a.wasm", packed_bin, binary.size()},
      {"/empty.txt", packed_empty, 0},
      {"/index.html", packed_html, html.size()},
  };

  const AssetEntry* e = find_asset(table, "/index.html");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(decompress_asset(*e), html);
  e = find_asset(table, "/_app/immutable/a.wasm");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(decompress_asset(*e), binary);
  e = find_asset(table, "/empty.txt");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(decompress_asset(*e), "");

  // Near misses: a missing slash, one character short or long, other case, a query, a bare
  // directory prefix, and paths that sort before the first row or after the last.
  for (const char* miss : {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/index.html?x",
                           "/_app/immutable", "/zzz"}) {
    EXPECT_EQ(find_asset(table, miss), nullptr) << miss;
  }
  EXPECT_EQ(find_asset(std::span<const AssetEntry>{}, "/index.html"), nullptr);
}

TEST(PlatformAssets, DamagedEntriesDecompressToNothing) {
  const std::string raw(5000, 'q');
  const std::string packed = brotli(raw);
  std::string truncated = packed.substr(0, packed.size() / 2);
  std::string garbage = "this is not a brotli stream";
  // The first two rows record the true size, 5000, so only the stream can fail them; the last two
  // hold an intact stream and record 4999 and 5001, so only the size can.
  const AssetEntry cases[] = {
      {"/a", truncated, raw.size()},
      {"/b", garbage, raw.size()},
      {"/c", packed, raw.size() - 1},  // decodes to more than recorded: refused, not overflowed
      {"/d", packed, raw.size() + 1},  // decodes to less than recorded
  };
  for (const auto& entry : cases) EXPECT_EQ(decompress_asset(entry), std::nullopt) << entry.path;
}

TEST(PlatformAssets, ContentTypeFollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/_app/immutable/index-3xeddAFd.js", "text/javascript"},
      {"/orvanta-canvas.js", "text/javascript"},
      {"/x.mjs", "text/javascript"},
      {"/_app/immutable/index-Bcr7IeRt.css", "text/css"},
      {"/_app/version.json", "application/json"},
      {"/orvanta-canvas.js.map", "application/json"},
      {"/_app/immutable/occt-import-js.AbC.wasm", "application/wasm"},
      {"/icon.SVG", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/font.woff2", "font/woff2"},
      {"/README", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/a.unknownext", "application/octet-stream"},
  };
  // Case does not matter (".SVG"), the last extension decides (".js.map" is JSON), and a dot in a
  // directory name or at the start of the file name is no extension.
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

// The table compiled into this build holds exactly the page's build output.
TEST(PlatformAssets, CompiledTableMatchesThePageBuild) {
  auto table = embedded_assets();
  // Strictly less, so a duplicate path fails as well as a wrong order.
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path) << "table not sorted";

  fs::path build = ovtest::source_dir() / "web" / "build";
  if (!fs::is_directory(build)) {
    EXPECT_TRUE(table.empty());
    GTEST_SKIP() << "no page build in " << build;
  }
  std::map<std::string, fs::path> files;
  // Keys take the form of the table's paths: build/_app/version.json becomes "/_app/version.json".
  for (const auto& f : fs::recursive_directory_iterator(build))
    if (f.is_regular_file()) files["/" + fs::relative(f.path(), build).generic_string()] = f.path();
  // Equal counts, with each file found below, leave no room for a table entry that has no file.
  ASSERT_EQ(table.size(), files.size());
  ASSERT_TRUE(files.count("/index.html"));
  for (const auto& [key, path] : files) {
    const AssetEntry* e = find_asset(table, key);
    ASSERT_NE(e, nullptr) << key;
    auto bytes = decompress_asset(*e);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_TRUE(*bytes == ovtest::read_file(path)) << key << " differs from the built file";
    // Packing may add at most 16 bytes, which leaves room for tiny or empty files that do not
    // shrink.
    EXPECT_LE(e->data.size(), bytes->size() + 16) << key;
  }
}
