// embed-assets: build-time host tool. Compresses every file of the page's
// build output with Brotli and writes a C++ source holding the sorted asset
// table, plus the window icon decoded to raw RGBA.
//
//   embed-assets OUT.cpp ASSET-DIR ICON.png [CACHE-DIR]
//
// With CACHE-DIR, a file whose bytes were compressed before (by any build
// that shares the directory) is taken from there instead of compressed again:
// each entry keeps the file's bytes beside their compressed form, and is used
// only when those bytes are equal.
// A missing ASSET-DIR gives an empty table, so the program still builds
// before the page has ever been built.
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/fsutil.hpp"

namespace fs = std::filesystem;

namespace {

struct Item {
  std::string key;   // "/" + path relative to the asset root, '/'-separated
  fs::path file;
  std::string raw;
  std::string packed;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string compress(const std::string& raw) {
  size_t cap = BrotliEncoderMaxCompressedSize(raw.size());
  if (cap == 0) cap = raw.size() + 1024;
  std::string out(cap, '\0');
  size_t n = cap;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &n,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(n);
  return out;
}

// The cache entry for `raw` (settings, size and FNV-1a hash of the bytes in
// the name): "NAME.raw" holds the bytes, "NAME.br" their compressed form.
fs::path cache_entry(const fs::path& dir, const std::string& raw) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : raw) h = (h ^ c) * 1099511628211ull;
  char name[64];
  std::snprintf(name, sizeof name, "q%d-w%d-%zu-%016llx", BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, raw.size(),
                static_cast<unsigned long long>(h));
  return dir / name;
}

bool read_if_exists(const fs::path& p, std::string& out) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  out = read_all(p);
  return true;
}

// Writes through a temporary file, so a reader never sees half an entry.
void write_atomically(const fs::path& p, const std::string& bytes) {
  if (auto err = ov::fsutil::replace_file_atomically(p, bytes, 0644))
    throw std::runtime_error("cannot write " + p.string() + ": " + *err);
}

std::string compress_cached(const std::string& raw, const fs::path& cache_dir) {
  if (cache_dir.empty()) return compress(raw);
  fs::path entry = cache_entry(cache_dir, raw);
  std::string seen, packed;
  if (read_if_exists(fs::path(entry) += ".raw", seen) && seen == raw &&
      read_if_exists(fs::path(entry) += ".br", packed))
    return packed;
  packed = compress(raw);
  // The compressed form first: an entry is complete once its bytes are there.
  write_atomically(fs::path(entry) += ".br", packed);
  write_atomically(fs::path(entry) += ".raw", raw);
  return packed;
}

// Bytes as a C++ string literal: printable ASCII as is, everything else as a
// three-digit octal escape (so a following digit can never extend it).
void write_literal(std::ostream& os, const std::string& bytes) {
  os << '"';
  size_t col = 0;
  for (unsigned char c : bytes) {
    if (col >= 96) {
      os << "\"\n    \"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      os << c;
      col += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      os << buf;
      col += 4;
    }
  }
  os << '"';
}

std::string cpp_string(const std::string& s) {
  std::ostringstream os;
  write_literal(os, s);
  return os.str();
}

std::vector<unsigned char> icon_rgba(const fs::path& png, int& w, int& h) {
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), &err);
  if (!pb) {
    std::string msg = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    throw std::runtime_error("cannot read icon " + png.string() + ": " + msg);
  }
  if (!gdk_pixbuf_get_has_alpha(pb)) {
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    g_object_unref(pb);
    pb = with_alpha;
  }
  w = gdk_pixbuf_get_width(pb);
  h = gdk_pixbuf_get_height(pb);
  if (gdk_pixbuf_get_bits_per_sample(pb) != 8 || gdk_pixbuf_get_n_channels(pb) != 4)
    throw std::runtime_error("icon is not 8-bit RGBA");
  int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  std::vector<unsigned char> out;
  out.reserve(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) out.insert(out.end(), px + y * stride, px + y * stride + w * 4);
  g_object_unref(pb);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: embed-assets OUT.cpp ASSET-DIR ICON.png [CACHE-DIR]\n";
    return 2;
  }
  try {
    fs::path out_path = argv[1], root = argv[2], icon = argv[3];
    fs::path cache_dir = argc == 5 ? fs::path(argv[4]) : fs::path();
    if (!cache_dir.empty()) fs::create_directories(cache_dir);
    std::vector<Item> items;
    std::error_code ec;
    if (fs::is_directory(root, ec)) {
      for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        Item item;
        item.file = it->path();
        item.key = "/" + fs::relative(it->path(), root).generic_string();
        items.push_back(std::move(item));
      }
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });

    // Brotli at its best quality is slow on the larger files: one thread each.
    std::vector<std::thread> threads;
    std::vector<std::string> errors(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      threads.emplace_back([&, i] {
        try {
          items[i].raw = read_all(items[i].file);
          items[i].packed = compress_cached(items[i].raw, cache_dir);
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& e : errors)
      if (!e.empty()) throw std::runtime_error(e);

    int iw = 0, ih = 0;
    auto rgba = icon_rgba(icon, iw, ih);

    std::ostringstream os;
    os << "// Generated by embed-assets from " << root.generic_string() << ". Do not edit.\n"
       << "#include \"platform/assets.hpp\"\n\n"
       << "namespace ov::platform::generated {\n\n"
       << "using namespace std::string_view_literals;\n\n";
    os << "const AssetEntry kAssetEntries[] = {\n";
    size_t raw_total = 0, packed_total = 0;
    for (const auto& item : items) {
      os << "  {" << cpp_string(item.key) << "sv,\n    ";
      write_literal(os, item.packed);
      os << "sv,\n    " << item.raw.size() << "u},\n";
      raw_total += item.raw.size();
      packed_total += item.packed.size();
    }
    if (items.empty()) os << "  {\"\"sv, \"\"sv, 0u},  // placeholder: the table is empty\n";
    os << "};\n";
    os << "const std::size_t kAssetCount = " << items.size() << ";\n\n";
    os << "const int kIconWidth = " << iw << ";\n"
       << "const int kIconHeight = " << ih << ";\n"
       << "const std::string_view kIconRgba = ";
    write_literal(os, std::string(rgba.begin(), rgba.end()));
    os << "sv;\n\n}  // namespace ov::platform::generated\n";

    // Write through a temporary file so an interrupted run leaves no half table.
    fs::path tmp = out_path;
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << os.str();
      if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, out_path);
    std::cout << "embed-assets: " << items.size() << " files, " << raw_total << " bytes, " << packed_total
              << " stored\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "embed-assets: " << e.what() << "\n";
    return 1;
  }
}
