#pragma once
// What the background load of a library works out (the full-text rowid check,
// the token counts, the price orders and the partition bounds), kept in a file
// beside the library so that the next opening reads it back at once instead of
// working it out again. The file is tied to the library file it was made
// from (device, inode, size, modification time and the database header). None
// is taken or written while the library's write-ahead log holds frames: they
// change what the library holds and none of those. A kept file is taken only
// when it is a regular file of this user that nobody else may write, and
// whole: its length, a checksum of its content and flags and the shape of
// every part are checked before any of it is used. Anything else (another
// library's file, one of an older file of the same name, a cut or damaged
// file, one of another format) is passed over, and the load then works
// everything out again and writes the file anew (over a file of ours only).
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/accel.hpp"

namespace ov::accel {

// The identity of a library file as the kept file records it.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0;
  std::array<unsigned char, 100> header{};  // the SQLite database header
  bool operator==(const FileIdentity&) const = default;
};

// Whether the library's write-ahead log may hold frames: it is longer than
// its 32-byte header (or cannot be examined). The log is "<file>-wal" beside
// the file that path names once every link is followed, as SQLite keeps it.
// Committed frames there are part of the library without changing the file
// itself. A log that a checkpoint has copied into the file keeps its length
// until it is truncated or removed, so this may count frames that are in the
// file already: the kept load is then passed over where it could have been
// taken.
bool wal_holds_frames(const std::string& library_path);

// The identity of the library file at path; nullopt when it cannot be read,
// and while its write-ahead log may hold frames (the file alone then does
// not say what the library holds: no kept file is taken or written).
std::optional<FileIdentity> identify(const std::string& path);

struct LoadData {
  bool rowid_is_lcsc = false;
  std::unique_ptr<DocSizes> docs;  // null: not loaded
  // Both price orders and max_lcsc (in_stock and the stock order are made
  // from them; a read-back makes the stock order); null: not loaded.
  std::shared_ptr<PriceOrder> price;
  std::vector<LibraryAccel::Range> ranges;  // empty: no partitions
  std::int64_t part_count = 0;
};

// What a finished load hands to the writer (nothing is copied).
struct LoadView {
  bool rowid_is_lcsc = false;
  const DocSizes* docs = nullptr;
  const PriceOrder* price = nullptr;
  const std::vector<LibraryAccel::Range>* ranges = nullptr;
  std::int64_t part_count = 0;
};

// The kept file of a library: its path with ".load" added.
std::string kept_load_path(const std::string& library_path);

// The file's bytes for a library of this identity.
std::string encode_load(const FileIdentity& identity, const LoadView& data);
// The data of a kept file's bytes; nullopt unless they are a whole file of
// this format made for exactly this identity.
std::optional<LoadData> decode_load(std::string_view bytes, const FileIdentity& identity);

// How long a read-back took: reading the file (with its sum), and checking
// what it holds while the stock order is made from it.
struct ReadTimes {
  double read_ms = 0, check_ms = 0;
};
// The milliseconds since `t`, which then becomes now (the steps of a
// read-back are timed one after the other).
double ms_since(std::chrono::steady_clock::time_point& t);
// Reads the library's kept file back; nullopt when there is none or it is
// not taken (see above). Only a regular file of this user, not a link, that
// neither group nor others may write is read.
std::optional<LoadData> read_kept_load(const std::string& library_path, const FileIdentity& identity,
                                       ReadTimes* times = nullptr);
// Writes the kept file (replaced atomically); the error text on failure,
// which is also logged (warn "kept load not written", with the path), and
// no temporary file is left then. What the kept file's name holds is
// replaced only when it is a regular file of this user.
std::optional<std::string> write_kept_load(const std::string& library_path, const FileIdentity& identity,
                                           const LoadView& data);

// Libraries of fewer parts than this are loaded in a moment and keep no
// file. Tests set it lower (0: every library keeps one).
inline constexpr std::int64_t kKeepLoadParts = 50000;
std::int64_t keep_load_parts();
void set_keep_load_parts(std::optional<std::int64_t> parts);

}  // namespace ov::accel
