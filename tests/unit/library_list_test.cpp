// The library list (display names, installed/update/compatible state, the
// application's update requirement) and one library's status.
#include <gtest/gtest.h>

#include "download/listing.hpp"
#include "state/library_file.hpp"
#include "support/parts_api.hpp"

namespace {

using ov::json;
using ov::RemoteLibrary;
namespace fs = std::filesystem;

// Tests the library list and the status of a single library at two levels: the listing functions
// are called directly with a hand-built index and configuration, and the commands are sent through
// an app that talks to a local API or to an address that cannot be reached. The helper here gives
// a complete baseline index record, and each test then changes or clears just the fields it is
// about. Tests that write to the app's configuration hold its mutex in a block of their own, so
// the lock is released before the next command is called.
RemoteLibrary entry(const std::string& key) {
  RemoteLibrary e;
  e.key = key;
  e.filename = key + ".sqlite3";
  e.updated_at = "2024-05-02";
  e.version = "1.1";
  e.parts_with_cad = 1;
  return e;
}

// The rows fix the order of the decision: a library that is not installed or not compatible has no
// update; with both versions known, they alone decide; otherwise the dates do. Versions are
// compared for difference, not order: installed "1.2" against index "1.1" is an update, although
// the stored date is later than the index's.
TEST(LibraryList, UpdateAvailableRule) {
  using O = std::optional<std::string>;
  struct Row {
    const char* what;
    bool installed;
    // An unset schema and "0003" count as compatible in these rows, "0004" does not.
    O schema;
    O installed_version;  // installed_db version (no installed_db record when unset)
    O index_version;
    O stored_updated_at;  // library_versions entry
    // Dates order as text does: "2024-05-01T00" is later than its own prefix "2024-05-01", and
    // equal dates give no update.
    std::string index_updated_at;
    bool update;
  } rows[] = {
      {"not installed", false, std::nullopt, "1.0", "1.1", "2000-01-01", "2024-05-02", false},
      {"installed, incompatible", true, "0004", "1.0", "1.1", std::nullopt, "2024-05-02", false},
      {"versions differ", true, std::nullopt, "1.2", "1.1", "2030-01-01", "2024-05-02", true},
      {"versions equal", true, "0003", "1.1", "1.1", "2000-01-01", "2024-05-02", false},
      {"no installed version: later date", true, std::nullopt, std::nullopt, "1.1", "2024-05-01", "2024-05-02", true},
      {"no installed version: same date", true, std::nullopt, std::nullopt, "1.1", "2024-05-01", "2024-05-01", false},
      {"no installed version: earlier date", true, std::nullopt, std::nullopt, "1.1", "2024-05-01", "2024-04-30",
       false},
      {"no index version: dates decide", true, std::nullopt, "1.1", std::nullopt, "2024-05-01", "2024-05-02", true},
      {"stored date is a proper prefix", true, std::nullopt, std::nullopt, "1", "2024-05-01", "2024-05-01T00", true},
      {"nothing recorded", true, std::nullopt, std::nullopt, "1.1", std::nullopt, "2024-05-02", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    RemoteLibrary e = entry("lib");
    e.schema_version = r.schema;
    e.version = r.index_version;
    e.updated_at = r.index_updated_at;
    ov::AppConfig c;
    // "lib" stands second, so a check of the first listed key alone would fail.
    if (r.installed) c.installed_libraries = {"other", "lib"};
    // Both branches leave a record for "lib". The 1999 date in the one without a version must not
    // be used: in the "same date" row it would be earlier than the index's 2024-05-01 and turn the
    // expected false into true.
    if (r.installed_version) c.installed_db["lib"].version = r.installed_version;
    else c.installed_db["lib"].updated_at = "1999";  // a record without a version
    if (r.stored_updated_at) c.library_versions["lib"] = *r.stored_updated_at;
    EXPECT_EQ(ov::update_available(e, c), r.update);
  }
}

// Names outside the fixed table are built from the key: "-" and "_" each become a space, the first
// character of each word is put in upper case and the rest is kept, so "mIXED-cASE" gives "MIXED
// CASE". Doubled or trailing separators keep their spaces, and upper case may lengthen a word, as
// "ß" becomes "SS".
TEST(LibraryList, DisplayNames) {
  struct Row {
    std::string key, name;
  } rows[] = {
      {"ov-catalog", "Orvanta Catalog"},
      {"orvanta-search", "Orvanta Catalog"},
      {"ov-search", "JLCPCB Full Catalog"},
      {"ov-catalog-jlc", "Orvanta Catalog (JLCPCB only)"},
      {"ov-catalog-top100k", "Orvanta Catalog (Top 100k)"},
      {"ov-catalog-x", "Ov Catalog X"},
      {"my-parts_lib", "My Parts Lib"},
      {"parts-2024", "Parts 2024"},
      {"a--b", "A  B"},
      {"trailing-", "Trailing "},
      {"", ""},
      {"mIXED-cASE", "MIXED CASE"},
      {"ßeta-ärger", "SSeta Ärger"},
      {"ǆx-ŉ", "Ǆx ʼN"},
      {"éé", "Éé"},
      {"OV-Catalog", "OV Catalog"},  // the table compares whole keys exactly
  };
  for (const auto& r : rows) EXPECT_EQ(ov::library_display_name(r.key), r.name) << r.key;
}

TEST(LibraryList, ListsEntriesWithCadAndTheNewestClientVersion) {
  ov::LibraryMetadata index;
  auto a = entry("ov-catalog");
  a.description = "the catalog";
  a.size_mb = 12.5;
  a.parts_total = 20000;
  a.min_client_version = "0.2";
  auto hidden = entry("hidden");
  // Without this count an entry is left out of the list.
  hidden.parts_with_cad.reset();
  hidden.min_client_version = "0.3.1";  // counts although the entry is not listed
  auto b = entry("my-lib");
  b.schema_version = "0004";
  // With neither an index version nor a stored date this entry would count as an update; schema
  // "0004" makes it incompatible, which keeps update_available false.
  b.version.reset();
  index.databases = {a, hidden, b};
  ov::AppConfig c;
  c.installed_libraries = {"ov-catalog", "my-lib"};
  c.installed_db["ov-catalog"].version = "1.0";

  json got = ov::library_listing(index, c);
  // Comparing the whole text also fixes the order of the fields and the form of unset values: an
  // empty description, 0.0 for the size, 0 for the parts and null for the version.
  EXPECT_EQ(got.dump(),
            R"({"libraries":[)"
            R"({"key":"ov-catalog","name":"Orvanta Catalog","description":"the catalog","size_mb":12.5,)"
            R"("parts_total":20000,"installed":true,"updated_at":"2024-05-02","version":"1.1",)"
            R"("update_available":true,"compatible":true},)"
            R"({"key":"my-lib","name":"My Lib","description":"","size_mb":0.0,"parts_total":0,"installed":true,)"
            R"("updated_at":"2024-05-02","version":null,"update_available":false,"compatible":false}],)"
            R"("update_required":true,"min_client_version":"0.3.1"})");

  // Version parts compare as numbers: "0.10" requires an update, though as text it would sort
  // before "0.3.0". A shorter "0.3" asks for no more than "0.3.0".
  struct Row {
    std::optional<std::string> required;
    bool update;
  } rows[] = {{std::nullopt, false}, {"0.3.0", false}, {"0.3", false}, {"0.3.1", true}, {"0.10", true}};
  for (const auto& r : rows) {
    ov::LibraryMetadata m;
    // Here the requirement comes from the index itself, with no entries at all, and is answered as
    // it was given.
    m.min_client_version = r.required;
    json l = ov::library_listing(m, {});
    EXPECT_EQ(l["update_required"], r.update) << r.required.value_or("none");
    EXPECT_EQ(l["min_client_version"], r.required ? json(*r.required) : json(nullptr));
    EXPECT_EQ(l["libraries"], json::array());
  }
}

TEST(LibraryList, GetAvailableLibrariesFromTheLocalApi) {
  ovtest::TempDir t;
  ovtest::PartsApi api(t / "api");
  json e = ovtest::index_entry("ov-catalog", t / "api" / "ov-catalog.sqlite3");
  json hidden = ovtest::index_entry("no-cad", t / "api" / "no-cad.sqlite3");
  // The served index lacks the field altogether, so one of its two entries remains in the answer.
  hidden.erase("parts_with_cad");
  api.set_metadata({{"databases", {e, hidden}}});
  ovtest::LocalApp app(api.base());
  {
    std::lock_guard lock(app.core.state.config.mutex);
    app.core.state.config.value.installed_libraries = {"ov-catalog"};
    app.core.state.config.value.library_versions["ov-catalog"] = "2024-04-30";
  }
  auto got = app.call("get_available_libraries");
  ASSERT_TRUE(got.ok) << got.error();
  ASSERT_EQ(got.value["libraries"].size(), 1u);
  EXPECT_EQ(got.value["libraries"][0]["name"], "Orvanta Catalog");
  EXPECT_EQ(got.value["libraries"][0]["installed"], true);
  EXPECT_EQ(got.value["libraries"][0]["update_available"], true);  // no installed version: a later date
  EXPECT_EQ(got.value["min_client_version"], nullptr);
  EXPECT_EQ(got.value["update_required"], false);

  // An error status whose body is not an index, and a body that is not one.
  struct Row {
    json rule;
    std::string error;
  } rows[] = {
      {{{"status", 404}, {"body", "<html>Not Found</html>"}}, "error decoding response body"},
      {{{"body", R"({"databases":[{"key":"x"}]})"}}, "error decoding response body"},
      {{{"body", ""}}, "error decoding response body"},
      {{{"body", R"({"databases":[]})"}, {"break_after", 5}}, "error decoding response body"},
  };
  // The body decides, not the status: every row gives the same decoding error. The last row's body
  // is a valid index, so its break_after setting alone accounts for the failure.
  for (const auto& r : rows) {
    api.set_rules({{"/metadata.json", r.rule}});
    auto bad = app.call("get_available_libraries");
    EXPECT_FALSE(bad.ok) << r.rule.dump();
    EXPECT_EQ(bad.error(), r.error) << r.rule.dump();
  }
  // A valid index under an error status is accepted.
  api.set_rules({{"/metadata.json", {{"status", 500}, {"body", R"({"databases":[]})"}}}});
  EXPECT_TRUE(app.call("get_available_libraries").ok);
}

TEST(LibraryList, UnreachableApiAnswersTheRequestError) {
  ovtest::LocalApp app("http://127.0.0.1:1");
  auto got = app.call("get_available_libraries");
  EXPECT_FALSE(got.ok);
  // A match at position 0 checks the beginning only; the system's reason after the colon is left
  // open.
  EXPECT_EQ(got.error().rfind("error sending request for url (http://127.0.0.1:1/metadata.json): ", 0), 0u)
      << got.error();
}

TEST(LibraryStatus, ReportsInstalledSizeAndPath) {
  ovtest::LocalApp app("http://127.0.0.1:1");
  auto status = [&](const std::string& key) { return app.call("get_library_status", {{"key", key}}); };
  fs::path dir = app.data_dir();

  auto none = status("ov-catalog");
  ASSERT_TRUE(none.ok) << none.error();
  EXPECT_EQ(none.value.dump(), json({{"key", "ov-catalog"},
                                     {"installed", false},
                                     {"size_mb", 0.0},
                                     {"path", (dir / "ov-catalog.sqlite3").string()}})
                                   .dump());
  // Pins the written form of the size: with a plain 0 the first search would find nothing while
  // the second still finds the field.
  EXPECT_EQ(none.value.dump().find("\"size_mb\":0.0"), none.value.dump().find("\"size_mb\""));

  // 1048576 bytes are 1024 * 1024, which must be reported as exactly 1.0.
  ovtest::write_file(dir / "one.sqlite3", std::string(1048576, 'x'));
  ovtest::write_file(dir / "empty.sqlite3", "");
  {
    std::lock_guard lock(app.core.state.config.mutex);
    // The two sources are kept apart: "installed" follows this list and the size follows the file.
    // "gone" is listed without a file, while "empty" has a file but is not listed.
    app.core.state.config.value.installed_libraries = {"one", "gone"};
  }
  EXPECT_EQ(status("one").value["size_mb"], 1.0);
  EXPECT_EQ(status("one").value["installed"], true);
  EXPECT_EQ(status("empty").value["size_mb"], 0.0);
  EXPECT_EQ(status("empty").value["installed"], false);
  EXPECT_EQ(status("gone").value["installed"], true);  // listed, file missing
  EXPECT_EQ(status("gone").value["size_mb"], 0.0);
}

TEST(LibraryStatus, RefusesKeysThatDoNotNameAFile) {
  ovtest::LocalApp app("http://127.0.0.1:1");
  // The explicit length keeps the NUL inside the key; built from the bare literal, the string
  // would end after "a". "x..y" shows that two dots are refused inside a name too.
  for (std::string key : std::vector<std::string>{"a/b", "/tmp/x", "a\\b", "..", "../x", "x..y", std::string("a\0b", 3), "a\nb",
                          std::string("a\x7f"), "\x1b[31m"}) {
    auto got = app.call("get_library_status", {{"key", key}});
    EXPECT_FALSE(got.ok) << key;
    // The key is quoted as JSON, so a line break or NUL in it appears escaped in the message.
    EXPECT_EQ(got.error(), "Invalid library key: " + json(key).dump());
    EXPECT_EQ(ov::library_key_error(key), got.error());
  }
  // A single dot, a leading dot, a non-ASCII letter and even the empty key are accepted.
  for (std::string key : {"ov-catalog", "x.y", "ß", ".hidden", ""}) EXPECT_EQ(ov::library_key_error(key), std::nullopt);
  EXPECT_EQ(ov::library_key_error("../x"), R"(Invalid library key: "../x")");
  EXPECT_EQ(ov::library_key_error(std::string("a\0b", 3)), R"(Invalid library key: "a\u0000b")");
  // Asking for "a/b" must not have created its parent directory.
  EXPECT_FALSE(fs::exists(app.data_dir() / "a"));
}

}  // namespace
