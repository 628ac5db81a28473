// The library index reader and the version rules.
#include <gtest/gtest.h>

#include "download/index.hpp"
#include "download/version.hpp"

namespace {

using ov::LibraryMetadata;
using ov::read_library_metadata;
using ov::RemoteLibrary;

// A valid entry with every required key; `extra` is spliced in before the end.
std::string entry(const std::string& extra = "", const std::string& head = "\"key\":\"lib\",") {
  return "{" + head +
         "\"filename\":\"lib.sqlite3\",\"size_bytes\":10,\"size_mb\":0.5,\"updated_at\":\"2024-05-01\","
         "\"download_url\":\"/files/lib.sqlite3\"" +
         extra + "}";
}
std::string index_of(const std::string& entries) { return "{\"databases\":[" + entries + "]}"; }

// The fifteen leading values of the array form of an entry.
const std::string kArray15 =
    R"("lib", null, "1.0", "lib.sqlite3", "desc", 10, 0.5, "2024-05-01", "0003", null, "/files/lib.sqlite3", 5, 1, 2, 3)";

TEST(LibraryIndex, ReadsOrRefusesEachDocument) {
  struct Row {
    const char* what;
    std::string body;
    bool ok;
  } rows[] = {
      {"empty list", R"({"databases":[]})", true},
      {"no databases", R"({"min_client_version":"0.3.0"})", false},
      {"databases null", R"({"databases":null})", false},
      {"empty body", "", false},
      {"not JSON", "<html>Not Found</html>", false},
      {"white space around", " \n\t" + index_of(entry()) + "\r\n ", true},
      {"trailing text", index_of(entry()) + " x", false},
      {"two values", index_of(entry()) + index_of(entry()), false},
      {"a NUL byte, then text", index_of(entry()) + std::string("\0x", 2), false},
      {"byte-order mark", "\xEF\xBB\xBF" + index_of(entry()), false},
      {"top level text", R"("databases")", false},
      {"integer 12.0", index_of(entry(",\"parts_total\":12.0")), false},
      {"integer 1e3", index_of(entry(",\"parts_total\":1e3")), false},
      {"integer -1", index_of(entry(",\"parts_total\":-1")), false},
      {"integer as text", index_of(entry(",\"parts_total\":\"12\"")), false},
      {"integer null is none", index_of(entry(",\"parts_total\":null")), true},
      {"largest integer", index_of(entry(",\"parts_total\":18446744073709551615")), true},
      {"integer past 64 bits", index_of(entry(",\"parts_total\":18446744073709551616")), false},
      {"size_bytes 12.5", index_of("{\"key\":\"k\",\"filename\":\"f\",\"size_bytes\":12.5,\"size_mb\":1,"
                                    "\"updated_at\":\"u\",\"download_url\":\"/d\"}"),
       false},
      {"size_mb integer", index_of("{\"key\":\"k\",\"filename\":\"f\",\"size_bytes\":1,\"size_mb\":12,"
                                   "\"updated_at\":\"u\",\"download_url\":\"/d\"}"),
       true},
      {"size_mb text", index_of("{\"key\":\"k\",\"filename\":\"f\",\"size_bytes\":1,\"size_mb\":\"12\","
                                "\"updated_at\":\"u\",\"download_url\":\"/d\"}"),
       false},
      {"description absent", index_of(entry()), true},
      {"description null", index_of(entry(",\"description\":null")), false},
      {"db_id number", index_of(entry(",\"db_id\":7")), false},
      {"db_id null", index_of(entry(",\"db_id\":null")), true},
      {"duplicate key in entry", index_of(entry(",\"version\":\"1\",\"version\":\"2\"")), false},
      {"duplicate unknown key", index_of(entry(",\"x\":1,\"x\":2")), false},
      {"duplicate key in index", R"({"databases":[],"databases":[]})", false},
      {"unknown keys ignored", R"({"extra":{"a":[1,2]},"databases":[)" + entry(",\"more\":[null,-1.5]") + "]}", true},
      {"key is case-sensitive", index_of(entry("", "\"Key\":\"lib\",")), false},
      {"missing required key", index_of("{\"key\":\"k\",\"filename\":\"f\",\"size_bytes\":1,\"size_mb\":1,"
                                        "\"updated_at\":\"u\"}"),
       false},
      {"one bad entry of two", index_of(entry() + "," + entry(",\"models\":1.5")), false},
      {"entry not an object", index_of("7"), false},
      {"array of 15 values", index_of("[" + kArray15 + "]"), true},
      {"array of 14 values", index_of("[" + kArray15.substr(0, kArray15.rfind(',')) + "]"), false},
      {"array of 20 values", index_of("[" + kArray15 + ", 6, 7, 8, 9, 10]"), true},
      {"array of 21 values", index_of("[" + kArray15 + ", 6, 7, 8, 9, 10, 11]"), false},
      {"array with a bad type", index_of("[" + kArray15 + ", \"6\"]"), false},
      {"array with null description",
       index_of(R"(["lib", null, "1.0", "lib.sqlite3", null, 10, 0.5, "u", null, null, "/d", null, null, null, null])"),
       false},
      {"index as array", "[[" + entry() + "], \"0.2\"]", true},
      {"index as array of one", "[[]]", true},
      {"index as empty array", "[]", false},
      {"index as array of three", "[[], null, 1]", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto got = read_library_metadata(r.body);
    EXPECT_EQ(got.ok(), r.ok) << (got.ok() ? "read" : got.error());
  }
}

TEST(LibraryIndex, KeepsFieldsAndOrder) {
  auto got = read_library_metadata(
      "{\"min_client_version\":\"0.2\",\"databases\":[" + entry(",\"version\":\"1.1\",\"parts_with_cad\":4") + "," +
      "[" + kArray15 + ", 6, 7]" + "]}");
  ASSERT_TRUE(got.ok()) << got.error();
  const LibraryMetadata& m = got.value();
  EXPECT_EQ(m.min_client_version, "0.2");
  ASSERT_EQ(m.databases.size(), 2u);
  const RemoteLibrary& a = m.databases[0];
  EXPECT_EQ(a.key, "lib");
  EXPECT_EQ(a.description, "");
  EXPECT_EQ(a.version, "1.1");
  EXPECT_EQ(a.size_bytes, 10u);
  EXPECT_DOUBLE_EQ(a.size_mb, 0.5);
  EXPECT_EQ(a.parts_with_cad, 4u);
  EXPECT_FALSE(a.parts_total);
  const RemoteLibrary& b = m.databases[1];
  EXPECT_EQ(b.description, "desc");
  EXPECT_EQ(b.schema_version, "0003");
  EXPECT_FALSE(b.db_id);
  EXPECT_EQ(b.models, 3u);
  EXPECT_EQ(b.parts_with_cad, 6u);
  EXPECT_EQ(b.parts_basic, 7u);
  EXPECT_FALSE(b.parts_preferred);
}

TEST(VersionRules, ParseVersion) {
  struct Row {
    std::string text;
    std::vector<std::uint64_t> parts;
  } rows[] = {
      {"0.3.0", {0, 3, 0}},
      {"1.2.3-beta", {1, 2, 3}},
      {"beta.2", {0, 2}},
      {"1.x.3", {1, 0, 3}},
      {"", {0}},
      {"1..2", {1, 0, 2}},
      {"18446744073709551615", {18446744073709551615ull}},
      {"18446744073709551616.1", {0, 1}},
      {"99999999999999999999.0", {0, 0}},
  };
  for (const auto& r : rows) EXPECT_EQ(ov::parse_version(r.text), r.parts) << r.text;
}

TEST(VersionRules, VersionOlderAndNewerVersion) {
  struct Row {
    const char* a;
    const char* b;
    bool older;
  } rows[] = {
      {"0.3.0", "0.3", false},
      {"0.3.0", "0.3.1", true},
      {"0.3.0", "0.10", true},
      {"0.3.0", "abc", false},
      {"0.3.0", "99999999999999999999.0", false},
      {"0.3.0-rc1", "0.3.0", false},
      {"0.9.9", "0.10.0", true},
      {"0.10.0", "0.9.9", false},
      {"0.3", "0.3.0", false},
  };
  for (const auto& r : rows) EXPECT_EQ(ov::version_older(r.a, r.b), r.older) << r.a << " vs " << r.b;

  using O = std::optional<std::string>;
  EXPECT_EQ(ov::newer_version(O("1.0"), O("1.0.0")), O("1.0"));
  EXPECT_EQ(ov::newer_version(O("1.0.0"), O("1.0")), O("1.0.0"));
  EXPECT_EQ(ov::newer_version(std::nullopt, O("2")), O("2"));
  EXPECT_EQ(ov::newer_version(O("2"), std::nullopt), O("2"));
  EXPECT_EQ(ov::newer_version(O("0.4"), O("0.10")), O("0.10"));
  EXPECT_EQ(ov::newer_version(std::nullopt, std::nullopt), std::nullopt);
}

RemoteLibrary with_client(std::optional<std::string> v, bool listed = true) {
  RemoteLibrary e;
  e.min_client_version = std::move(v);
  if (listed) e.parts_with_cad = 1;
  return e;
}

TEST(VersionRules, RequiredClientVersions) {
  LibraryMetadata m;
  m.databases = {with_client("0.2"), with_client(std::nullopt), with_client("0.4.1", false)};
  EXPECT_EQ(ov::newest_required_client_version(m), "0.4.1");

  // Equal versions: the earlier text wins, the index's own value first.
  m.min_client_version = "0.4.1.0";
  EXPECT_EQ(ov::newest_required_client_version(m), "0.4.1.0");
  LibraryMetadata none;
  none.databases = {with_client(std::nullopt)};
  EXPECT_EQ(ov::newest_required_client_version(none), std::nullopt);

  LibraryMetadata idx;
  idx.min_client_version = "0.4";
  EXPECT_EQ(ov::required_client_version(idx, with_client("0.3.0")), "0.4");
  idx.min_client_version = std::nullopt;
  EXPECT_EQ(ov::required_client_version(idx, with_client("0.3.0")), "0.3.0");
  EXPECT_EQ(ov::required_client_version(idx, with_client(std::nullopt)), std::nullopt);

  struct Row {
    std::optional<std::string> required;
    bool update;
  } rows[] = {{std::nullopt, false}, {"0.3.0", false}, {"0.3", false}, {"0.3.1", true}, {"0.10", true}};
  for (const auto& r : rows) EXPECT_EQ(ov::app_update_required(r.required), r.update) << r.required.value_or("-");
}

TEST(VersionRules, SchemaCompatible) {
  struct Row {
    std::optional<std::string> schema;
    bool ok;
  } rows[] = {{"0003", true}, {std::nullopt, true}, {"3", false}, {"0004", false}, {"0003 ", false}, {"", false}};
  for (const auto& r : rows) {
    RemoteLibrary e;
    e.schema_version = r.schema;
    EXPECT_EQ(ov::schema_compatible(e), r.ok) << r.schema.value_or("<none>");
  }
  // null in the index reads as none.
  auto got = read_library_metadata(index_of(entry(",\"schema_version\":null")));
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(ov::schema_compatible(got.value().databases[0]));
}

}  // namespace
