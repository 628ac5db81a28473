// Catalog benchmark: times every catalog command through the real dispatcher
// on a generated library (a million parts by default, generated once and kept
// in bench/cache/), in the same run with today's statements ("today") and with
// the faster forms ("fast"), and checks that both answer the same bytes.
//
//   ov_bench [--library FILE] [--parts N] [--seed S] [--runs N] [--only SUBSTRING]
//            [--second FILE] [--second-parts N] [--peer off]
//
// It starts with the first search after opening, without the library's kept
// load and with it, and ends with the searches over two libraries (the second
// one generated from the next seed, of --second-parts parts, by default as
// many as the first), no library named, at offsets in either library, and
// later pages of LIKE texts whose count the first library has not kept yet.
//
// The peer column is the layout users run today: one trigram FTS5 table built
// from the same rows (kept in bench/cache/ too), its search statement with its
// natural order and LIMIT 1000, run bare through the SQLite API.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "db/accel.hpp"
#include "db/db.hpp"
#include "db/kept_load.hpp"
#include "gencatalog.hpp"
#include "logging/log.hpp"
#include "state/core.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ov::json;

// The label is both the text printed in the result row and what --only is searched in; command and
// args go to the dispatcher as they stand.
struct Case {
  std::string label;
  std::string command;
  json args;
  double goal_ms;
};

// Text holds the answer when ok is true and the error message otherwise, so comparing both members
// tells an error from an answer that happens to read the same.
struct Answer {
  bool ok = false;
  std::string text;
};

// One invocation through the dispatcher, timed from the call to the answer.
double timed_call(ov::Core& core, const Case& c, Answer* out = nullptr) {
  // These locals are captured by reference in the callback, so this function must not return
  // before the callback has run. The wait on done below ensures that.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Answer answer;
  auto t0 = Clock::now();
  ov::handle_command(core, {c.command, c.args, [&](ov::Result<std::string> a) {
                              std::lock_guard lock(mu);
                              // The text is copied here, inside the measured time, for both forms
                              // alike. The callback notifies while it still holds the lock, so the
                              // waiting side cannot wake, return and destroy the condition
                              // variable in the middle of the notification.
                              answer = {a.ok(), a ? a.value() : a.error()};
                              done = true;
                              cv.notify_all();
                            }});
  // Locked only after handle_command has returned: if a command answers on this same thread, the
  // callback locks mu itself, and holding it earlier would deadlock. In that case done is already
  // true and the wait ends at once.
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
  // The clock is read before the answer is moved out, so handing the result to the caller is not
  // counted.
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (out) *out = std::move(answer);
  return ms;
}

// The peer's statement bare: prepare, bind the texts, step every row, finalise.
double timed_peer(sqlite3* db, const std::string& sql, const std::vector<std::string>& values, size_t* rows = nullptr) {
  auto t0 = Clock::now();
  // Starts as null so that finalising is a harmless no-op when the statement could not be
  // prepared.
  sqlite3_stmt* st = nullptr;
  size_t n = 0;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    // SQLite numbers its parameters from 1, hence i + 1. The values must stand in the order of the
    // question marks in the statement, which peer_statement arranges.
    for (size_t i = 0; i < values.size(); ++i)
      sqlite3_bind_text(st, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) ++n;
  }
  // Finalising belongs to the measured time, so the clock is read again only after it.
  sqlite3_finalize(st);
  if (rows) *rows = n;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs one or more statements without reading rows and reports a failure on stderr. The message is
// allocated by SQLite, so it has to go back through sqlite3_free.
bool exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
  std::fprintf(stderr, "peer library: %s\n", msg ? msg : "error");
  sqlite3_free(msg);
  return false;
}

// The peer's layout: every part as one row of one trigram full-text table.
bool build_peer(const std::string& library, const std::string& peer) {
  // The table is built under a temporary name and renamed at the very end. main takes an existing
  // peer file as complete, so a build that stops halfway must not leave one under the final name.
  std::string tmp = peer + ".tmp";
  // A leftover from a broken-off build would already contain the table and make CREATE fail.
  // Removing a file that is not there is no error.
  std::filesystem::remove(tmp);
  sqlite3* db = nullptr;
  if (sqlite3_open(tmp.c_str(), &db) != SQLITE_OK) return false;
  // The path goes into an SQL string literal, where a quote is written twice: a'b.sqlite3 becomes
  // a''b.sqlite3.
  std::string quoted;
  for (char ch : library) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
  // The steps are joined by && and stop at the first failure. Journal and sync are off because a
  // failed build is simply thrown away, so there is nothing to roll back. The rows go in by part
  // number, which gives the table its natural order, and 'optimize' then merges the index segments
  // into one, so searches don't depend on how the inserts happened to split it.
  bool ok = exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; ATTACH '" + quoted + "' AS src") &&
            exec(db,
                 "CREATE VIRTUAL TABLE parts USING fts5(lcsc, category, subcategory, mfr, package, joints UNINDEXED, "
                 "manufacturer, description, datasheet UNINDEXED, stock UNINDEXED, price UNINDEXED, "
                 "tokenize='trigram')") &&
            exec(db,
                 "INSERT INTO parts SELECT 'C' || p.lcsc, c.category, c.subcategory, p.mfr, p.package, p.joints, "
                 "m.name, p.description, p.datasheet, p.stock, p.unit_price FROM src.parts p "
                 "JOIN src.categories c ON c.id = p.category_id LEFT JOIN src.manufacturers m ON m.id = "
                 "p.manufacturer_id ORDER BY p.lcsc") &&
            exec(db, "INSERT INTO parts(parts) VALUES('optimize')");
  // Closed before the rename and also after a failed step, so the file is no longer open when it
  // gets its final name.
  sqlite3_close(db);
  if (!ok) return false;
  std::filesystem::rename(tmp, peer);
  return true;
}

// The peer's statement for a case: a text search matches every word (a
// quoted trigram phrase; shorter words by LIKE, which the trigram table
// answers by a scan), a category browse matches the category column.
std::optional<std::pair<std::string, std::vector<std::string>>> peer_statement(const std::string& command,
                                                                             const json& args) {
  // Without a statement the caller leaves the peer columns at "-". Sort, offset and the filters
  // other than category are not carried into the statement, so for those cases the peer answers
  // the plain search or the whole category.
  if (command != "search_parts") return std::nullopt;
  std::string q = args.value("query", "");
  std::vector<std::string> words, values;
  // Splits at spaces and drops the empty pieces that repeated spaces give. For "10k  0603" with
  // two spaces, i goes 0, 4, 5: "10k" is kept, the empty piece at 4 is skipped, "0603" is kept,
  // and i = 10 ends the loop.
  for (size_t i = 0; i < q.size();) {
    size_t j = q.find(' ', i);
    if (j == std::string::npos) j = q.size();
    if (j > i) words.push_back(q.substr(i, j - i));
    i = j + 1;
  }
  std::string match, like;
  for (const auto& w : words) {
    // A trigram index has no entry for fewer than three characters, so shorter words cannot go
    // into MATCH. "10k 0603" becomes the match text "10k" AND "0603", each word in its own double
    // quotes, which keep characters such as - or . from being read as query syntax; a quote inside
    // a word is doubled.
    if (w.size() >= 3) {
      std::string phrase = "\"";
      for (char ch : w) phrase += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      match += (match.empty() ? "" : " AND ") + phrase + "\"";
    } else {
      // Adds two question marks per short word; the loop at the end adds two values per short word
      // to match.
      like += " AND (mfr LIKE ? OR description LIKE ?)";
    }
  }
  // An empty query is a browse: for Resistors the match text is category : "Resistors", which
  // limits the phrase to that column. With neither words nor a category there is nothing to
  // compare with.
  if (words.empty()) {
    if (!args.contains("category")) return std::nullopt;
    match = "category : \"" + args["category"].get<std::string>() + "\"";
  }
  std::string sql = "SELECT * FROM parts WHERE ";
  if (!match.empty()) {
    sql += "parts MATCH ?";
    // The match text has to be the first value, since its question mark stands before those of the
    // LIKE parts.
    values.push_back(match);
  } else {
    // An always true condition, so that the LIKE parts, which begin with AND, can follow. The
    // query "r" gives WHERE 1 AND (mfr LIKE ? OR description LIKE ?) LIMIT 1000, with %r% bound
    // twice.
    sql += "1";
  }
  sql += like + " LIMIT 1000";
  for (const auto& w : words)
    if (w.size() < 3) values.insert(values.end(), {"%" + w + "%", "%" + w + "%"});
  return std::make_pair(sql, values);
}

// Nearest-rank percentile: the result is a measured value, never an average of two. With 15 runs,
// p50 is ceil(7.5) - 1 = index 7, the middle one, and p95 is ceil(14.25) - 1 = index 14, the
// slowest. The vector is taken by value, so sorting leaves the caller's order alone. It must not
// be empty, as size() - 1 would wrap around; main guarantees that with at least 3 runs.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

// Gives the first column of the first row as text. A failed statement, no row and a NULL all come
// back as the empty string, so a caller cannot tell them apart.
std::string first_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    // The pointer belongs to the statement and ends with it, so the text is copied before
    // finalising.
    const unsigned char* t = sqlite3_column_text(st, 0);
    if (t) out = reinterpret_cast<const char*>(t);
  }
  sqlite3_finalize(st);
  return out;
}

}  // namespace

// Opens the library into a core of its own and asks the first search at
// once, as a user who starts the app and types does: the time to open, the
// first search's latency and the time from open to the end of the load
// (when every faster form can answer).
void first_search(const std::string& library, const Case& c, const char* what) {
  // The clock starts before the open, and both the open time and the ready time count from here.
  // The core is local, so the library goes away on return and the next call starts from a new
  // opening.
  const auto t0 = Clock::now();
  auto opened = ov::open_parts_db(library);
  if (!opened) return;
  const double open_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  ov::Core core;
  // Fetched before take() hands the library over to the core, because opened no longer holds it
  // afterwards. It can be null, so it is tested before use.
  ov::accel::LibraryAccel* accel = opened.value().accel();
  core.state.libraries.value.emplace("bench", opened.take());
  // Asked before wait_ready on purpose: this is the search that meets a load still running.
  // Waiting first would measure the same thing as the second call below.
  const double first = timed_call(core, c);
  if (accel) accel->wait_ready();
  const bool kept = accel && accel->loaded_from_kept();
  // Counted from the opening, so this time also includes the first search, which ran in between.
  const double ready = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const double second = timed_call(core, c);
  std::printf("%-30s open %6.1f ms, first %-24s %7.1f ms (again %6.1f ms), load %s %7.0f ms after open\n", what,
              open_ms, c.label.c_str(), first, second, kept ? "read back," : "done", ready);
}

int main(int argc, char** argv) {
  std::string library, second;
  // A second_parts of -1 means not given. It takes the value of parts only after all options are
  // read, so the order of --parts and --second-parts does not matter.
  long long parts = 1000000, seed = 1, second_parts = -1;
  bool with_peer = true;
  int runs = 15;
  std::string only;
  // Options are read as pairs of name and value. An unknown name is skipped together with its
  // value, and a last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--library") library = argv[i + 1];
    else if (a == "--parts") parts = std::atoll(argv[i + 1]);
    else if (a == "--seed") seed = std::atoll(argv[i + 1]);
    else if (a == "--runs") runs = std::max(3, std::atoi(argv[i + 1]));
    else if (a == "--only") only = argv[i + 1];
    else if (a == "--second") second = argv[i + 1];
    else if (a == "--peer") with_peer = std::string(argv[i + 1]) != "off";
    else if (a == "--second-parts") second_parts = std::atoll(argv[i + 1]);
  }
  if (second_parts < 0) second_parts = parts;
  // Part count, seed and layout revision are all in the file name, so changing one of them leads
  // to a new library instead of reusing one that no longer fits. The default run reads a name
  // starting with bench/cache/catalog-1000000-s1-r.
  if (library.empty())
    library = "bench/cache/catalog-" + std::to_string(parts) + "-s" + std::to_string(seed) + "-r" +
              std::to_string(ovgen::kLayoutRevision) + ".sqlite3";

  // Set before logging is started. The last argument replaces a level already in the environment,
  // so the result table is not mixed with log lines.
  setenv("OV_LOG", "error", 1);
  ov::logging::init();

  // Also applies to a file named by --library: if it does not exist, it is generated at that path
  // with the given part count and seed.
  if (!std::filesystem::exists(library)) {
    std::filesystem::create_directories(std::filesystem::path(library).parent_path());
    std::fprintf(stderr, "generating %lld parts into %s (once; kept for later runs)\n", parts, library.c_str());
    ovgen::Options o;
    o.out = library;
    o.parts = parts;
    o.seed = static_cast<std::uint64_t>(seed);
    o.quiet = false;
    if (auto err = ovgen::generate(o)) {
      std::fprintf(stderr, "generation failed: %s\n", err->c_str());
      return 1;
    }
  }

  // The second library of the two-library rows: another seed.
  if (second.empty())
    second = "bench/cache/catalog-" + std::to_string(second_parts) + "-s" + std::to_string(seed + 1) + "-r" +
             std::to_string(ovgen::kLayoutRevision) + ".sqlite3";
  if (!std::filesystem::exists(second)) {
    std::fprintf(stderr, "generating %lld parts into %s (once; kept for later runs)\n", second_parts, second.c_str());
    ovgen::Options o;
    o.out = second;
    o.parts = second_parts;
    o.seed = static_cast<std::uint64_t>(seed + 1);
    o.quiet = false;
    if (auto err = ovgen::generate(o)) {
      std::fprintf(stderr, "generation failed: %s\n", err->c_str());
      return 1;
    }
  }

  // Derived from the library's own name, lib.sqlite3 giving lib-peer.sqlite3, so each library
  // keeps its own peer table. An existing one is reused as it is and not compared with the
  // library, so a library replaced under the same name needs its peer file deleted by hand.
  std::string peer_file = library.substr(0, library.rfind('.')) + "-peer.sqlite3";
  if (with_peer && !std::filesystem::exists(peer_file)) {
    std::fprintf(stderr, "building the peer's trigram table into %s (once; kept for later runs)\n", peer_file.c_str());
    if (!build_peer(library, peer_file)) return 1;
  }
  // Stays null with --peer off. The peer is then never timed, and closing a null connection at the
  // end does nothing.
  sqlite3* peer = nullptr;
  if (with_peer) sqlite3_open_v2(peer_file.c_str(), &peer, SQLITE_OPEN_READONLY, nullptr);
  // Asks for 16 GiB of memory-mapped reading, more than the file needs; SQLite lowers it to its
  // built-in limit.
  if (peer) sqlite3_exec(peer, "PRAGMA mmap_size=17179869184", nullptr, nullptr, nullptr);

  // Query values are read on a connection of their own.
  sqlite3* bare = nullptr;
  sqlite3_open_v2(library.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr);
  // The first search after start: without the kept load (removed first),
  // then with the kept load the first opening wrote.
  {
    // The same text in three orders: by rank, by price and by stock. Their timings show how each
    // order fares while the load is still running.
    const Case ranked{"search \"resistor\"", "search_parts", {{"query", "resistor"}}, 50};
    const Case priced{"\"resistor\" by price_asc", "search_parts", {{"query", "resistor"}, {"sort", "price_asc"}}, 50};
    const Case stocked{"\"resistor\" by stock_desc", "search_parts", {{"query", "resistor"}, {"sort", "stock_desc"}},
                       50};
    std::printf("first search after open (the load running, or read back):\n");
    // Three rounds of three cases, each opened twice, make 18 openings. --runs and --only have no
    // effect on this part.
    for (int round = 0; round < 3; ++round)
      for (const Case* c : {&ranked, &priced, &stocked}) {
        // Removed again for each case, because the opening without it writes the file anew. The
        // two calls below must stay in this order: the first leaves behind what the second reads
        // back.
        std::filesystem::remove(ov::accel::kept_load_path(library));
        first_search(library, *c, "  without kept load:");
        first_search(library, *c, "  with kept load:");
      }
    std::printf("\n");
  }

  const auto t_open = Clock::now();
  auto opened = ov::open_parts_db(library);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  const double open_ms = std::chrono::duration<double, std::milli>(Clock::now() - t_open).count();
  ov::Core core;
  // Fetched before the library moves into the core; it is needed again at the end for the memory
  // figure.
  ov::accel::LibraryAccel* accel = opened.value().accel();
  core.state.libraries.value.emplace("bench", opened.take());
  // The rows of the main table are measured with the load finished; the block above has already
  // covered the time before that.
  if (accel) accel->wait_ready();
  const double ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - t_open).count();

  // Query values taken from the library itself.
  std::string lcsc = first_text(bare, "SELECT lcsc FROM parts WHERE stock > 0 ORDER BY lcsc LIMIT 1 OFFSET 250000");
  // The offset needs more than 250000 parts in stock; a smaller library falls back to any part in
  // stock. At least one is required, since the get_part case turns this text into a number and
  // std::stoll throws on an empty one.
  if (lcsc.empty()) lcsc = first_text(bare, "SELECT lcsc FROM parts WHERE stock > 0 LIMIT 1");
  std::string mpn = first_text(bare, "SELECT mfr FROM parts WHERE stock > 0 ORDER BY lcsc LIMIT 1 OFFSET 123456");
  std::string mpn_prefix = mpn.substr(0, std::min<size_t>(6, mpn.size()));
  // Skips the three makers with the most parts and takes the next one, so the filter is tried on a
  // large maker but not on the extreme.
  std::string maker = first_text(bare,
                                 "SELECT m.name FROM parts p JOIN manufacturers m ON m.id = p.manufacturer_id "
                                 "GROUP BY m.name ORDER BY COUNT(*) DESC LIMIT 1 OFFSET 3");

  // One word typed 32 times (the most words a text may have).
  auto repeated = [](const std::string& word) {
    std::string text = word;
    // Starts at 1 because the text already holds the word once: 31 more make 32.
    for (int i = 1; i < 32; ++i) text += " " + word;
    return text;
  };

  // The two goals in milliseconds: 50 for the searches expected to be quick, 250 for the heavier
  // ones, such as the LIKE texts and the facet counts.
  const double fast = 50, worst = 250;
  // The cases run in this order on one core, so what one of them leaves in the caches can serve a
  // later one. That is why the pages of one text stand together, with offset 0 first. Labels are
  // built from the same values as the arguments, so the table shows what was really asked.
  std::vector<Case> cases = {
      {"search part number C" + lcsc, "search_parts", {{"query", "C" + lcsc}}, fast},
      {"search \"10k 0603\"", "search_parts", {{"query", "10k 0603"}}, fast},
      {"search \"resistor\"", "search_parts", {{"query", "resistor"}}, fast},
      {"search \"capacitor\"", "search_parts", {{"query", "capacitor"}}, fast},
      {"search \"0603\"", "search_parts", {{"query", "0603"}}, fast},
      {"search \"100nF 0402 X7R\"", "search_parts", {{"query", "100nF 0402 X7R"}}, fast},
      {"search mpn prefix \"" + mpn_prefix + "\"", "search_parts", {{"query", mpn_prefix}}, fast},
      {"search \"resistor\" sort price_asc", "search_parts", {{"query", "resistor"}, {"sort", "price_asc"}}, fast},
      {"search \"resistor\" sort stock_desc", "search_parts", {{"query", "resistor"}, {"sort", "stock_desc"}}, fast},
      {"search \"capacitor\" sort stock_desc offset 100", "search_parts",
       {{"query", "capacitor"}, {"sort", "stock_desc"}, {"limit", 100}, {"offset", 100}}, fast},
      {"search \"0603\" sort stock_asc", "search_parts", {{"query", "0603"}, {"sort", "stock_asc"}}, fast},
      {"search \"SOT-23\" (LIKE fallback)", "search_parts", {{"query", "SOT-23"}}, worst},
      {"search \"0.1uF\" (LIKE fallback)", "search_parts", {{"query", "0.1uF"}}, worst},
      {"search \"4.7uF/25V\" (LIKE, no match)", "search_parts", {{"query", "4.7uF/25V"}}, worst},
      // Texts whose words the full-text syntax refuses: every word by LIKE.
      {"search \"NPN SOT-23\" (LIKE words)", "search_parts", {{"query", "NPN SOT-23"}}, worst},
      {"search \"0.1uF 0603\" (LIKE words)", "search_parts", {{"query", "0.1uF 0603"}}, worst},
      {"search \"10k 1%\" (LIKE words)", "search_parts", {{"query", "10k 1%"}}, worst},
      {"search \"1%\" x32 (one word 32 times)", "search_parts", {{"query", repeated("1%")}}, worst},
      {"search \"SOT-23\" x32 (one word 32 times)", "search_parts", {{"query", repeated("SOT-23")}}, worst},
      {"search \"SOT-23\" x32 sort price_asc", "search_parts",
       {{"query", repeated("SOT-23")}, {"sort", "price_asc"}}, worst},
      {"search \"LDO 3.3V\" (LIKE words)", "search_parts", {{"query", "LDO 3.3V"}}, worst},
      {"search \"Memory SOIC-8\" (LIKE words)", "search_parts", {{"query", "Memory SOIC-8"}}, worst},
      {"search \"NPN 4.7uF/25V\" (LIKE, no match)", "search_parts", {{"query", "NPN 4.7uF/25V"}}, worst},
      {"search \"SOT-23\" sort price_asc (LIKE)", "search_parts", {{"query", "SOT-23"}, {"sort", "price_asc"}}, worst},
      {"search \"NPN SOT-23\" sort price_asc", "search_parts", {{"query", "NPN SOT-23"}, {"sort", "price_asc"}}, worst},
      {"search \"0.1uF 0603\" offset 100", "search_parts", {{"query", "0.1uF 0603"}, {"limit", 100}, {"offset", 100}},
       worst},
      // Pages of texts searched by their LIKE words, no library named (as the
      // page asks): later pages against the first.
      {"page \"NPN SOT-23\" offset 0", "search_parts", {{"query", "NPN SOT-23"}, {"limit", 50}, {"offset", 0}}, worst},
      {"page \"NPN SOT-23\" offset 50", "search_parts", {{"query", "NPN SOT-23"}, {"limit", 50}, {"offset", 50}}, worst},
      {"page \"NPN SOT-23\" offset 200", "search_parts", {{"query", "NPN SOT-23"}, {"limit", 50}, {"offset", 200}},
       worst},
      {"page \"SOT-23\" offset 0", "search_parts", {{"query", "SOT-23"}, {"limit", 50}, {"offset", 0}}, worst},
      {"page \"SOT-23\" offset 50", "search_parts", {{"query", "SOT-23"}, {"limit", 50}, {"offset", 50}}, worst},
      {"page \"SOT-23\" offset 200", "search_parts", {{"query", "SOT-23"}, {"limit", 50}, {"offset", 200}}, worst},
      {"search short prefix \"r\"", "search_parts", {{"query", "r"}}, worst},
      {"search short prefix \"10\"", "search_parts", {{"query", "10"}}, worst},
      {"filters: MLCC subcategory + 0603", "search_parts",
       {{"query", ""}, {"category", "Capacitors"}, {"subcategory", "Multilayer Ceramic Capacitors MLCC - SMD/SMT"}, {"package", "0603"}},
       fast},
      {"filters: manufacturer", "search_parts", {{"query", ""}, {"manufacturer", maker}}, fast},
      {"filters: category, minStock 1000, offset 200", "search_parts",
       {{"query", ""}, {"category", "Diodes"}, {"minStock", 1000}, {"offset", 200}}, fast},
      {"spec filter: Resistance 10kΩ in Resistors", "search_parts",
       {{"query", ""}, {"category", "Resistors"}, {"specFilters", json::array({{{"key", "Resistance"}, {"values", {"10kΩ"}}}})}},
       fast},
      {"spec filter: LDO output 3.0..3.6 V", "search_parts",
       {{"query", ""}, {"subcategory", "Linear Voltage Regulators (LDO)"},
        {"specFilters", json::array({{{"key", "Output Voltage"}, {"min", 3.0}, {"max", 3.6}}})}},
       fast},
      {"spec filter + text: \"0603\" Tolerance ±1%", "search_parts",
       {{"query", "0603"}, {"specFilters", json::array({{{"key", "Tolerance"}, {"values", {"±1%"}}}})}}, fast},
      {"get_part", "get_part", {{"lcsc", std::stoll(lcsc)}}, fast},
      {"categories, no query", "get_categories", json::object(), worst},
      {"categories, \"10k\"", "get_categories", {{"query", "10k"}}, worst},
      {"categories, \"resistor\"", "get_categories", {{"query", "resistor"}}, worst},
      {"manufacturers, no query", "get_manufacturers", json::object(), worst},
      {"manufacturers, category Capacitors", "get_manufacturers", {{"category", "Capacitors"}}, worst},
      {"manufacturers, \"capacitor\"", "get_manufacturers", {{"query", "capacitor"}}, worst},
      {"packages, no query", "get_packages", json::object(), worst},
      {"packages, \"resistor\"", "get_packages", {{"query", "resistor"}}, worst},
      {"packages, category Resistors", "get_packages", {{"category", "Resistors"}}, worst},
      {"categories, \"NPN SOT-23\" (LIKE words)", "get_categories", {{"query", "NPN SOT-23"}}, worst},
      {"manufacturers, \"NPN SOT-23\" (LIKE words)", "get_manufacturers", {{"query", "NPN SOT-23"}}, worst},
      {"packages, \"NPN SOT-23\" (LIKE words)", "get_packages", {{"query", "NPN SOT-23"}}, worst},
      {"packages, \"0.1uF 0603\" (LIKE words)", "get_packages", {{"query", "0.1uF 0603"}}, worst},
      {"packages, \"10k 1%\" (LIKE words)", "get_packages", {{"query", "10k 1%"}}, worst},
      {"packages, \"1%\" x32 (one word 32 times)", "get_packages", {{"query", repeated("1%")}}, worst},
      {"packages, \"SOT-23\" x32 (one word 32 times)", "get_packages", {{"query", repeated("SOT-23")}}, worst},
      {"categories, part number C" + lcsc, "get_categories", {{"query", "C" + lcsc}}, fast},
      {"packages, part number C" + lcsc, "get_packages", {{"query", "C" + lcsc}}, fast},
      {"category facets Resistors", "get_category_facets", {{"category", "Resistors"}}, worst},
      {"value facets Resistance in Resistors", "get_spec_value_facets", {{"key", "Resistance"}, {"category", "Resistors"}}, worst},
      {"value facets Capacitance, \"0603\"", "get_spec_value_facets", {{"key", "Capacitance"}, {"query", "0603"}}, worst},
      {"value facets Tolerance, no filter", "get_spec_value_facets", {{"key", "Tolerance"}}, worst},
      {"value facets Type in MOSFETs", "get_spec_value_facets", {{"key", "Type"}, {"subcategory", "MOSFETs"}}, worst},
      {"value facets Transistor Type, \"NPN SOT-23\"", "get_spec_value_facets",
       {{"key", "Transistor Type"}, {"query", "NPN SOT-23"}}, worst},
      {"value facets Tolerance, \"10k 1%\"", "get_spec_value_facets", {{"key", "Tolerance"}, {"query", "10k 1%"}},
       worst},
  };

  std::printf("library %s (%.0f MB), %d runs per query and form\n", library.c_str(),
              static_cast<double>(std::filesystem::file_size(library)) / 1048576.0, runs);
  std::printf("open %.1f ms; background load (rowid check, token counts, price and stock orders, partitions) done %.0f ms "
              "after open\n", open_ms,
              ready_ms);
  std::printf("today: today's statements; fast: the faster forms; ratio: today / fast; peer: one trigram table\n\n");
  // The widths here must match those of the row format further down: a %9s heading stands over
  // %7.2f plus "ms", and %7s over %6.2f plus "x".
  std::printf("%-44s %5s %9s %9s %9s %9s %7s %7s %9s %6s %5s\n", "query", "rows", "today p50", "today p95",
              "fast p50", "fast p95", "x p50", "x p95", "peer p50", "peer/f", "same");
  // Counts differing answers over both tables and decides the exit status.
  int differ = 0;
  for (const auto& c : cases) {
    // A plain, case-sensitive substring test, so --only LIKE picks the rows with LIKE in their
    // label.
    if (!only.empty() && c.label.find(only) == std::string::npos) continue;
    // The name fast hides the 50 ms goal of the same name inside this loop.
    Answer today, fast;
    // The switch takes no core or library and stays as set, so it is thrown before each call. One
    // set_enabled left out would measure the same form twice, and the answers would then agree
    // without proving anything.
    ov::accel::set_enabled(false);
    // The first call of each form is kept out of the percentiles, as it may find cold caches. It
    // supplies the answer to compare, and for the faster form its time is shown separately as
    // "first fast".
    timed_call(core, c, &today);
    ov::accel::set_enabled(true);
    double first = timed_call(core, c, &fast);
    // Two errors with the same text count as the same answer; the row then ends with "(error
    // answer)".
    bool same = today.ok == fast.ok && today.text == fast.text;
    differ += !same;
    size_t rows = 0;
    // An error text need not be JSON, and parsing it could throw, so rows stays 0 then. An array
    // counts its elements, null counts 0, and a single object such as the one part of get_part
    // counts 1.
    if (fast.ok) {
      auto v = json::parse(fast.text);
      rows = v.is_array() ? v.size() : (v.is_null() ? 0 : 1);
    }
    auto peer_sql = with_peer ? peer_statement(c.command, c.args) : std::nullopt;
    // An untimed run to warm the peer too, so that it starts on equal terms with the two forms.
    if (peer_sql) timed_peer(peer, peer_sql->first, peer_sql->second);
    std::vector<double> t, f, pr;
    // The forms take turns within a run instead of running in blocks, so a slow spell of the
    // machine falls on all of them and hardly shifts the ratios.
    for (int r = 0; r < runs; ++r) {
      ov::accel::set_enabled(false);
      t.push_back(timed_call(core, c));
      ov::accel::set_enabled(true);
      f.push_back(timed_call(core, c));
      if (peer_sql) pr.push_back(timed_peer(peer, peer_sql->first, peer_sql->second));
    }
    double tm = percentile(t, 0.5), tp = percentile(t, 0.95), fm = percentile(f, 0.5), fp = percentile(f, 0.95);
    // What the row shows when there is no peer statement, already padded to sit under the
    // headings.
    char peer_col[32] = "        -", peer_ratio[16] = "     -";
    if (peer_sql) {
      double pm = percentile(pr, 0.5);
      std::snprintf(peer_col, sizeof peer_col, "%7.2fms", pm);
      // The peer's median divided by the fast median: 8 ms against 2 ms prints 4.0x, and above 1
      // the faster form wins. A median of zero prints 0.0 instead of dividing by it.
      std::snprintf(peer_ratio, sizeof peer_ratio, "%5.1fx", fm > 0 ? pm / fm : 0.0);
    }
    std::printf("%-44s %5zu %7.2fms %7.2fms %7.2fms %7.2fms %6.2fx %6.2fx %9s %6s %5s  (first fast %.2fms)%s\n",
                c.label.c_str(), rows, tm, tp, fm, fp, fm > 0 ? tm / fm : 0.0, fp > 0 ? tp / fp : 0.0, peer_col,
                peer_ratio, same ? "yes" : "NO", first, fast.ok ? "" : "  (error answer)");
    // Shows each row as soon as it is done, even when the output goes to a pipe or a file; a full
    // run takes a while.
    std::fflush(stdout);
  }
  // The same searches over two libraries (no library named): the first page,
  // the second, a deep one, and a page that starts in the second library.
  {
    // Opened only now, after the first table, so that the searches there, which name no library
    // either, covered a single one.
    auto opened2 = ov::open_parts_db(second);
    if (!opened2) {
      std::fprintf(stderr, "%s\n", opened2.error().c_str());
      return 1;
    }
    // Waits for this library's load as well; otherwise the first rows below would run against a
    // load in progress.
    if (auto* a2 = opened2.value().accel()) a2->wait_ready();
    core.state.libraries.value.emplace("bench2", opened2.take());
    // The first library's rows for "resistor" (rank order, stock 0 and up).
    const std::string in_first = first_text(
        bare,
        "SELECT count(*) FROM parts_fts fts JOIN parts p ON p.lcsc = CAST(fts.lcsc AS INTEGER) JOIN categories c ON "
        "p.category_id = c.id WHERE parts_fts MATCH 'resistor*' AND p.stock >= 0");
    // Forty rows past the end of the first library's matches: with 200000 of them the offset is
    // 200040, so the page begins at the second library's row 40. This counts on the rows of
    // "bench" coming before those of "bench2".
    const long long into_second = std::atoll(in_first.c_str()) + 40;
    std::vector<Case> two;
    // Adds the prefix to each label, so --only "2 libs" picks this table alone. The command is the
    // same for all of them, as only the searches run over both libraries here.
    auto add = [&](const std::string& label, json args, double goal) {
      two.push_back({"2 libs: " + label, "search_parts", std::move(args), goal});
    };
    // The goal depends on the depth of the page: offsets 0 and 100 get 50 ms, while 10000 gets 250
    // ms, since more rows have to be passed over before the page starts.
    for (long long offset : {0LL, 100LL, 10000LL})
      add("\"resistor\" offset " + std::to_string(offset), {{"query", "resistor"}, {"limit", 100}, {"offset", offset}},
          offset > 1000 ? worst : fast);
    add("\"resistor\" offset " + std::to_string(into_second) + " (in the second)",
        {{"query", "resistor"}, {"limit", 100}, {"offset", into_second}}, worst);
    for (long long offset : {0LL, 100LL, 5000LL})
      add("\"resistor\" price_asc offset " + std::to_string(offset),
          {{"query", "resistor"}, {"sort", "price_asc"}, {"limit", 100}, {"offset", offset}}, offset > 1000 ? worst : fast);
    for (long long offset : {0LL, 100LL, 5000LL})
      add("category Resistors offset " + std::to_string(offset),
          {{"query", ""}, {"category", "Resistors"}, {"limit", 100}, {"offset", offset}}, offset > 1000 ? worst : fast);
    add("\"10k 0603\" offset 100", {{"query", "10k 0603"}, {"limit", 100}, {"offset", 100}}, fast);
    add("\"SOT-23\" (LIKE) offset 100", {{"query", "SOT-23"}, {"limit", 100}, {"offset", 100}}, worst);
    add("\"NPN SOT-23\" (LIKE words) offset 100", {{"query", "NPN SOT-23"}, {"limit", 100}, {"offset", 100}}, worst);
    for (const char* text : {"NPN SOT-23", "SOT-23"})
      for (long long offset : {0LL, 50LL, 200LL})
        add(std::string("page \"") + text + "\" offset " + std::to_string(offset),
            {{"query", text}, {"limit", 50}, {"offset", offset}}, worst);
    std::printf("\n");
    // The same procedure as in the first table: one untimed call per form to warm up and compare,
    // then alternating timed runs. The peer columns stay at "-" because its table holds the first
    // library only.
    for (const auto& c : two) {
      if (!only.empty() && c.label.find(only) == std::string::npos) continue;
      Answer today, fast_answer;
      ov::accel::set_enabled(false);
      timed_call(core, c, &today);
      ov::accel::set_enabled(true);
      double first = timed_call(core, c, &fast_answer);
      bool same = today.ok == fast_answer.ok && today.text == fast_answer.text;
      differ += !same;
      size_t rows = 0;
      if (fast_answer.ok) rows = json::parse(fast_answer.text).size();
      std::vector<double> t, f;
      for (int r = 0; r < runs; ++r) {
        ov::accel::set_enabled(false);
        t.push_back(timed_call(core, c));
        ov::accel::set_enabled(true);
        f.push_back(timed_call(core, c));
      }
      double tm = percentile(t, 0.5), tp = percentile(t, 0.95), fm = percentile(f, 0.5), fp = percentile(f, 0.95);
      std::printf("%-44s %5zu %7.2fms %7.2fms %7.2fms %7.2fms %6.2fx %6.2fx %9s %6s %5s  (first fast %.2fms)%s\n",
                  c.label.c_str(), rows, tm, tp, fm, fp, fm > 0 ? tm / fm : 0.0, fp > 0 ? tp / fp : 0.0, "-", "-",
                  same ? "yes" : "NO", first, fast_answer.ok ? "" : "  (error answer)");
      std::fflush(stdout);
    }
  }

  // Over the two libraries, a later page whose count the first library has
  // not kept yet (the rows above are asked again and again, so from the
  // second run on the first library knows that it holds more rows than the
  // offset): each run asks with a minimum stock of its own, below every
  // part's stock, so the rows are the same and nothing is kept for them.
  {
    std::printf("\n2 libs, a later page counted afresh each run (fast forms): p50, p95, p50 against the first page\n");
    // Goes down by one with each call and is never set back, not even between texts or offsets, so
    // no two calls share a minimum stock. With 15 runs, the 2 texts and 3 offsets use -1 to -90.
    long long fresh = -1;
    for (const char* text : {"NPN SOT-23", "SOT-23"}) {
      // Starts again for each text, so a later page is compared with the first page of the same
      // text. If --only leaves out offset 0, it stays 0 and the last column prints 0.00x.
      double first_p50 = 0;
      for (long long offset : {0LL, 50LL, 200LL}) {
        const std::string label = std::string("page \"") + text + "\" offset " + std::to_string(offset);
        // These labels carry no "2 libs: " prefix, so --only "2 libs" skips this part, while
        // --only "page" picks rows here and in both tables above.
        if (!only.empty() && label.find(only) == std::string::npos) continue;
        std::vector<double> f;
        for (int r = 0; r < runs; ++r) {
          // Built anew in each run because the minimum stock changes; this happens before
          // timed_call starts its clock, so it costs the result nothing.
          const Case c{label, "search_parts", {{"query", text}, {"limit", 50}, {"offset", offset}, {"minStock", fresh--}},
                       worst};
          f.push_back(timed_call(core, c));
        }
        const double fm = percentile(f, 0.5), fp = percentile(f, 0.95);
        // Relies on offset 0 coming first in the list, so the value is there when the later pages
        // are divided by it.
        if (offset == 0) first_p50 = fm;
        std::printf("  %-42s %7.2fms %7.2fms %6.2fx\n", label.c_str(), fm, fp, first_p50 > 0 ? fm / first_p50 : 0.0);
        std::fflush(stdout);
      }
    }
  }

  // Counts the first library only; the second one's share is not included. The pointer is still
  // good here because the core keeps the library until main returns.
  if (accel)
    std::printf("\nheld by the faster forms for this library: %.1f MB "
                "(token counts, price and stock orders, kept lists, partition caches)\n",
                static_cast<double>(accel->held_bytes()) / 1048576.0);
  std::printf("%d answers differ between today's statements and the faster forms\n", differ);
  sqlite3_close(bare);
  sqlite3_close(peer);
  // A differing answer makes the run fail with status 1, so a script can notice it without reading
  // the table. Slow timings do not change the status.
  return differ ? 1 : 0;
}
