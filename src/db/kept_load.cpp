#include "db/kept_load.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "lib/fsutil.hpp"
#include "lib/threads.hpp"
#include "logging/log.hpp"

namespace ov::accel {

namespace {

// "OVLOAD" and the format number: a file of another format is not read.
constexpr char kMagic[8] = {'O', 'V', 'L', 'O', 'A', 'D', '\0', '\2'};
constexpr std::uint32_t kHasDocs = 1, kHasPrice = 2, kRowidIsLcsc = 4;
// Bounds of what a library can hold (the load refuses more itself).
constexpr std::uint64_t kMaxEntries = std::uint64_t{1} << 28;
constexpr std::uint64_t kMaxRanges = 16;
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 31;
// A write-ahead log of no more than its header holds no frame.
constexpr off_t kWalHeaderBytes = 32;

std::atomic<std::int64_t> g_keep_parts{kKeepLoadParts};

// A 64-bit checksum of a run of bytes, taken in as many pieces as it comes
// in: four lanes of eight-byte words, each word mixed into its lane by steps
// that are one-to-one, so a changed word always changes the sum; the bytes
// after the last whole group go into the first lane.
class Checksum {
 public:
  void add(const void* data, std::size_t n) {
    if (n == 0) return;  // the data of an empty vector may be null
    const char* p = static_cast<const char*>(data);
    total_ += n;
    if (held_) {
      const std::size_t take = std::min(kGroup - held_, n);
      std::memcpy(group_ + held_, p, take);
      held_ += take;
      p += take;
      n -= take;
      if (held_ < kGroup) return;
      mix_group(group_);
      held_ = 0;
    }
    for (; n >= kGroup; p += kGroup, n -= kGroup) mix_group(p);
    std::memcpy(group_, p, n);
    held_ = n;
  }
  std::uint64_t sum() const {
    std::uint64_t first = lane_[0];
    for (std::size_t i = 0; i < held_; ++i) first = mix(first, static_cast<unsigned char>(group_[i]));
    std::uint64_t h = mix(total_, first);
    for (int l = 1; l < 4; ++l) h = mix(h, lane_[l]);
    return h;
  }

 private:
  static constexpr std::size_t kGroup = 32;
  static std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
  }
  void mix_group(const char* p) {
    for (int l = 0; l < 4; ++l) {
      std::uint64_t w;
      std::memcpy(&w, p + 8 * l, 8);
      lane_[l] = mix(lane_[l], w);
    }
  }
  std::uint64_t lane_[4] = {1, 2, 3, 4};
  std::uint64_t total_ = 0;
  char group_[kGroup];
  std::size_t held_ = 0;
};

// The sum a file records: of its content and of the flags that say how the
// content is read (the rest of the head is compared whole on reading).
std::uint64_t seal(std::uint32_t flags, const Checksum& body) {
  std::uint64_t h = (body.sum() ^ flags) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

// Asks for the whole 2 MiB pages inside a buffer that nothing has written yet
// to be backed by huge pages: each small page of fresh memory costs a fault
// when it is first written, which for the tens of megabytes of a large
// library's orders is most of the time their read takes. Only a hint: where
// the system does not give them, the buffer is the same.
void prefer_huge_pages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t from = (at + kHuge - 1) & ~(kHuge - 1), to = (at + bytes) & ~(kHuge - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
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

// The bytes of a kept file, in memory or read from the file's descriptor.
struct Bytes {
  std::string_view in;
  bool read(std::size_t at, void* to, std::size_t n) const {
    if (at > in.size() || in.size() - at < n) return false;
    if (n) std::memcpy(to, in.data() + at, n);
    return true;
  }
  // Nothing follows `at`.
  bool ends_at(std::size_t at) const { return at == in.size(); }
};

struct Descriptor {
  int fd;
  bool read(std::size_t at, void* to, std::size_t n) const {
    char* p = static_cast<char*>(to);
    while (n) {
      ssize_t got = ::pread(fd, p, std::min<std::size_t>(n, std::size_t{1} << 30), static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // cut while it was read
      p += got;
      at += static_cast<std::size_t>(got);
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  bool ends_at(std::size_t at) const {
    char extra;
    for (;;) {
      ssize_t got = ::pread(fd, &extra, 1, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      return got == 0;
    }
  }
};

// Fills a vector with the n elements of a part of the content, read straight
// into it (no copy of the whole file is made first).
// False when it cannot be read or the memory cannot be had.
template <class Source, class T>
bool fill(const Source& src, std::size_t at, std::uint64_t n, std::vector<T>& v) noexcept {
  try {
    v.reserve(static_cast<std::size_t>(n));
    prefer_huge_pages(v.data(), static_cast<std::size_t>(n) * sizeof(T));
    v.resize(static_cast<std::size_t>(n));
  } catch (...) {
    return false;
  }
  return src.read(at, v.data(), v.size() * sizeof(T));
}

void put_identity(Writer& w, const FileIdentity& id) {
  w.put(id.device);
  w.put(id.inode);
  w.put(id.size);
  w.put(id.mtime_ns);
  w.put(id.header);
}

// The head: the format, the flags, the identity, the content's length and sum.
constexpr std::size_t kHeadBytes = sizeof kMagic + 4 + 4 * 8 + sizeof FileIdentity::header + 2 * 8;

static_assert(sizeof(PriceEntry) == 8 && sizeof(LibraryAccel::Range) == 16);

// Every part of the descending order is in the ascending one and has the
// stock the ascending one gives it (each part once in the ascending order,
// seen the bitmap of its numbers). The walks by stock and the in-stock bitmap
// take the ascending order's stocks, the walk by descending price the other's.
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
  const NumberRanks rank(seen);
  std::vector<std::int32_t> stock(asc.size());
  for (const auto& e : asc) stock[rank(e.lcsc)] = e.stock;
  for (const auto& e : desc)
    if (!rank.has(e.lcsc) || stock[rank(e.lcsc)] != e.stock) return false;
  return true;
}

template <class Source>
std::optional<LoadData> decode(const Source& src, const FileIdentity& identity, ReadTimes* times) {
  auto clock = std::chrono::steady_clock::now();
  char head[kHeadBytes];
  if (!src.read(0, head, sizeof head) || std::memcmp(head, kMagic, sizeof kMagic) != 0) return std::nullopt;
  std::uint32_t flags = 0;
  FileIdentity made_for;
  std::uint64_t length = 0, sum = 0;
  {
    const char* p = head + sizeof kMagic;
    auto get = [&p](auto& v) {
      std::memcpy(&v, p, sizeof v);
      p += sizeof v;
    };
    get(flags);
    get(made_for.device);
    get(made_for.inode);
    get(made_for.size);
    get(made_for.mtime_ns);
    get(made_for.header);
    get(length);
    get(sum);
  }
  if ((flags & ~(kHasDocs | kHasPrice | kRowidIsLcsc)) || !(made_for == identity) || length > kMaxFileBytes)
    return std::nullopt;

  // Where each part of the content lies: the counts first, each within
  // what is left of the content, and nothing after it.
  const std::size_t end = kHeadBytes + static_cast<std::size_t>(length);
  std::size_t at = kHeadBytes;
  struct Part {
    std::size_t at = 0;
    std::uint64_t n = 0;
  };
  auto value = [&](auto& v) {
    if (end - at < sizeof v || !src.read(at, &v, sizeof v)) return false;
    at += sizeof v;
    return true;
  };
  auto part = [&](std::size_t size, Part& p) {
    if (!value(p.n) || p.n > kMaxEntries || (end - at) / size < p.n) return false;
    p.at = at;
    at += static_cast<std::size_t>(p.n) * size;
    return true;
  };
  const bool has_docs = flags & kHasDocs, has_price = flags & kHasPrice;
  Part tokens, present, asc, desc, ranges;
  std::uint32_t max_lcsc = 0;
  std::int64_t part_count = 0;
  if (has_docs && !(part(sizeof(std::uint16_t), tokens) && part(sizeof(std::uint64_t), present)))
    return std::nullopt;
  if (has_price && !(value(max_lcsc) && part(sizeof(PriceEntry), asc) && part(sizeof(PriceEntry), desc)))
    return std::nullopt;
  if (!value(part_count) || !part(sizeof(LibraryAccel::Range), ranges) || at != end || !src.ends_at(end))
    return std::nullopt;

  // The large parts are read each on a thread of its own (most of their time
  // is the first writing of fresh memory), and the stock order is made from
  // the ascending price order while the rest is read and checked. Nothing
  // of it is used unless all of it passes the checks below.
  LoadData data;
  data.rowid_is_lcsc = flags & kRowidIsLcsc;
  data.part_count = part_count;
  if (has_docs) data.docs = std::make_unique<DocSizes>();
  if (has_price) {
    data.price = std::make_shared<PriceOrder>();
    data.price->max_lcsc = max_lcsc;
  }
  std::atomic<bool> tokens_read{!has_docs}, desc_read{!has_price}, asc_read{!has_price};
  std::optional<Beside> stock;
  {
    Beside reading_tokens([&] {
      if (has_docs) tokens_read = fill(src, tokens.at, tokens.n, data.docs->tokens);
    });
    Beside reading_desc([&] {
      if (has_price) desc_read = fill(src, desc.at, desc.n, data.price->desc);
    });
    if (has_price && fill(src, asc.at, asc.n, data.price->asc)) {
      asc_read = true;
      // Left unmade when it fails: it is then made again after the checks.
      stock.emplace([&]() noexcept {
        try {
          data.price->stock = by_stock(data.price->asc);
        } catch (...) {
        }
      });
    }
    if ((has_docs && !fill(src, present.at, present.n, data.docs->present)) ||
        !fill(src, ranges.at, ranges.n, data.ranges))
      return std::nullopt;
  }
  if (!tokens_read || !desc_read || !asc_read) return std::nullopt;
  // The sum of the content as it was read, in the file's order.
  Checksum body;
  auto add = [&body](const auto& v) { body.add(&v, sizeof v); };
  auto add_all = [&body](const auto& v) {
    const std::uint64_t n = v.size();
    body.add(&n, sizeof n);
    body.add(v.data(), v.size() * sizeof v[0]);
  };
  if (has_docs) {
    add_all(data.docs->tokens);
    add_all(data.docs->present);
  }
  if (has_price) {
    add(data.price->max_lcsc);
    add_all(data.price->asc);
    add_all(data.price->desc);
  }
  add(data.part_count);
  add_all(data.ranges);
  if (seal(flags, body) != sum) return std::nullopt;
  if (times) times->read_ms = ms_since(clock);

  // Every rowid below the count of token counts has its presence bit.
  if (data.docs && data.docs->present.size() * 64 < data.docs->tokens.size()) return std::nullopt;
  if (data.price) {
    auto& price = *data.price;
    if (price.asc.size() != price.desc.size()) return std::nullopt;
    // Every entry's part number indexes the bitmaps made for max_lcsc, which
    // is the largest of them as the load works it out (no larger: the bitmaps
    // are sized by it), and both orders hold the same parts.
    std::uint32_t largest = 0;
    for (const auto* order : {&price.asc, &price.desc})
      for (const auto& e : *order) {
        if (e.lcsc > price.max_lcsc) return std::nullopt;
        largest = std::max(largest, e.lcsc);
      }
    if (largest != price.max_lcsc) return std::nullopt;
    // One bitmap of the size the in-stock one gets: no part twice in the
    // ascending order, and each part of the descending order is met in it
    // once (its bit is taken away when it is met). The orders being of one
    // length, the descending one then holds every part of the ascending one.
    std::vector<std::uint64_t> seen((largest >> 6) + 1, 0);
    auto bit = [](std::uint32_t lcsc) { return 1ull << (lcsc & 63); };
    for (const auto& e : price.asc) {
      if (seen[e.lcsc >> 6] & bit(e.lcsc)) return std::nullopt;
      seen[e.lcsc >> 6] |= bit(e.lcsc);
    }
    if (!same_stocks(seen, price.asc, price.desc)) return std::nullopt;
    for (const auto& e : price.desc) {
      if (!(seen[e.lcsc >> 6] & bit(e.lcsc))) return std::nullopt;
      seen[e.lcsc >> 6] &= ~bit(e.lcsc);
    }
  }
  if (data.part_count < 0) return std::nullopt;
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
  if (stock) stock->join();
  if (times) times->check_ms = ms_since(clock);
  return data;
}

}  // namespace

double ms_since(std::chrono::steady_clock::time_point& t) {
  const auto now = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - t).count();
  t = now;
  return ms;
}

bool wal_holds_frames(const std::string& library_path) {
  // SQLite keeps the log beside the file the name resolves to, every link
  // on the way followed.
  char* real = ::realpath(library_path.c_str(), nullptr);
  if (!real) return true;
  const std::string wal = std::string(real) + "-wal";
  std::free(real);
  struct stat st {};
  if (::stat(wal.c_str(), &st) != 0) return errno != ENOENT;
  return !S_ISREG(st.st_mode) || st.st_size > kWalHeaderBytes;
}

std::optional<FileIdentity> identify(const std::string& path) {
  if (wal_holds_frames(path)) return std::nullopt;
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

namespace {

// A kept file (st its status) that this process takes for its own: its
// user's, or, run as root, one of the owner of the folder it is in, as a
// kept file that a run as root writes there is made (that user may change
// the library beside it as well).
bool kept_file_of_ours(const std::string& path, const struct stat& st) {
  struct stat folder {};
  if (st.st_uid == ::geteuid()) return true;
  return ::stat(fsutil::folder_of(path).c_str(), &folder) == 0 && fsutil::ours_in(st, folder);
}

}  // namespace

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
  Checksum body;
  body.add(payload.bytes().data(), payload.bytes().size());
  w.put(seal(flags, body));
  w.bytes() += payload.bytes();
  return std::move(w.bytes());
}

std::optional<LoadData> decode_load(std::string_view bytes, const FileIdentity& identity) {
  return decode(Bytes{bytes}, identity, nullptr);
}

std::optional<LoadData> read_kept_load(const std::string& library_path, const FileIdentity& identity,
                                       ReadTimes* times) {
  // Only a regular file, not a link, checked before the open (a FIFO or a
  // device is never opened) and again on the descriptor, which is opened
  // non-blocking; and only one of ours that nobody else may write: what it
  // holds is answered as the library's own. Ours is also the one that a run
  // as root made in its user's folder, which is that user's (kept_file_of_ours).
  const std::string path = kept_load_path(library_path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<LoadData> data;
  if (::fstat(fd, &st) == 0 && kept_file_of_ours(path, st) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
      st.st_size >= 0 && static_cast<std::uintmax_t>(st.st_size) <= kMaxFileBytes)
    data = decode(Descriptor{fd}, identity, times);
  ::close(fd);
  return data;
}

std::optional<std::string> write_kept_load(const std::string& library_path, const FileIdentity& identity,
                                           const LoadView& data) {
  // Only a kept file of ours is replaced (not another user's, nor a link).
  const std::string path = kept_load_path(library_path);
  struct stat st {};
  std::optional<std::string> error;
  if (::lstat(path.c_str(), &st) == 0 && !(S_ISREG(st.st_mode) && kept_file_of_ours(path, st)))
    error = "not a regular file of this user: " + path;
  else
    error = fsutil::replace_file_atomically(path, encode_load(identity, data), 0644);
  if (error) logging::warn(logging::kDb, "kept load not written", {{"path", path}, {"error", *error}});
  return error;
}

std::int64_t keep_load_parts() { return g_keep_parts.load(); }
void set_keep_load_parts(std::optional<std::int64_t> parts) { g_keep_parts.store(parts.value_or(kKeepLoadParts)); }

}  // namespace ov::accel
