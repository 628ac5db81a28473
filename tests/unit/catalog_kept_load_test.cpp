// The kept load of a library: written beside the library after the
// background load, read back at the next opening (no load runs then), and
// passed over, then written anew, whenever it is not a whole file made for
// exactly this library file. Every answer is the same bytes with it, without
// it and with the faster forms off.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "db/kept_load.hpp"
#include "gencatalog.hpp"
#include "logging/log.hpp"
#include "support/catalog_fixture.hpp"
#include "support/harness.hpp"

namespace kept_load_tests {
namespace {

namespace fs = std::filesystem;
using ov::json;

// Every library keeps its load while one lives (the tests' libraries are
// smaller than the size that pays).
struct KeepEvery {
  KeepEvery() { ov::accel::set_keep_load_parts(0); }
  ~KeepEvery() { ov::accel::set_keep_load_parts(std::nullopt); }
};

std::unique_ptr<ov::Core> opened(const fs::path& file) {
  auto core = ovtest::core_with({{"k", file}});
  if (auto* a = core->state.libraries.value.at("k").accel()) a->wait_ready();
  return core;
}

ov::accel::LibraryAccel& accel_of(ov::Core& core) { return *core.state.libraries.value.at("k").accel(); }

// The answers of a table of commands that reach every part of the load: the
// rank order, the price and stock walks, the partitions, the stocked value
// counts.
std::string answers(ov::Core& core) {
  const std::pair<const char*, json> calls[] = {
      {"search_parts", {{"query", "resistor"}}},
      {"search_parts", {{"query", "r"}, {"limit", 30}, {"offset", 40}}},
      {"search_parts", {{"query", "capacitor"}, {"sort", "price_asc"}}},
      {"search_parts", {{"query", "0603"}, {"sort", "price_desc"}, {"offset", 7}}},
      {"search_parts", {{"query", "resistor"}, {"sort", "stock_desc"}, {"offset", 20}}},
      {"search_parts", {{"query", "0603"}, {"sort", "stock_asc"}, {"minStock", 1}, {"offset", 3}}},
      {"search_parts", {{"query", "resistor"}, {"sort", "price_asc"}}},
      {"search_parts", {{"query", "capacitor"}, {"sort", "stock_desc"}}},
      {"search_parts", {{"query", ""}, {"category", "Resistors"}, {"sort", "lcsc_asc"}}},
      {"get_categories", json::object()},
      {"get_manufacturers", {{"query", "capacitor"}}},
      {"get_packages", {{"query", "resistor"}}},
      {"get_spec_value_facets", {{"key", "Tolerance"}}},
  };
  std::string out;
  for (const auto& [name, args] : calls) {
    auto a = ovtest::call(core, name, args);
    out += (a.ok ? a.raw : "ERR " + a.error) + "\n";
  }
  return out;
}

std::string plain_answers(const fs::path& file) {
  auto core = opened(file);
  ov::accel::set_enabled(false);
  auto out = answers(*core);
  ov::accel::set_enabled(true);
  return out;
}

void remove_journal(const fs::path& file) {
  fs::remove(file.string() + "-wal");
  fs::remove(file.string() + "-shm");
}

TEST(CatalogKeptLoad, WrittenReadBackAndRefusedUnlessMadeForThisFile) {
  KeepEvery keep;
  ovtest::TempDir dir;
  const fs::path lib = dir / "k.sqlite3", other = dir / "other.sqlite3";
  const fs::path kept = ov::accel::kept_load_path(lib.string());
  ASSERT_FALSE(ovgen::generate({.out = lib.string(), .parts = 3000, .seed = 1}));
  ASSERT_FALSE(ovgen::generate({.out = other.string(), .parts = 3000, .seed = 2}));
  const std::string plain = plain_answers(lib);

  // Written by the first load.
  fs::remove(kept);
  std::shared_ptr<const ov::accel::PriceOrder> loaded_price;
  {
    auto core = opened(lib);
    EXPECT_FALSE(accel_of(*core).loaded_from_kept());
    loaded_price = accel_of(*core).price();
    ASSERT_TRUE(loaded_price);
    EXPECT_EQ(answers(*core), plain);
  }
  ASSERT_TRUE(fs::is_regular_file(kept));
  const std::string whole = ovtest::read_file(kept);

  // Read back: everything the load works out is there at once.
  {
    auto core = opened(lib);
    auto& a = accel_of(*core);
    EXPECT_TRUE(a.loaded_from_kept());
    EXPECT_TRUE(a.rowid_is_lcsc());
    EXPECT_TRUE(a.docsizes_loaded());
    EXPECT_GE(a.partitions(), 2u);
    EXPECT_EQ(a.part_count(), 3000);
    ASSERT_TRUE(a.price());
    EXPECT_EQ(a.price()->max_lcsc, loaded_price->max_lcsc);
    EXPECT_EQ(a.price()->in_stock, loaded_price->in_stock);
    ASSERT_EQ(a.price()->asc.size(), loaded_price->asc.size());
    // The stock order is not kept in the file: it is made again from the
    // price order read back, the same as the load made it.
    ASSERT_EQ(a.price()->stock.size(), loaded_price->asc.size());
    ASSERT_EQ(loaded_price->stock.size(), loaded_price->asc.size());
    for (std::size_t i = 0; i < a.price()->asc.size(); ++i) {
      ASSERT_EQ(a.price()->asc[i].lcsc, loaded_price->asc[i].lcsc) << i;
      ASSERT_EQ(a.price()->desc[i].lcsc, loaded_price->desc[i].lcsc) << i;
      ASSERT_EQ(a.price()->stock[i].lcsc, loaded_price->stock[i].lcsc) << i;
      ASSERT_EQ(a.price()->stock[i].stock, loaded_price->stock[i].stock) << i;
    }
    EXPECT_EQ(answers(*core), plain);
  }
  EXPECT_EQ(ovtest::read_file(kept), whole);
  // A search sent right after opening waits for the read-back and is ranked
  // by the faster forms; sorted by stock, it walks the stock order.
  for (const char* sort : {"", "stock_desc"}) {
    SCOPED_TRACE(sort);
    auto core = ovtest::core_with({{"k", lib}});
    ovtest::Taken before;
    json args = {{"query", "resistor"}};
    if (*sort) args["sort"] = sort;
    auto r = ovtest::call(*core, "search_parts", args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_GT(ovtest::Taken().since(before, *sort ? ov::accel::Form::StockWalk : ov::accel::Form::OwnRank), 0);
  }

  // Another library's kept file.
  { opened(other); }
  const std::string others = ovtest::read_file(ov::accel::kept_load_path(other.string()));
  ASSERT_FALSE(others.empty());
  std::string changed = whole;
  changed[changed.size() - 100] ^= 0x01;
  // The flags word follows the eight bytes that name the format.
  auto flag_changed = [&](int bit) {
    std::string b = whole;
    b[8] = static_cast<char>(b[8] ^ (1 << bit));
    return b;
  };
  struct Refused {
    const char* what;
    std::string bytes;
  };
  const Refused refused[] = {
      {"cut by one byte", whole.substr(0, whole.size() - 1)},
      {"cut in half", whole.substr(0, whole.size() / 2)},
      {"cut within the head", whole.substr(0, 40)},
      {"empty", ""},
      {"one byte longer", whole + "x"},
      {"one bit changed", changed},
      {"what is loaded changed", flag_changed(0)},
      {"whether the prices are loaded changed", flag_changed(1)},
      {"whether rowids are part numbers changed", flag_changed(2)},
      {"another format", "not a kept load" + whole.substr(15)},
      {"another library's", others},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    ovtest::write_file(kept, r.bytes);
    {
      auto core = opened(lib);
      EXPECT_FALSE(accel_of(*core).loaded_from_kept());
      EXPECT_EQ(answers(*core), plain);
    }
    // Written anew by the load.
    EXPECT_EQ(ovtest::read_file(kept), whole);
  }

  // An older file of the same name: the library replaced by another one, by
  // a rename and written over in place, with the old library's kept file.
  const fs::path old_copy = dir / "old.sqlite3";
  fs::copy_file(lib, old_copy);
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "written over in place" : "renamed over");
    remove_journal(lib);
    if (in_place) {
      fs::copy_file(other, lib, fs::copy_options::overwrite_existing);
    } else {
      fs::copy_file(other, dir / "new.sqlite3", fs::copy_options::overwrite_existing);
      fs::rename(dir / "new.sqlite3", lib);
    }
    ovtest::write_file(kept, whole);
    const std::string now_plain = plain_answers(lib);
    EXPECT_NE(now_plain, plain);
    ovtest::write_file(kept, whole);
    {
      auto core = opened(lib);
      EXPECT_FALSE(accel_of(*core).loaded_from_kept());
      EXPECT_EQ(answers(*core), now_plain);
    }
    EXPECT_NE(ovtest::read_file(kept), whole);
    {
      auto core = opened(lib);
      EXPECT_TRUE(accel_of(*core).loaded_from_kept());
      EXPECT_EQ(answers(*core), now_plain);
    }
    // Back to the first library for the next round.
    remove_journal(lib);
    fs::copy_file(old_copy, dir / "new.sqlite3", fs::copy_options::overwrite_existing);
    fs::rename(dir / "new.sqlite3", lib);
  }
}

// A kept file whose checksum is right but whose content no load could have
// made (written by something else) is refused before any of it is used: the
// price orders' bitmaps are sized by the largest part number they name, so a
// number the orders do not hold could make them half a gigabyte, and orders
// that do not hold the same parts, or a part twice, or a part with another
// stock in each (the stock order and the in-stock bitmap are made from the
// ascending one), would answer rows the statement does not.
TEST(CatalogKeptLoad, ContentNoLoadCouldMakeIsRefused) {
  using ov::accel::PriceEntry;
  using ov::accel::PriceOrder;
  ov::accel::FileIdentity id;
  id.size = 4096;
  id.inode = 7;
  auto order = [](std::uint32_t max_lcsc, std::vector<PriceEntry> asc, std::vector<PriceEntry> desc) {
    PriceOrder p;
    p.max_lcsc = max_lcsc;
    p.asc = std::move(asc);
    p.desc = std::move(desc);
    return p;
  };
  const std::vector<PriceEntry> three = {{5, 1}, {9, 0}, {12, 3}}, three_desc = {{12, 3}, {5, 1}, {9, 0}};
  struct Case {
    const char* what;
    PriceOrder price;
    bool taken;
  };
  const Case cases[] = {
      {"as a load makes it", order(12, three, three_desc), true},
      {"no parts", order(0, {}, {}), true},
      {"largest number beyond the parts", order(0xFFFFFFFFu, three, three_desc), false},
      {"largest number and no parts", order(0xFFFFFFFFu, {}, {}), false},
      {"largest number below a part", order(11, three, three_desc), false},
      {"a part twice, another left out", order(12, {{5, 1}, {5, 1}, {12, 3}}, three_desc), false},
      {"a part twice in both orders", order(12, {{5, 1}, {5, 1}, {12, 3}}, {{12, 3}, {5, 1}, {12, 3}}), false},
      {"other parts in the other order", order(12, three, {{12, 3}, {5, 1}, {6, 0}}), false},
      {"a part of another stock in the other order", order(12, three, {{12, 3}, {5, 7}, {9, 0}}), false},
      // Numbers far apart (fewer parts than words of their bitmap).
      {"far apart, as a load makes it", order(4000, {{5, 1}, {900, 0}, {4000, 3}}, {{4000, 3}, {5, 1}, {900, 0}}),
       true},
      {"far apart, a part of another stock in the other order",
       order(4000, {{5, 1}, {900, 0}, {4000, 3}}, {{4000, 3}, {5, 1}, {900, -2}}), false},
  };
  static const std::vector<ov::accel::LibraryAccel::Range> no_ranges;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ov::accel::LoadView view{true, nullptr, &c.price, &no_ranges, 0};
    auto got = ov::accel::decode_load(ov::accel::encode_load(id, view), id);
    EXPECT_EQ(got.has_value(), c.taken);
  }
}

// A write of the kept file that the end of the program cut short leaves its
// temporary file beside the library: the next opening removes it, but only
// a file of the writer's own names that no writer holds.
TEST(CatalogKeptLoad, TemporaryFilesOfCutWritesAreRemoved) {
  KeepEvery keep;
  ovtest::TempDir dir;
  const fs::path lib = dir / "k.sqlite3";
  ASSERT_FALSE(ovgen::generate({.out = lib.string(), .parts = 500, .seed = 1}));
  struct Row {
    const char* name;
    bool held, removed;
  };
  const Row rows[] = {
      {".k.sqlite3.load.tmp-4242-0", false, true},
      {".k.sqlite3.load.tmp-1-17", false, true},
      {".k.sqlite3.load.tmp-77-3", true, false},  // a writer is at it
      {".k.sqlite3.load.tmp-1-x", false, false},
      {"k.sqlite3.load.tmp-1-2", false, false},
      {".other.sqlite3.load.tmp-1-2", false, false},
      {".k.sqlite3.tmp-1-2", false, false},
  };
  for (bool kept_file : {false, true}) {
    SCOPED_TRACE(kept_file ? "kept file read back" : "no kept file");
    if (!kept_file) fs::remove(ov::accel::kept_load_path(lib.string()));
    std::vector<int> held;
    for (const auto& r : rows) {
      ovtest::write_file(dir / r.name, std::string(4096, 'x'));
      if (!r.held) continue;
      int fd = ::open((dir / r.name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
      held.push_back(fd);
    }
    {
      auto core = opened(lib);
      EXPECT_EQ(accel_of(*core).loaded_from_kept(), kept_file);
    }
    for (int fd : held) ::close(fd);
    for (const auto& r : rows) EXPECT_EQ(!fs::exists(dir / r.name), r.removed) << r.name;
    EXPECT_TRUE(fs::is_regular_file(ov::accel::kept_load_path(lib.string())));
  }
}

// The first part number of a search's answer.
std::int64_t lead(ov::Core& core, const json& args) {
  auto a = ovtest::call(core, "search_parts", args);
  EXPECT_TRUE(a.ok) << a.error;
  auto ids = ovtest::lcscs(a);
  return ids.empty() ? -1 : ids.front();
}

// Parts repriced and restocked through the library's write-ahead log (frames
// committed there, not yet copied into the file) leave the file as it was,
// its identity too. While the log holds frames no kept file is taken or
// written, and every answer is that of the plain statements over the library
// as it is now; once the frames are in the file, a kept file is made again.
// A library reached through a link has its log beside the file the link
// names, where SQLite keeps it.
TEST(CatalogKeptLoad, NeitherTakenNorWrittenWhileTheWriteAheadLogHoldsFrames) {
  KeepEvery keep;
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "the library's name a link to it" : "the library itself");
    ovtest::TempDir dir;
    const fs::path lib = dir / "k.sqlite3";
    const fs::path file = linked ? dir / "store" / "k.sqlite3" : lib;
    const fs::path kept = ov::accel::kept_load_path(lib.string());
    if (linked) fs::create_directory(dir / "store");
    ASSERT_FALSE(ovgen::generate({.out = file.string(), .parts = 3000, .seed = 1}));
    if (linked) fs::create_symlink("store/k.sqlite3", lib);
    std::int64_t cheapest = 0, most_stocked = 0;
    {
      auto core = opened(lib);
      cheapest = lead(*core, {{"query", "resistor"}, {"sort", "price_asc"}});
      most_stocked = lead(*core, {{"query", "capacitor"}, {"sort", "stock_desc"}});
    }
    const std::string whole = ovtest::read_file(kept);
    ASSERT_FALSE(whole.empty());
    const auto before = fs::last_write_time(file);

    // A writer that leaves its frames in the log: held open, no checkpoint.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open_v2(lib.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const std::string change = "PRAGMA wal_autocheckpoint=0; UPDATE parts SET unit_price = 99.0 WHERE lcsc = " +
                               std::to_string(cheapest) + "; UPDATE parts SET stock = 0 WHERE lcsc = " +
                               std::to_string(most_stocked) + ";";
    ASSERT_EQ(sqlite3_exec(writer, change.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(writer);
    ASSERT_GT(fs::file_size(file.string() + "-wal"), 32u);
    ASSERT_EQ(fs::last_write_time(file), before);
    const std::string plain = plain_answers(lib);
    {
      auto core = opened(lib);
      ov::accel::set_enabled(false);
      EXPECT_NE(lead(*core, {{"query", "resistor"}, {"sort", "price_asc"}}), cheapest);
      EXPECT_NE(lead(*core, {{"query", "capacitor"}, {"sort", "stock_desc"}}), most_stocked);
      ov::accel::set_enabled(true);
    }
    for (bool kept_there : {true, false}) {
      SCOPED_TRACE(kept_there ? "the kept file of the file alone" : "no kept file");
      if (!kept_there) fs::remove(kept);
      {
        auto core = opened(lib);
        EXPECT_FALSE(accel_of(*core).loaded_from_kept());
        EXPECT_EQ(answers(*core), plain);
      }
      EXPECT_EQ(fs::exists(kept), kept_there);
      if (kept_there) {
        EXPECT_EQ(ovtest::read_file(kept), whole);
      }
    }

    // The writer's end copies the frames into the file and removes the log.
    ASSERT_EQ(sqlite3_close(writer), SQLITE_OK);
    ASSERT_FALSE(fs::exists(file.string() + "-wal"));
    for (bool read_back : {false, true}) {
      auto core = opened(lib);
      EXPECT_EQ(accel_of(*core).loaded_from_kept(), read_back);
      EXPECT_EQ(answers(*core), plain);
    }
  }
}

// A kept file that another user owns, that others may write, or a link to
// one, is not the library's own: passed over whatever it holds (here orders
// whose stocks were all changed, with the checksum worked out anew, which a
// file of ours would answer), and replaced only when it is a regular file of
// ours.
TEST(CatalogKeptLoad, OnlyAFileOfOursThatNobodyElseMayWriteIsTaken) {
  KeepEvery keep;
  ovtest::TempDir dir;
  const fs::path lib = dir / "k.sqlite3", elsewhere = dir / "elsewhere.load";
  const fs::path kept = ov::accel::kept_load_path(lib.string());
  ASSERT_FALSE(ovgen::generate({.out = lib.string(), .parts = 3000, .seed = 1}));
  const std::string plain = plain_answers(lib);
  const std::string whole = ovtest::read_file(kept);
  const auto id = ov::accel::identify(lib.string());
  ASSERT_TRUE(id);
  auto data = ov::accel::decode_load(whole, *id);
  ASSERT_TRUE(data && data->price);
  for (auto* order : {&data->price->asc, &data->price->desc})
    for (auto& e : *order) e.stock = 0;
  const ov::accel::LoadView view{data->rowid_is_lcsc, data->docs.get(), data->price.get(), &data->ranges,
                                 data->part_count};
  const std::string crafted = ov::accel::encode_load(*id, view);
  ASSERT_TRUE(ov::accel::decode_load(crafted, *id));

  const uid_t us = ::geteuid(), other = 65534;
  struct Row {
    const char* what;
    uid_t owner;
    unsigned mode;
    bool link, taken, replaced;
  };
  const Row rows[] = {
      {"ours, written by us alone", us, 0644, false, true, false},
      {"another user's", other, 0644, false, false, false},
      {"another user's, read-only", other, 0444, false, false, false},
      {"ours, the group may write it", us, 0664, false, false, true},
      {"ours, anybody may write it", us, 0666, false, false, true},
      {"a link to a file of ours", us, 0644, true, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.owner != us && us != 0) {
      ADD_FAILURE() << "needs root to give a file to another user";
      continue;
    }
    fs::remove(kept);
    const fs::path file = r.link ? elsewhere : kept;
    ovtest::write_file(file, crafted);
    ASSERT_EQ(::chown(file.c_str(), r.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(file.c_str(), r.mode), 0);
    if (r.link) fs::create_symlink(file, kept);
    {
      auto core = opened(lib);
      EXPECT_EQ(accel_of(*core).loaded_from_kept(), r.taken);
      if (r.taken) EXPECT_NE(answers(*core), plain);
      else EXPECT_EQ(answers(*core), plain);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
    if (r.replaced) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, us);
      EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);
      EXPECT_EQ(ovtest::read_file(kept), whole);
    } else {
      // Left as it was.
      EXPECT_EQ(S_ISLNK(st.st_mode), r.link);
      EXPECT_EQ(ovtest::read_file(file), crafted);
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, r.owner);
      EXPECT_EQ(st.st_mode & 07777, r.mode);
    }
  }
}

// Run as root in another user's folder (sudo -E with that user's data
// folder): the kept file made there is that user's, not root's, and root's
// next opening takes it and replaces it as that user's.
TEST(CatalogKeptLoad, MadeInAnotherUsersFolderItIsThatUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to work in another user's folder";
  KeepEvery keep;
  ovtest::TempDir dir;
  const fs::path users = dir / "users";
  fs::create_directories(users);
  const fs::path lib = users / "k.sqlite3";
  ASSERT_FALSE(ovgen::generate({.out = lib.string(), .parts = 3000, .seed = 1}));
  for (const fs::path& p : {users, lib}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
  const fs::path kept = ov::accel::kept_load_path(lib.string());
  const std::string plain = plain_answers(lib);
  fs::remove(kept);
  {
    auto core = opened(lib);
    EXPECT_FALSE(accel_of(*core).loaded_from_kept());
  }
  struct stat st {};
  ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  {
    auto core = opened(lib);
    EXPECT_TRUE(accel_of(*core).loaded_from_kept());
    EXPECT_EQ(answers(*core), plain);
  }
  for (const auto& e : fs::directory_iterator(users)) {
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << e.path();
  }
}

// The kept file written where the disk is full, in a process of its own
// (it sets the process's file size limit and the logging up): the limit
// makes every write past 64 KiB fail with EFBIG, as a full disk fails it
// with ENOSPC. One warning names the file and the system's error, no
// temporary file is left, and every answer is still the plain one.
int keep_on_a_full_disk(const fs::path& lib, const std::string& plain) {
  const fs::path dir = lib.parent_path(), log = dir / "events.log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) return 2;
  ::setenv("OV_LOG", "warn", 1);
  ::setenv("NO_COLOR", "1", 1);
  ov::logging::init();
  ov::accel::set_keep_load_parts(0);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit full{64 * 1024, limit.rlim_max};
  if (::setrlimit(RLIMIT_FSIZE, &full) != 0) return 2;
  std::string got;
  {
    auto core = opened(lib);
    got = answers(*core);
  }
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const std::string events = ovtest::read_file(log);
  const std::string kept = ov::accel::kept_load_path(lib.string());
  const std::string warning =
      "  WARN orvanta_parts_lib::db: kept load not written path=" + kept + " error=File too large (os error 27)";
  int bad = 0;
  auto check = [&](bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "not so: %s\n", what);
    bad += !ok;
  };
  // Each line: the time stamp, then the event. A search that took long (on a
  // busy machine) is warned about too, whatever the write did: those lines
  // alone are left out, every other line counts.
  const std::string slow_search = "  WARN orvanta_parts_lib::commands: slow search ";
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = events.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = events.substr(at, end - at);
    const std::size_t stamp_end = line.find(' ');
    if (stamp_end != std::string::npos && line.compare(stamp_end, slow_search.size(), slow_search) == 0) continue;
    lines.push_back(line);
  }
  check(lines.size() == 1 && lines[0].find(' ') != std::string::npos &&
            lines[0].substr(lines[0].find(' ')) == warning,
        "one warning with the path and the error, nothing else");
  check(!fs::exists(kept), "no kept file");
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    check(name.find(".tmp") == std::string::npos, "no temporary file");
    ++entries;
  }
  check(entries <= 4, "the library, its journal files and the events alone");
  check(got == plain, "the plain answers");
  std::fprintf(stderr, "%s", events.c_str());
  std::fflush(stderr);
  return bad == 0 ? 0 : 1;
}

TEST(CatalogKeptLoad, AFailedWriteIsLoggedAndLeavesNothing) {
  ovtest::TempDir dir;
  const fs::path lib = dir / "k.sqlite3";
  ASSERT_FALSE(ovgen::generate({.out = lib.string(), .parts = 20000, .seed = 1}));
  const std::string plain = plain_answers(lib);
  fs::remove(ov::accel::kept_load_path(lib.string()));
  EXPECT_EXIT(std::_Exit(keep_on_a_full_disk(lib, plain)), ::testing::ExitedWithCode(0), "kept load not written");
}

// A library smaller than the size that pays keeps no file.
TEST(CatalogKeptLoad, SmallLibrariesKeepNoFile) {
  ovtest::TempDir dir;
  const fs::path lib = dir / "k.sqlite3";
  ASSERT_FALSE(ovgen::generate({.out = lib.string(), .parts = 500, .seed = 1}));
  { opened(lib); }
  EXPECT_FALSE(fs::exists(ov::accel::kept_load_path(lib.string())));
}

}  // namespace
}  // namespace kept_load_tests
