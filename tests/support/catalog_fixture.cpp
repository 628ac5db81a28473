/*
 * Writes small SQLite parts databases row by row and sends commands to a Core that has such files
 * open. The layout chosen at construction decides which tables and columns exist, and the later
 * inserts follow the same flags. Rows go in through a private statement wrapper until finish()
 * sets the journal mode and closes the file; after that the fixture takes no more rows, and
 * core_with() can open the path. call() turns the dispatcher's callback into a blocking answer,
 * and the search helpers are built on it. Failures while building or opening a file are thrown as
 * exceptions, while a failed command comes back as an answer with its error text.
 */
#include "support/catalog_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "commands/dispatch.hpp"
#include "db/db.hpp"

namespace ovtest {

namespace {
// One prepared statement for one insert: bind the values in a chain, then call run(). Parameter
// numbers start at 1, and an empty optional is bound as NULL.
class Stmt {
 public:
  // When preparing fails, the destructor does not run, but SQLite has then left no statement to
  // finalize.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt& text(int i, const std::optional<std::string>& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. This is required because
    // part() binds temporary strings that are gone by the time run() executes.
    if (v) sqlite3_bind_text(s_, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    else sqlite3_bind_null(s_, i);
    return *this;
  }
  Stmt& integer(int i, const std::optional<std::int64_t>& v) {
    if (v) sqlite3_bind_int64(s_, i, *v);
    else sqlite3_bind_null(s_, i);
    return *this;
  }
  Stmt& real(int i, const std::optional<double>& v) {
    if (v) sqlite3_bind_double(s_, i, *v);
    else sqlite3_bind_null(s_, i);
    return *this;
  }
  void run() {
    // An insert finishes with SQLITE_DONE. A statement that returns a row would also end up here
    // as an error, so this wrapper does not suit queries.
    if (sqlite3_step(s_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};
}  // namespace

CatalogFixture::CatalogFixture(std::filesystem::path path, FixtureLayout layout)
    : path_(std::move(path)), layout_(layout) {
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot create fixture");
  // Fixtures are scratch files: no syncing while they are written.
  exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY");
  if (layout_.meta) {
    exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)");
    // Gives three kinds of file: no meta table, a meta table without a version row, and one with
    // the given version. Without the meta table the version setting has no effect.
    if (layout_.version) {
      Stmt s(db_, "INSERT INTO meta VALUES ('schema_version', ?)");
      s.text(1, *layout_.version).run();
    }
  }
  exec("CREATE TABLE categories (id INTEGER PRIMARY KEY, category TEXT, subcategory TEXT)");
  exec("CREATE TABLE manufacturers (id INTEGER PRIMARY KEY, name TEXT)");
  // The tail closes the column list in both forms, with or without the two source columns. part()
  // inserts by position, so a column added or moved here has to be changed there too.
  exec(std::string("CREATE TABLE parts (lcsc INTEGER PRIMARY KEY, category_id INTEGER, manufacturer_id INTEGER, mfr TEXT, "
                   "package TEXT, joints INTEGER, description TEXT, datasheet TEXT, stock INTEGER, unit_price REAL, "
                   "basic INTEGER, preferred INTEGER, has_cad INTEGER, has_model INTEGER") +
       (layout_.source ? ", source TEXT, source_pn TEXT)" : ")"));
  exec(layout_.ranges ? "CREATE TABLE part_specs (lcsc INTEGER, key TEXT, value_text TEXT, value_num REAL, value_min REAL, value_max REAL)"
                      : "CREATE TABLE part_specs (lcsc INTEGER, key TEXT, value_text TEXT, value_num REAL)");
  if (layout_.fts) exec("CREATE VIRTUAL TABLE parts_fts USING fts5(lcsc, mfr, manufacturer, description, package)");
  if (layout_.facets) exec("CREATE TABLE facet_catalog (category_id INTEGER, key TEXT, kind TEXT, unit TEXT, part_count INTEGER)");
}

CatalogFixture::~CatalogFixture() {
  // Covers a fixture dropped without finish(); the file then keeps the journal mode it was built
  // with.
  if (db_) sqlite3_close(db_);
}

CatalogFixture& CatalogFixture::exec(const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    // The message belongs to SQLite, so it is copied before being freed and before the throw. The
    // failing SQL is added to tell which statement it was.
    std::string err = msg ? msg : "error";
    sqlite3_free(msg);
    throw std::runtime_error(err + " in " + sql);
  }
  return *this;
}

CatalogFixture& CatalogFixture::category(std::int64_t id, const std::string& category, const std::string& subcategory) {
  Stmt s(db_, "INSERT INTO categories VALUES (?, ?, ?)");
  s.integer(1, id).text(2, category).text(3, subcategory).run();
  return *this;
}

CatalogFixture& CatalogFixture::maker(std::int64_t id, const std::string& name) {
  Stmt s(db_, "INSERT INTO manufacturers VALUES (?, ?)");
  s.integer(1, id).text(2, name).run();
  return *this;
}

CatalogFixture& CatalogFixture::part(const FixturePart& p) {
  {
    // Values without a FixturePart field are fixed: 2 joints, basic 0, preferred 0, has_cad 1 and
    // has_model 0. The numbered parameters let both forms share the bindings 1 to 8.
    Stmt s(db_, layout_.source
                    ? "INSERT INTO parts VALUES (?1,?2,?3,?4,?5,2,?6,'https://ds.example/x.pdf',?7,?8,0,0,1,0,?9,?10)"
                    : "INSERT INTO parts VALUES (?1,?2,?3,?4,?5,2,?6,'https://ds.example/x.pdf',?7,?8,0,0,1,0)");
    s.integer(1, p.lcsc).integer(2, p.category_id).integer(3, p.manufacturer_id).text(4, p.mfr).text(5, p.package);
    s.text(6, p.description).integer(7, p.stock).real(8, p.price);
    // With an empty source_pn, a part with lcsc 25 gets "C25".
    if (layout_.source) s.text(9, p.source).text(10, p.source_pn.empty() ? "C" + std::to_string(p.lcsc) : p.source_pn);
    s.run();
  }
  if (layout_.fts) {
    // The maker's name is looked up at the moment of the insert, so maker() has to be called
    // before part(). Otherwise the full-text row gets NULL as its manufacturer and a search by
    // maker name will not find the part.
    Stmt s(db_,
           "INSERT INTO parts_fts(lcsc, mfr, manufacturer, description, package) VALUES (?1, ?2, "
           "(SELECT name FROM manufacturers WHERE id = ?3), ?4, ?5)");
    s.text(1, std::to_string(p.lcsc)).text(2, p.mfr).integer(3, p.manufacturer_id).text(4, p.description).text(5, p.package);
    s.run();
  }
  return *this;
}

CatalogFixture& CatalogFixture::spec(std::int64_t lcsc, const std::string& key, const std::string& text,
                                     std::optional<double> num, std::optional<double> min, std::optional<double> max) {
  // In a layout without ranges, min and max are dropped without an error, so the same test data
  // can fill both layouts.
  if (layout_.ranges) {
    Stmt s(db_, "INSERT INTO part_specs VALUES (?,?,?,?,?,?)");
    s.integer(1, lcsc).text(2, key).text(3, text).real(4, num).real(5, min).real(6, max).run();
  } else {
    Stmt s(db_, "INSERT INTO part_specs VALUES (?,?,?,?)");
    s.integer(1, lcsc).text(2, key).text(3, text).real(4, num).run();
  }
  return *this;
}

CatalogFixture& CatalogFixture::facet(std::int64_t category_id, const std::string& key, const std::string& kind,
                                      std::optional<std::string> unit, std::int64_t part_count) {
  // The count is stored as given and not derived from the parts, so a test can make the two
  // disagree. In a layout without facets, preparing this insert throws.
  Stmt s(db_, "INSERT INTO facet_catalog VALUES (?,?,?,?,?)");
  s.integer(1, category_id).text(2, key).text(3, kind).text(4, unit).integer(5, part_count).run();
  return *this;
}

const std::filesystem::path& CatalogFixture::finish() {
  if (db_) {
    // The mode has to be set while the file is still open. WAL mode is recorded in the database
    // file and so holds for whoever opens it next.
    exec(layout_.wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    sqlite3_close(db_);
    // Marks the fixture as closed, so a second finish() only returns the path and the destructor
    // does not close the handle again.
    db_ = nullptr;
  }
  return path_;
}

std::unique_ptr<ov::Core> core_with(const std::vector<std::pair<std::string, std::filesystem::path>>& libraries) {
  auto core = std::make_unique<ov::Core>();
  for (const auto& [key, path] : libraries) {
    auto db = ov::open_parts_db(path.string());
    if (!db) throw std::runtime_error("fixture does not open: " + db.error());
    ov::insert_library(core->state.libraries.value, key, db.take());
  }
  return core;
}

CmdAnswer call(ov::Core& core, const std::string& name, const ov::json& args) {
  // The callback shares ownership of the promise, so an answer that arrives after the timeout
  // below still finds it alive, although this function has returned.
  auto promise = std::make_shared<std::promise<ov::Result<std::string>>>();
  auto fut = promise->get_future();
  bool handled = ov::handle_command(
      core, {name, args, [promise](ov::Result<std::string> answer) { promise->set_value(std::move(answer)); }});
  if (!handled) return {false, nullptr, ov::command_not_found(name), ""};
  if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, nullptr, "no answer", ""};
  auto answer = fut.get();
  CmdAnswer a;
  a.ok = answer.ok();
  if (!a.ok) {
    a.error = answer.error();
    return a;
  }
  a.raw = answer.value();
  a.value = ov::json::parse(a.raw);  // throws when the answer is not valid JSON
  return a;
}

std::vector<std::int64_t> lcscs(const CmdAnswer& a) {
  std::vector<std::int64_t> out;
  // A failed answer gives an empty list, just like a search without hits, so check ok first where
  // the difference matters.
  if (!a.ok || !a.value.is_array()) return out;
  for (const auto& r : a.value) out.push_back(r.at("lcsc").get<std::int64_t>());
  return out;
}

void page_through(ov::Core& core, const ov::json& args, int page, std::vector<std::int64_t>& shown) {
  for (int guard = 0; guard < 1000; ++guard) {
    ov::json paged = args;
    paged["limit"] = page;
    // The offset counts what is already in the list, so pass an empty one to start at the first
    // row. With 5 hits and a page of 2 the offsets are 0, 2, 4 and 5: a short page does not end
    // the loop, only an empty one does. The guard caps it at 1000 pages.
    paged["offset"] = shown.size();
    auto r = call(core, "search_parts", paged);
    ASSERT_TRUE(r.ok) << r.error;
    auto ids = lcscs(r);
    ASSERT_LE(ids.size(), static_cast<size_t>(page));
    if (ids.empty()) return;
    shown.insert(shown.end(), ids.begin(), ids.end());
  }
}

}  // namespace ovtest
