// Library download and installation against the local parts API: the URL
// rule, progress, the index refusals, and every way a download can fail
// without touching the installed library.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <thread>

#include "download/download.hpp"
#include "support/harness.hpp"
#include "support/log_probe.hpp"
#include "support/parts_api.hpp"

namespace {

using ov::json;
using ovtest::LocalApp;
using ovtest::PartsApi;
namespace fs = std::filesystem;

long long count_parts(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM parts", -1, &st, nullptr) != SQLITE_OK) return -1;
  long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  return n;
}

// The parts count of the database open under key, or -1 when none is open.
long long open_parts(LocalApp& app, const std::string& key) {
  std::lock_guard lock(app.core.state.libraries.mutex);
  auto it = app.core.state.libraries.value.find(key);
  return it == app.core.state.libraries.value.end() ? -1 : count_parts(it->second.connection());
}

sqlite3* open_connection(LocalApp& app, const std::string& key) {
  std::lock_guard lock(app.core.state.libraries.mutex);
  auto it = app.core.state.libraries.value.find(key);
  return it == app.core.state.libraries.value.end() ? nullptr : it->second.connection();
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A parts API serving "ov-catalog" (50 parts) and a scratch application.
struct Served {
  ovtest::TempDir t;
  PartsApi api{t / "api"};
  fs::path file = t / "api" / "ov-catalog.sqlite3";
  explicit Served(long long parts = 50, unsigned long long seed = 1) { ovtest::make_library(file, {parts, seed}); }
  json entry() const { return ovtest::index_entry("ov-catalog", file); }
  void index(std::vector<json> entries, std::optional<std::string> min_client = std::nullopt) const {
    json m = {{"databases", entries}};
    if (min_client) m["min_client_version"] = *min_client;
    api.set_metadata(m);
  }
  size_t file_requests() const {
    size_t n = 0;
    for (auto& r : api.requests()) n += r.find("/metadata.json") == std::string::npos;
    return n;
  }
};

TEST(DownloadUrl, RequestUrlAndPermittedPrefix) {
  const std::string https = "https://api.orvanta.example";
  struct Row {
    std::string url, base, request;
    bool permitted;
  } rows[] = {
      {"/files/ov-catalog.sqlite3", https, https + "/files/ov-catalog.sqlite3", true},
      {"files/ov-catalog.sqlite3", https, https + "files/ov-catalog.sqlite3", false},
      {https + "/files/x.sqlite3", https, https + "/files/x.sqlite3", true},
      {"http://api.orvanta.example/files/x.sqlite3", https, "http://api.orvanta.example/files/x.sqlite3", false},
      {"https://cdn.example/files/x.sqlite3", https, "https://cdn.example/files/x.sqlite3", false},
      {"https://api.orvanta.example.evil/x", https, "https://api.orvanta.example.evil/x", false},
      {"https://api.orvanta.example", https, "https://api.orvanta.example", false},
      {"HTTPS://api.orvanta.example/x", https, https + "HTTPS://api.orvanta.example/x", false},
      {"", https, https, false},
      {"http://127.0.0.1:8080/f", "http://127.0.0.1:8080", "http://127.0.0.1:8080/f", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    std::string req = ov::download_request_url(r.url, r.base);
    EXPECT_EQ(req, r.request);
    EXPECT_EQ(ov::download_url_permitted(req, r.base), r.permitted);
  }
}

TEST(DownloadUrl, FileNamesAndTemporaryPaths) {
  for (std::string bad : {"a/b.sqlite3", "a\\b.sqlite3", "..sqlite3", "x..sqlite3", "", ".", "../config.json"})
    EXPECT_EQ(ov::filename_error(bad), "Invalid filename in metadata: " + bad) << bad;
  for (std::string good : {"x.y.sqlite3", "ov-catalog.sqlite3", "config.json", ".x"})
    EXPECT_EQ(ov::filename_error(good), std::nullopt) << good;
  EXPECT_EQ(ov::temporary_path("/d/ov-catalog.sqlite3"), fs::path("/d/ov-catalog.tmp"));
  EXPECT_EQ(ov::temporary_path("/d/lib"), fs::path("/d/lib.tmp"));
  EXPECT_EQ(ov::temporary_path("/d/a.b.sqlite3"), fs::path("/d/a.b.tmp"));
  EXPECT_EQ(ov::temporary_path("/d/.sqlite3"), fs::path("/d/.sqlite3.tmp"));
}

TEST(DownloadLibrary, RefusesUrlsOutsideTheApiWithoutFetching) {
  Served s;
  std::string base = s.api.base();
  std::string port = std::to_string(s.api.port());
  struct Row {
    std::string url, request;
  } rows[] = {
      {"files/ov-catalog.sqlite3", base + "files/ov-catalog.sqlite3"},
      {"http://localhost:" + port + "/files/ov-catalog.sqlite3", ""},
      {"https://127.0.0.1:" + port + "/files/ov-catalog.sqlite3", ""},
      {base + ".evil.example/files/ov-catalog.sqlite3", ""},
      {base, ""},
  };
  LocalApp app(base);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    json e = s.entry();
    e["download_url"] = r.url;
    s.index({e});
    auto got = app.call("download_library", {{"key", "ov-catalog"}});
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error(), "Download URL is not permitted: " + (r.request.empty() ? r.url : r.request));
    EXPECT_EQ(s.file_requests(), 0u);
    EXPECT_EQ(files_in(app.data_dir()), std::vector<std::string>{});
    EXPECT_TRUE(app.events("download-progress").empty());
  }
  // The same file under a permitted spelling downloads.
  json e = s.entry();
  e["download_url"] = base + "/files/ov-catalog.sqlite3";
  s.index({e});
  auto ok = app.call("download_library", {{"key", "ov-catalog"}});
  EXPECT_TRUE(ok.ok) << ok.error();
}

TEST(DownloadLibrary, RefusesWhatTheIndexForbids) {
  Served s;
  LocalApp app(s.api.base());
  auto download = [&](const std::string& key) { return app.call("download_library", {{"key", key}}).error(); };
  json e = s.entry();

  s.index({e});
  EXPECT_EQ(download("nope"), "Database 'nope' not found in metadata");
  EXPECT_TRUE(fs::is_directory(app.data_dir()));
  EXPECT_EQ(download("ov-catalog "), "Database 'ov-catalog ' not found in metadata");

  json newer = e;
  newer["min_client_version"] = "0.3.0";
  s.index({newer}, "0.4");
  EXPECT_EQ(download("ov-catalog"),
            "This parts library requires Orvanta Parts 0.4 or newer, but you're running 0.3.0. Please update the "
            "app, then try again.");
  newer["min_client_version"] = "0.3.1";
  s.index({newer});
  EXPECT_EQ(download("ov-catalog"),
            "This parts library requires Orvanta Parts 0.3.1 or newer, but you're running 0.3.0. Please update the "
            "app, then try again.");

  json schema = e;
  schema["schema_version"] = "0004";
  s.index({schema});
  EXPECT_EQ(download("ov-catalog"),
            "This parts library uses schema version 0004, but this app supports 0003. Please update Orvanta Parts, "
            "then re-download the library.");

  for (std::string name : {"a/b.sqlite3", "a\\b.sqlite3", "..sqlite3", "x..sqlite3", "", "."}) {
    json bad = e;
    bad["filename"] = name;
    s.index({bad});
    EXPECT_EQ(download("ov-catalog"), "Invalid filename in metadata: " + name);
  }
  // A key that cannot name a file is refused before anything is fetched.
  json evil = e;
  evil["key"] = "../evil";
  s.index({evil});
  EXPECT_EQ(download("../evil"), R"(Invalid library key: "../evil")");

  EXPECT_EQ(s.file_requests(), 0u);
  EXPECT_EQ(files_in(app.data_dir()), std::vector<std::string>{});
  EXPECT_EQ(app.config_json(), nullptr);

  // Versions that are not newer, an absent schema and a dotted file name proceed.
  json fine = e;
  fine["min_client_version"] = "0.3";
  fine.erase("schema_version");
  fine["filename"] = "x.y.sqlite3";
  s.index({fine}, "0.3.0");
  EXPECT_EQ(download("ov-catalog"), "");
}

TEST(DownloadLibrary, InstallsRecordsAndUpdates) {
  Served s;
  json e = s.entry();
  e["filename"] = "config.json";  // a plain name: checked, but the file is stored under the key
  e["version"] = "1.0";
  e["updated_at"] = "2024-05-01";
  e["min_client_version"] = "0.2";
  s.index({e}, "0.3");
  LocalApp app(s.api.base());
  {
    std::lock_guard lock(app.core.state.config.mutex);
    app.core.state.config.value.installed_libraries = {"other"};
  }
  ovtest::write_file(app.data_dir() / "config.json", "{}");

  auto first = app.call("download_library", {{"key", "ov-catalog"}});
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value, nullptr);
  fs::path installed = app.data_dir() / "ov-catalog.sqlite3";
  EXPECT_EQ(ovtest::read_file(installed), ovtest::read_file(s.file));
  EXPECT_EQ(open_parts(app, "ov-catalog"), 50);
  for (auto& name : files_in(app.data_dir())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;

  json cfg = app.config_json();
  EXPECT_EQ(cfg["installed_libraries"], json({"other", "ov-catalog"}));
  EXPECT_EQ(cfg["library_versions"], json({{"ov-catalog", "2024-05-01"}}));
  EXPECT_EQ(cfg["installed_db"]["ov-catalog"].dump(),
            R"({"version":"1.0","updated_at":"2024-05-01","schema_version":"0003","min_client_version":"0.2"})");

  // Progress after every chunk: growing, ending at the file size, total from the index.
  auto events = app.events("download-progress");
  ASSERT_FALSE(events.empty());
  std::uint64_t last = 0;
  for (auto& ev : events) {
    EXPECT_EQ(ev.dump().rfind(R"({"key":"ov-catalog","phase":"downloading","downloaded":)", 0), 0u) << ev.dump();
    EXPECT_GT(ev["downloaded"].get<std::uint64_t>(), last);
    last = ev["downloaded"].get<std::uint64_t>();
    EXPECT_EQ(ev["total"], e["size_bytes"]);
  }
  EXPECT_EQ(last, fs::file_size(s.file));

  // An update: a new file, new records, the key still listed once, the new
  // database open in place of the old one.
  ovtest::make_library(s.file, {70, 2});
  e = s.entry();
  e["version"] = "1.1";
  e["updated_at"] = "2024-06-01";
  e.erase("schema_version");
  s.index({e});
  auto second = app.call("download_library", {{"key", "ov-catalog"}});
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(open_parts(app, "ov-catalog"), 70);
  EXPECT_EQ(ovtest::read_file(installed), ovtest::read_file(s.file));
  cfg = app.config_json();
  EXPECT_EQ(cfg["installed_libraries"], json({"other", "ov-catalog"}));
  EXPECT_EQ(cfg["library_versions"], json({{"ov-catalog", "2024-06-01"}}));
  EXPECT_EQ(cfg["installed_db"]["ov-catalog"].dump(),
            R"({"version":"1.1","updated_at":"2024-06-01","schema_version":null,"min_client_version":null})");

  // The new database answers searches.
  std::string mfr;
  {
    sqlite3* db = open_connection(app, "ov-catalog");
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT mfr FROM parts ORDER BY lcsc LIMIT 1", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    mfr = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  auto rows = app.call("search_parts", {{"query", mfr}});
  ASSERT_TRUE(rows.ok) << rows.error();
  ASSERT_FALSE(rows.value.empty());
  EXPECT_EQ(rows.value[0]["mfr"], mfr);
}

// Every way the new file can fail leaves the installed one as it was: the
// same bytes, the same open database, no temporary file, no new records.
TEST(DownloadLibrary, FailuresKeepTheInstalledLibrary) {
  Served s;
  s.index({s.entry()});
  LocalApp app(s.api.base(), {{"OV_HTTP_STALL_SECS", "2"}});
  ASSERT_TRUE(app.call("download_library", {{"key", "ov-catalog"}}).ok);
  fs::path installed = app.data_dir() / "ov-catalog.sqlite3";
  const std::string old_bytes = ovtest::read_file(installed);
  sqlite3* old_db = open_connection(app, "ov-catalog");
  const std::string old_config = ovtest::read_file(app.config_file());

  // The next build of the library, which none of these attempts may install.
  ovtest::make_library(s.file, {70, 2});
  json e = s.entry();
  e["updated_at"] = "2030-01-01";
  s.index({e});
  const auto size = fs::file_size(s.file);

  struct Row {
    const char* what;
    json rule;
    std::string error;  // exact text, or a prefix ending in "*"
  } rows[] = {
      {"404", {{"status", 404}}, "Download failed: HTTP 404"},
      {"500 with the file", {{"status", 500}}, "Download failed: HTTP 500"},
      {"redirect to a 404", {{"redirect", "/files/missing.sqlite3"}}, "Download failed: HTTP 404"},
      {"HTML page", {{"body", "<!doctype html><html><body>Maintenance</body></html>"}},
       "The downloaded file is not a parts library"},
      {"empty body", {{"body", ""}}, "The downloaded file is not a parts library"},
      {"body breaks off", {{"break_after", size / 2}}, "error decoding response body"},
      {"chunked body breaks off", {{"transfer", "chunked"}, {"chunk_size", 65536}, {"break_after", size / 2}},
       "error decoding response body"},
      {"stall", {{"stall_after", size / 2}}, "error decoding response body: Operation too slow*"},
      {"stall before the body", {{"stall_after", 0}}, "error decoding response body: Operation too slow*"},
      {"truncated file", {{"truncate", size / 2}}, "The downloaded library file is incomplete: *"},
      {"unsized body ends early", {{"transfer", "close"}, {"break_after", size / 2}},
       "The downloaded library file is incomplete: *"},
      {"table-less library", {{"table_less", true}},
       "Failed to open database: the parts library is missing the tables parts, categories, manufacturers, part_specs "
       "and parts_fts."},
      {"another schema", {{"schema_version", "0004"}},
       "This parts library uses schema version 0004, but this app supports 0003. Please update Orvanta Parts, then "
       "re-download the library."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    s.api.set_rules({{"/files/ov-catalog.sqlite3", r.rule}});
    auto got = app.call("download_library", {{"key", "ov-catalog"}});
    ASSERT_FALSE(got.ok);
    if (r.error.back() == '*')
      EXPECT_EQ(got.error().rfind(r.error.substr(0, r.error.size() - 1), 0), 0u) << got.error();
    else
      EXPECT_EQ(got.error(), r.error);
    EXPECT_TRUE(ovtest::read_file(installed) == old_bytes);
    EXPECT_EQ(open_connection(app, "ov-catalog"), old_db);
    EXPECT_EQ(open_parts(app, "ov-catalog"), 50);
    EXPECT_EQ(ovtest::read_file(app.config_file()), old_config);
    EXPECT_EQ(files_in(app.data_dir()),
              (std::vector<std::string>{"config.json", "ov-catalog.sqlite3", "ov-catalog.sqlite3-shm",
                                        "ov-catalog.sqlite3-wal"}));
  }
  // The old library still answers searches.
  auto rows2 = app.call("search_parts", {{"query", "resistor"}});
  ASSERT_TRUE(rows2.ok) << rows2.error();
  EXPECT_FALSE(rows2.value.empty());

  // Behaving again, the same server installs the new build.
  s.api.set_rules(json::object());
  auto ok = app.call("download_library", {{"key", "ov-catalog"}});
  ASSERT_TRUE(ok.ok) << ok.error();
  EXPECT_EQ(open_parts(app, "ov-catalog"), 70);
}

// A configuration that cannot be written: the answer is the write's error, the
// library is open and searchable all the same, and nothing on disk lists it.
TEST(DownloadLibrary, ConfigWriteFailureLeavesTheLibraryOpen) {
  Served s;
  s.index({s.entry()});
  LocalApp app(s.api.base());
  fs::create_directories(app.config_file() / "blocker");  // a directory where the file goes

  auto got = app.call("download_library", {{"key", "ov-catalog"}});
  ASSERT_FALSE(got.ok);
  EXPECT_NE(got.error().find("(os error "), std::string::npos) << got.error();
  EXPECT_EQ(open_parts(app, "ov-catalog"), 50);
  auto rows = app.call("search_parts", {{"query", "resistor"}, {"library", "ov-catalog"}});
  ASSERT_TRUE(rows.ok) << rows.error();
  EXPECT_FALSE(rows.value.empty());
  {
    std::lock_guard lock(app.core.state.config.mutex);
    EXPECT_EQ(app.core.state.config.value.installed_libraries, std::vector<std::string>{"ov-catalog"});
  }
  EXPECT_TRUE(fs::is_directory(app.config_file()));
}

TEST(DownloadLibrary, SecondDownloadOfTheSameKeyIsRefused) {
  Served s;
  s.index({s.entry()});
  // Slow enough that the second call arrives while the first is receiving.
  s.api.set_rules({{"/files/ov-catalog.sqlite3", {{"chunk_size", 16384}, {"chunk_delay_ms", 40}}}});
  LocalApp app(s.api.base());
  auto first = app.start("download_library", {{"key", "ov-catalog"}});
  ASSERT_TRUE(app.wait_for_events("download-progress", 1));
  auto second = app.call("download_library", {{"key", "ov-catalog"}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error(), "Library 'ov-catalog' is already downloading");
  auto done = LocalApp::wait(first);
  ASSERT_TRUE(done.ok) << done.error();
  EXPECT_EQ(ovtest::read_file(app.data_dir() / "ov-catalog.sqlite3"), ovtest::read_file(s.file));
  // Once the first has ended, the key can be downloaded again.
  s.api.set_rules(json::object());
  EXPECT_TRUE(app.call("download_library", {{"key", "ov-catalog"}}).ok);
}

// Another instance that starts while a download is under way leaves its
// temporary file alone (start-up removes only those no process still holds).
TEST(DownloadLibrary, AnotherStartUpLeavesTheTemporaryFileOfARunningDownload) {
  ovtest::TempDir t;
  auto api = std::make_unique<PartsApi>(t / "api");
  fs::path file = t / "api" / "ov-catalog.sqlite3";
  ovtest::make_library(file);
  api->set_metadata({{"databases", {ovtest::index_entry("ov-catalog", file)}}});
  api->set_rules({{"/files/ov-catalog.sqlite3", {{"stall_after", fs::file_size(file) / 2}}}});
  LocalApp app(api->base(), {{"OV_HTTP_STALL_SECS", "120"}});
  auto pending = app.start("download_library", {{"key", "ov-catalog"}});
  ASSERT_TRUE(app.wait_for_events("download-progress", 1));
  fs::path temp = app.data_dir() / "ov-catalog.tmp";
  ASSERT_TRUE(fs::exists(temp));

  // The application's environment (its data directory) is this process's while it lives.
  auto other = ovtest::run_process({ovtest::ovctl_path(), "call", "get_app_config", "{}"}, {{"OV_LOG", "off"}}, "", 30);
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_TRUE(fs::exists(temp));

  api.reset();  // the stalled body breaks off
  auto got = LocalApp::wait(pending);
  EXPECT_FALSE(got.ok);
  EXPECT_FALSE(fs::exists(temp));
}

// Through the harness: the events on stderr and the debug log of the tenths.
TEST(DownloadLibrary, ProgressEventsAndLoggedTenths) {
  ovtest::TempDir t;
  PartsApi api(t / "api");
  ovtest::write_file(t / "api" / "small.bin", std::string(1000, 'x'));
  json e = ovtest::index_entry("small", t / "api" / "small.bin");
  e["size_bytes"] = 800;  // what the index says, whatever the response states
  api.set_metadata({{"databases", {e}}});
  struct Row {
    const char* transfer;
    std::vector<int> pct;
  } rows[] = {{"sized", {20, 50, 70, 100}}, {"chunked", {}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.transfer);
    api.set_rules({{"/files/small.bin", {{"transfer", r.transfer}, {"chunk_size", 250}, {"chunk_delay_ms", 250}}}});
    ovtest::Sandbox sb;
    auto res = sb.call("download_library", R"({"key":"small"})",
                       {{"OV_API_BASE", api.base()}, {"OV_LOG", "info,orvanta_parts_lib::download=debug"}});
    // The body is no library, so the download ends refused, after its progress.
    EXPECT_EQ(res.out.substr(res.out.rfind("ERR: ")), "ERR: The downloaded file is not a parts library\n");
    std::vector<std::string> events;
    std::regex ev(R"(EVENT download-progress (\{.*\}))");
    for (std::sregex_iterator it(res.err.begin(), res.err.end(), ev), end; it != end; ++it)
      events.push_back((*it)[1]);
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"({"key":"small","phase":"downloading","downloaded":250,"total":800})",
                          R"({"key":"small","phase":"downloading","downloaded":500,"total":800})",
                          R"({"key":"small","phase":"downloading","downloaded":750,"total":800})",
                          R"({"key":"small","phase":"downloading","downloaded":1000,"total":800})"}))
        << res.err;
    std::vector<int> pct;
    std::regex tenth(R"(download progress\b.*\bpct\W{1,3}(\d+))");
    std::string logs = res.out + res.err;
    for (std::sregex_iterator it(logs.begin(), logs.end(), tenth), end; it != end; ++it)
      pct.push_back(std::stoi((*it)[1]));
    EXPECT_EQ(pct, r.pct) << res.out;
    EXPECT_FALSE(fs::exists(sb.data_dir() / "small.tmp"));
    EXPECT_FALSE(fs::exists(sb.data_dir() / "small.sqlite3"));
  }
}

// Through the harness: the user info of OV_API_BASE and the query of a
// download address reach no event of the log file, the span's included.
TEST(DownloadLibrary, AddressCredentialsStayOutOfTheLog) {
  ovtest::TempDir t;
  PartsApi api(t / "api");
  ovtest::write_file(t / "api" / "small.bin", std::string(1000, 'x'));
  json e = ovtest::index_entry("small", t / "api" / "small.bin");
  e["download_url"] = "/files/small.bin?X-Signature=sig-0042&Expires=9";
  api.set_metadata({{"databases", {e}}});
  const std::string port = std::to_string(api.port());
  struct Row {
    std::string api_base;
    std::vector<std::string> logged;  // texts each found in the log file
  } rows[] = {
      // Served: the span's url loses its query in every event, the progress ones too.
      {"http://alice:pw-s3cr3t@127.0.0.1:" + port,
       {"download_file{url=/files/small.bin dest=", "download progress pct=100",
        "download failed error=The downloaded file is not a parts library"}},
      // Nothing listens: the client's error text names the index address.
      {"http://alice:pw-s3cr3t@127.0.0.1:1",
       {"download_library{key=small}: orvanta_parts_lib::commands: download_library failed error=error sending "
        "request for url (http://127.0.0.1:1/metadata.json): "}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.api_base);
    ovtest::Sandbox sb;
    auto res = sb.call("download_library", R"({"key":"small"})",
                       {{"OV_API_BASE", r.api_base}, {"OV_LOG", "info,orvanta_parts_lib::download=debug"}});
    EXPECT_EQ(res.status, 1) << res.out << res.err;
    std::string file = ovtest::read_file(ovtest::sandbox_log_dir(sb) / "orvanta-parts.log");
    for (const auto& text : r.logged) EXPECT_NE(file.find(text), std::string::npos) << text << "\n" << file;
    for (const char* secret : {"alice", "pw-s3cr3t", "sig-0042", "Expires"})
      EXPECT_EQ(file.find(secret), std::string::npos) << secret << "\n" << file;
    // The console carries the same events; the answer line is the command's, not a log.
    std::string console = res.out.substr(0, res.out.rfind("ERR: ")) + res.err;
    for (const char* secret : {"alice", "pw-s3cr3t", "sig-0042"})
      EXPECT_EQ(console.find(secret), std::string::npos) << secret << "\n" << console;
  }
}

}  // namespace
