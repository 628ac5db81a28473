#pragma once
// What one open parts library keeps to answer the catalog statements faster
// without changing a byte of their answers: the layout facts the faster forms
// rely on (checked at open, never assumed), the price and stock orders of its
// parts and the full-text rowid check (loaded in the background on
// connections of their own), and the unfiltered lists once computed.
#include <sqlite3.h>

#include <any>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ov::accel {

// Process-wide switch. Off, every catalog command runs its plain statements
// only (the benchmark and the differential tests compare both).
void set_enabled(bool on);
bool enabled();

// The SQLite release, as major * 1000 + minor (3.40 is 3040), on which the
// faster forms were shown to answer the plain statements' bytes: they work
// out bm25() themselves and rely on the order in which SQLite's sorter hands
// out ties. With any other release a library gets no faster forms.
inline constexpr int kProvenSqliteRelease = 3040;

// The SQLite version number the libraries are opened with
// (sqlite3_libversion_number(), e.g. 3040001), unless a test has set another.
int sqlite_version_number();
// Sets the version number taken instead of SQLite's own (nullopt: SQLite's
// own again). Tests only; test builds also take it from OV_TEST_SQLITE_VERSION.
void set_sqlite_version_number(std::optional<int> number);

// How many times each faster form answered (tests check that the differential
// comparisons really reach them).
enum class Form { RowidJoin, SpecMember, SpecDriven, PriceWalk, KeptList, OwnRank, Partitioned, PartitionedRank,
                  PartitionedValues, RankWalk, StockedValues, StockWalk, WithoutMakers, kCount };
void count_taken(Form form);
std::int64_t taken(Form form);

// What the statements' joins rely on, read from the schema at open.
struct Layout {
  // parts.lcsc, categories.id and manufacturers.id are each their table's
  // INTEGER PRIMARY KEY (unique, never NULL), the four are plain tables, and
  // part_specs.lcsc has integer affinity.
  bool keys = false;
  // parts_fts is an FTS5 table.
  bool fts5 = false;
  // An index of part_specs starts with key (a filter's rows are counted cheaply).
  bool specs_by_key = false;
  // The texts the lists and value facets group by (category, subcategory,
  // manufacturer name, package, parameter value) compare byte by byte: their
  // columns and every index over them use the BINARY collation. Groups
  // counted apart can then be merged in the order SQLite gives them.
  bool binary_groups = false;
};

Layout read_layout(sqlite3* db);

// One entry of a price or stock order: a part whose category row exists and
// whose stock is not NULL (no other part can pass "p.stock >= ?" and the join).
struct PriceEntry {
  std::uint32_t lcsc;
  std::int32_t stock;
};

// The token count of every full-text row (the sum over its columns), indexed
// by rowid, as parts_fts_docsize holds it.
struct DocSizes {
  std::vector<std::uint16_t> tokens;
  std::vector<std::uint64_t> present;  // one bit per rowid that has a row
};

// The statistics bm25() works out for a full-text expression before it
// scores the first row: the number of phrases, the mean token count of a row
// and each phrase's inverse document frequency. They depend on the expression
// and the library alone (a library is never written while it is open).
struct RankStats {
  int phrases = 0;
  double avgdl = 0;
  std::vector<double> idf;
};

// While one lives, "ov_bm25" on this thread takes the statistics given
// instead of working them out (each query of a phrase reads its whole
// doclist), provided the expression has as many phrases.
class UseRankStats {
 public:
  explicit UseRankStats(const RankStats* stats);
  ~UseRankStats();
  UseRankStats(const UseRankStats&) = delete;
  UseRankStats& operator=(const UseRankStats&) = delete;

 private:
  const RankStats* previous_;
};

// One match of a scan in rank order: its rank and its full-text rowid.
struct Scored {
  double rank;
  std::int64_t rowid;
};

// While one lives, "ov_keep(rowid, rank)" on this thread appends each pair
// it is called with to `out` (the scan then hands no row back one by one).
class KeepScores {
 public:
  explicit KeepScores(std::vector<Scored>* out);
  ~KeepScores();
  KeepScores(const KeepScores&) = delete;
  KeepScores& operator=(const KeepScores&) = delete;
  // Every pair was an integer rowid and a real rank.
  bool ok() const;

 private:
  std::vector<Scored>* previous_;
  bool previous_ok_;
};

// While one lives, "ov_bm25" on this thread copies the statistics it works
// out for a statement to `out` (phrases stays as it was when none are).
class CaptureRankStats {
 public:
  explicit CaptureRankStats(RankStats* out);
  ~CaptureRankStats();
  CaptureRankStats(const CaptureRankStats&) = delete;
  CaptureRankStats& operator=(const CaptureRankStats&) = delete;

 private:
  RankStats* previous_;
  const RankStats* previous_use_;
};

// An allocator that leaves each new element of a trivial type unwritten: a
// resize then writes no page of the memory (its user writes every element).
template <class T>
struct Unwritten : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <class U>
  struct rebind {
    using other = Unwritten<U>;
  };
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using StockEntries = std::vector<PriceEntry, Unwritten<PriceEntry>>;

struct PriceOrder {
  // "p.unit_price IS NULL, p.unit_price ASC" and "p.unit_price DESC", ties by lcsc.
  std::vector<PriceEntry> asc, desc;
  std::uint32_t max_lcsc = 0;
  // The same parts by "p.stock DESC", ties by lcsc: made from asc after the
  // orders are read or read back (see by_stock), never kept in a file.
  // "p.stock ASC", ties by lcsc, is its runs of equal stock from the last.
  StockEntries stock;
  // One bit per part number of those entries whose stock is at least 1.
  std::vector<std::uint64_t> in_stock;
  bool stocked(std::int64_t lcsc) const {
    return lcsc >= 0 && static_cast<std::uint64_t>(lcsc) <= max_lcsc &&
           (in_stock[static_cast<std::size_t>(lcsc) >> 6] >> (lcsc & 63) & 1);
  }
};

// The rank of each number of a set among all of them, from the bitmap of the
// set (bit n of word n / 64 for the number n), which must outlive it.
class NumberRanks {
 public:
  explicit NumberRanks(const std::vector<std::uint64_t>& bits) : bits_(bits), before_(bits.size()) {
    for (std::size_t w = 0; w < bits.size(); ++w) {
      before_[w] = count_;
      count_ += static_cast<std::uint32_t>(std::popcount(bits[w]));
    }
  }
  bool has(std::uint32_t n) const { return bits_[n >> 6] >> (n & 63) & 1; }
  // The count of the set's numbers below n.
  std::uint32_t operator()(std::uint32_t n) const {
    return before_[n >> 6] + static_cast<std::uint32_t>(std::popcount(bits_[n >> 6] & ((1ull << (n & 63)) - 1)));
  }
  std::uint32_t count() const { return count_; }

 private:
  const std::vector<std::uint64_t>& bits_;
  std::vector<std::uint32_t> before_;
  std::uint32_t count_ = 0;
};

// The entries given ordered by stock, greatest first, and by lcsc among
// equal stocks.
StockEntries by_stock(const std::vector<PriceEntry>& entries);

struct FileIdentity;

class LibraryAccel {
 public:
  // Registers the ranking function on the library's connection, then starts
  // the background load on a read-only connection of its own.
  LibraryAccel(std::string path, Layout layout, sqlite3* connection);
  ~LibraryAccel();
  LibraryAccel(const LibraryAccel&) = delete;
  LibraryAccel& operator=(const LibraryAccel&) = delete;

  const Layout& layout() const { return layout_; }
  // Every parts_fts row has rowid = CAST(lcsc AS INTEGER): false until the
  // background check has seen all of them.
  bool rowid_is_lcsc() const { return rowid_is_lcsc_.load(std::memory_order_acquire); }
  // The price orders and the stock order, once loaded (null before, and when
  // the library's values do not fit them).
  std::shared_ptr<const PriceOrder> price() const;
  // Registers the ranking function "ov_bm25" on the library's connection:
  // FTS5's bm25() with the same calls and the same arithmetic in the same
  // order, reading each row's token count from the loaded array instead of
  // looking it up row by row. False when it cannot be registered, or when the
  // library's rank is not the default bm25().
  bool has_rank() const { return has_rank_; }
  bool docsizes_loaded() const { return docsize_.load(std::memory_order_acquire) != nullptr; }
  // Blocks until the background load has ended (tests and the benchmark).
  void wait_ready() const;
  // The load was read back from the library's kept file (no statement of
  // the load ran).
  bool loaded_from_kept() const { return from_kept_.load(std::memory_order_acquire); }
  // Blocks while the library's kept file is being read back (the first thing
  // the background load does, a few hundred milliseconds at most): a command
  // that comes at once then meets the faster forms instead of the plain
  // statements. Returns at once when there is no kept file.
  void wait_kept() const;

  // The library's parts split into lcsc ranges of about equal numbers of
  // parts, each with a read-only connection of its own (opened by the
  // background load; none before, and none for a library too small to pay).
  // The ranges cover every integer: the first starts at the smallest, the
  // last ends at the greatest 64-bit value.
  struct Range {
    std::int64_t lo, hi;
  };
  std::size_t partitions() const { return partitions_ready_.load(std::memory_order_acquire) ? ranges_.size() : 0; }
  // The number of parts counted when the partitions were made (0 before).
  std::int64_t part_count() const { return partitions() ? part_count_ : 0; }
  // Runs task(i, connection, range) for every partition at once, each on a
  // thread of its own, and returns when all have ended. One caller at a time
  // (the catalog commands run under the libraries lock).
  void each_partition(const std::function<void(std::size_t, sqlite3*, Range)>& task) const;

  // The rows of an unfiltered list, keyed by its statement.
  template <class T>
  std::optional<std::vector<T>> cached(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = lists_.find(key);
    if (it == lists_.end()) return std::nullopt;
    return std::any_cast<std::vector<T>>(it->second);
  }
  template <class T>
  void keep(const std::string& key, const std::vector<T>& rows, std::size_t bytes) {
    std::lock_guard lock(mu_);
    if (lists_.emplace(key, rows).second) list_bytes_ += bytes;
  }

  // Whether a faster statement loops like today's, remembered by the two
  // statement texts (plans do not depend on the bound values in this build
  // of SQLite: no STAT4), at most a few hundred pairs.
  std::optional<bool> same_plan(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = plans_.find(key);
    if (it == plans_.end()) return std::nullopt;
    return it->second;
  }
  void keep_plan(const std::string& key, bool same) {
    std::lock_guard lock(mu_);
    if (plans_.size() < 512) plans_.emplace(key, same);
  }

  // What is known of the number of rows of a statement with its bind values
  // (the key), once counted: the number, or that it is more than n (a count
  // stopped early). At most a few thousand are kept.
  struct RowCount {
    std::int64_t n = 0;
    bool more = false;  // more than n rows
  };
  std::optional<RowCount> kept_count(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = counts_.find(key);
    if (it == counts_.end()) return std::nullopt;
    return it->second;
  }
  // The number itself replaces a bound, and a higher bound a lower one.
  void keep_count(const std::string& key, RowCount c) {
    std::lock_guard lock(mu_);
    if (counts_.size() >= 4096) counts_.clear();
    auto [it, added] = counts_.emplace(key, c);
    if (!added && it->second.more && (!c.more || c.n > it->second.n)) it->second = c;
  }

  // The statistics of a full-text expression, worked out on the connection
  // given the first time and kept (a few hundred expressions at most); null
  // when the expression matches nothing or they cannot be worked out.
  std::shared_ptr<const RankStats> rank_stats(sqlite3* connection, const std::string& expression) const;
  // The kept statistics of an expression (null when none are kept), and
  // keeping them.
  std::shared_ptr<const RankStats> kept_stats(const std::string& expression) const;
  void keep_stats(const std::string& expression, std::shared_ptr<const RankStats> stats) const;

  // Bytes held (price and stock orders and kept lists, roughly).
  std::size_t held_bytes() const;

 private:
  bool register_rank(sqlite3* db);
  static void register_keep(sqlite3* db);
  void load();
  void open_partitions(sqlite3* db);
  // Opens a connection for each range; false (and nothing kept) on failure.
  bool open_partition_connections(std::vector<Range> ranges, std::int64_t parts);
  // Takes the library's kept file when it is whole and made for this file.
  bool adopt_kept();
  // Writes the kept file after a load, for a library large enough to pay.
  void keep_load();
  // A read-only connection of the background load, interrupted by the
  // destructor while it is open; null when stopping or it cannot be opened.
  sqlite3* open_loader();
  void close_loader(sqlite3* db);

  std::string path_;
  Layout layout_;
  std::atomic<bool> rowid_is_lcsc_{false};
  bool has_rank_ = false;
  std::unique_ptr<const DocSizes> docsizes_;  // owned here; published through docsize_
  std::atomic<const DocSizes*> docsize_{nullptr};
  friend struct RankAccess;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable ready_cv_;
  bool ready_ = false;
  std::vector<sqlite3*> loaders_;  // the background connections while they are open (under mu_)
  std::shared_ptr<const PriceOrder> price_;
  std::map<std::string, std::any> lists_;
  std::map<std::string, bool> plans_;
  std::map<std::string, RowCount> counts_;
  mutable std::map<std::string, std::shared_ptr<const RankStats>> stats_;
  std::size_t list_bytes_ = 0;
  // Written by the background load before partitions_ready_ is set, then
  // only read; closed by the destructor after the load has ended.
  std::vector<Range> ranges_;
  std::vector<sqlite3*> part_conns_;
  std::int64_t part_count_ = 0;
  std::atomic<bool> partitions_ready_{false};
  std::unique_ptr<FileIdentity> identity_;  // of the file when opened; null when unreadable
  std::atomic<bool> from_kept_{false};
  bool kept_pending_ = false;  // a kept file is there and not read yet (under mu_)
  std::thread thread_;
};

}  // namespace ov::accel
