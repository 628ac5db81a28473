#include "db/kept_load.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

#include "lib/fsutil.hpp"

namespace ov::accel {

namespace {

// "OVLOAD" and the format number: a file of another format is not read.
constexpr char kMagic[8] = {'O', 'V', 'L', 'O', 'A', 'D', '\0', '\2'};
constexpr std::uint32_t kHasDocs = 1, kHasPrice = 2, kRowidIsLcsc = 4;
// Bounds of what a library can hold (the load refuses more itself).
constexpr std::uint64_t kMaxEntries = std::uint64_t{1} << 28;
constexpr std::uint64_t kMaxRanges = 16;
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 31;

std::atomic<std::int64_t> g_keep_parts{kKeepLoadParts};

// A 64-bit checksum of the bytes: four lanes of eight-byte words, each word
// mixed into its lane by steps that are one-to-one, so a changed word always
// changes the sum; the bytes after the last whole group go into the first lane.
std::uint64_t checksum(std::string_view bytes) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  auto mix = [](std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * kMul;
    return h ^ (h >> 29);
  };
  std::uint64_t lane[4] = {1, 2, 3, 4};
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (int l = 0; l < 4; ++l) {
      std::uint64_t w;
      std::memcpy(&w, p + i + 8 * l, 8);
      lane[l] = mix(lane[l], w);
    }
  for (; i < n; ++i) lane[0] = mix(lane[0], static_cast<unsigned char>(p[i]));
  std::uint64_t h = mix(n, lane[0]);
  for (int l = 1; l < 4; ++l) h = mix(h, lane[l]);
  return h;
}

// The sum a file records: of its content and of the flags that say how the
// content is read (the rest of the head is compared whole on reading).
std::uint64_t seal(std::uint32_t flags, std::string_view body) {
  std::uint64_t h = (checksum(body) ^ flags) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

class Writer {
 public:
  template <class T>
  void put(const T& v) {
    out_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  template <class T>
  void put_all(const std::vector<T>& v) {
    put(static_cast<std::uint64_t>(v.size()));
    out_.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
  }
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <class T>
  bool get(T& v) {
    if (in_.size() - at_ < sizeof v) return false;
    std::memcpy(&v, in_.data() + at_, sizeof v);
    at_ += sizeof v;
    return true;
  }
  template <class T>
  bool get_all(std::vector<T>& v) {
    std::uint64_t n = 0;
    if (!get(n) || n > kMaxEntries || (in_.size() - at_) / sizeof(T) < n) return false;
    v.resize(static_cast<std::size_t>(n));
    if (n) std::memcpy(v.data(), in_.data() + at_, static_cast<std::size_t>(n) * sizeof(T));
    at_ += static_cast<std::size_t>(n) * sizeof(T);
    return true;
  }
  bool done() const { return at_ == in_.size(); }

 private:
  std::string_view in_;
  std::size_t at_ = 0;
};

void put_identity(Writer& w, const FileIdentity& id) {
  w.put(id.device);
  w.put(id.inode);
  w.put(id.size);
  w.put(id.mtime_ns);
  w.put(id.header);
}

bool get_identity(Reader& r, FileIdentity& id) {
  return r.get(id.device) && r.get(id.inode) && r.get(id.size) && r.get(id.mtime_ns) && r.get(id.header);
}

static_assert(sizeof(PriceEntry) == 8 && sizeof(LibraryAccel::Range) == 16);

// Every part of the descending order has the stock the ascending one gives
// it (each part once in the ascending order, every part of the descending one
// in it, and seen the bitmap of its numbers). The walks by stock and the
// in-stock bitmap take the ascending order's stocks, the walk by descending
// price the other's.
bool same_stocks(const std::vector<std::uint64_t>& seen, const std::vector<PriceEntry>& asc,
                 const std::vector<PriceEntry>& desc) {
  if (seen.size() > asc.size()) {
    // Numbers far apart: both orders by number, side by side.
    auto by_number = [](std::vector<PriceEntry> v) {
      std::sort(v.begin(), v.end(), [](const PriceEntry& x, const PriceEntry& y) { return x.lcsc < y.lcsc; });
      return v;
    };
    const auto a = by_number(asc), d = by_number(desc);
    return std::equal(a.begin(), a.end(), d.begin(), d.end(),
                      [](const PriceEntry& x, const PriceEntry& y) { return x.lcsc == y.lcsc && x.stock == y.stock; });
  }
  // Each part's stock at the rank of its number among all the numbers.
  std::vector<std::uint32_t> before(seen.size());
  std::uint32_t sum = 0;
  for (std::size_t w = 0; w < seen.size(); ++w) {
    before[w] = sum;
    sum += static_cast<std::uint32_t>(std::popcount(seen[w]));
  }
  auto rank = [&](std::uint32_t lcsc) {
    const std::uint64_t below = seen[lcsc >> 6] & ((1ull << (lcsc & 63)) - 1);
    return before[lcsc >> 6] + static_cast<std::uint32_t>(std::popcount(below));
  };
  std::vector<std::int32_t> stock(asc.size());
  for (const auto& e : asc) stock[rank(e.lcsc)] = e.stock;
  for (const auto& e : desc)
    if (stock[rank(e.lcsc)] != e.stock) return false;
  return true;
}

}  // namespace

std::optional<FileIdentity> identify(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  FileIdentity id;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    std::size_t got = 0;
    while (ok && got < id.header.size()) {
      ssize_t n = ::read(fd, id.header.data() + got, id.header.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return id;
}

std::string kept_load_path(const std::string& library_path) { return library_path + ".load"; }

std::string encode_load(const FileIdentity& identity, const LoadView& data) {
  Writer payload;
  if (data.docs) {
    payload.put_all(data.docs->tokens);
    payload.put_all(data.docs->present);
  }
  if (data.price) {
    payload.put(data.price->max_lcsc);
    payload.put_all(data.price->asc);
    payload.put_all(data.price->desc);
  }
  payload.put(data.part_count);
  payload.put_all(*data.ranges);

  Writer w;
  w.bytes().append(kMagic, sizeof kMagic);
  std::uint32_t flags = (data.docs ? kHasDocs : 0) | (data.price ? kHasPrice : 0) |
                        (data.rowid_is_lcsc ? kRowidIsLcsc : 0);
  w.put(flags);
  put_identity(w, identity);
  w.put(static_cast<std::uint64_t>(payload.bytes().size()));
  w.put(seal(flags, payload.bytes()));
  w.bytes() += payload.bytes();
  return std::move(w.bytes());
}

std::optional<LoadData> decode_load(std::string_view bytes, const FileIdentity& identity) {
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  Reader head(bytes.substr(sizeof kMagic));
  std::uint32_t flags = 0;
  FileIdentity made_for;
  std::uint64_t length = 0, sum = 0;
  if (!head.get(flags) || (flags & ~(kHasDocs | kHasPrice | kRowidIsLcsc)) || !get_identity(head, made_for) ||
      !head.get(length) || !head.get(sum))
    return std::nullopt;
  if (!(made_for == identity)) return std::nullopt;
  const std::size_t head_bytes = sizeof kMagic + sizeof flags + 4 * 8 + made_for.header.size() + 2 * 8;
  if (bytes.size() < head_bytes || bytes.size() - head_bytes != length) return std::nullopt;
  std::string_view body = bytes.substr(head_bytes);
  if (seal(flags, body) != sum) return std::nullopt;

  LoadData data;
  data.rowid_is_lcsc = flags & kRowidIsLcsc;
  Reader r(body);
  if (flags & kHasDocs) {
    auto docs = std::make_unique<DocSizes>();
    // Every rowid below the count of token counts has its presence bit.
    if (!r.get_all(docs->tokens) || !r.get_all(docs->present) || docs->present.size() * 64 < docs->tokens.size())
      return std::nullopt;
    data.docs = std::move(docs);
  }
  if (flags & kHasPrice) {
    auto price = std::make_shared<PriceOrder>();
    if (!r.get(price->max_lcsc) || !r.get_all(price->asc) || !r.get_all(price->desc) ||
        price->asc.size() != price->desc.size())
      return std::nullopt;
    // Every entry's part number indexes the bitmaps made for max_lcsc, which
    // is the largest of them as the load works it out (no larger: the bitmaps
    // are sized by it), and both orders hold the same parts.
    std::uint32_t largest = 0;
    for (const auto* order : {&price->asc, &price->desc})
      for (const auto& e : *order) {
        if (e.lcsc > price->max_lcsc) return std::nullopt;
        largest = std::max(largest, e.lcsc);
      }
    if (largest != price->max_lcsc) return std::nullopt;
    // One bitmap of the size the in-stock one gets: no part twice in the
    // ascending order, every part of the descending order is in it, and
    // then every one of the ascending order was met in the descending one.
    std::vector<std::uint64_t> seen((largest >> 6) + 1, 0);
    auto bit = [&](std::uint32_t lcsc) { return 1ull << (lcsc & 63); };
    for (const auto& e : price->asc) {
      if (seen[e.lcsc >> 6] & bit(e.lcsc)) return std::nullopt;
      seen[e.lcsc >> 6] |= bit(e.lcsc);
    }
    for (const auto& e : price->desc)
      if (!(seen[e.lcsc >> 6] & bit(e.lcsc))) return std::nullopt;
    if (!same_stocks(seen, price->asc, price->desc)) return std::nullopt;
    for (const auto& e : price->desc) seen[e.lcsc >> 6] &= ~bit(e.lcsc);
    for (const auto& e : price->asc)
      if (seen[e.lcsc >> 6] & bit(e.lcsc)) return std::nullopt;
    data.price = std::move(price);
  }
  if (!r.get(data.part_count) || data.part_count < 0 || !r.get_all(data.ranges) || !r.done()) return std::nullopt;
  // The ranges follow each other without a gap and cover every integer.
  if (!data.ranges.empty()) {
    if (data.ranges.size() < 2 || data.ranges.size() > kMaxRanges ||
        data.ranges.front().lo != std::numeric_limits<std::int64_t>::min() ||
        data.ranges.back().hi != std::numeric_limits<std::int64_t>::max())
      return std::nullopt;
    for (std::size_t i = 0; i < data.ranges.size(); ++i) {
      if (data.ranges[i].lo > data.ranges[i].hi) return std::nullopt;
      if (i > 0 && (data.ranges[i - 1].hi == std::numeric_limits<std::int64_t>::max() ||
                    data.ranges[i - 1].hi + 1 != data.ranges[i].lo))
        return std::nullopt;
    }
  }
  return data;
}

std::optional<LoadData> read_kept_load(const std::string& library_path, const FileIdentity& identity) {
  std::string bytes;
  if (fsutil::read_regular_file(kept_load_path(library_path), kMaxFileBytes, bytes) != 0) return std::nullopt;
  return decode_load(bytes, identity);
}

std::optional<std::string> write_kept_load(const std::string& library_path, const FileIdentity& identity,
                                           const LoadView& data) {
  return fsutil::replace_file_atomically(kept_load_path(library_path), encode_load(identity, data), 0644);
}

std::int64_t keep_load_parts() { return g_keep_parts.load(); }
void set_keep_load_parts(std::optional<std::int64_t> parts) { g_keep_parts.store(parts.value_or(kKeepLoadParts)); }

}  // namespace ov::accel
