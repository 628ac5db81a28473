// The library commands through the ovctl harness, one process per call, as
// the demo runs them: download the demo library from the local parts API,
// search it, remove it.
#include <gtest/gtest.h>

#include "lib/json.hpp"
#include "support/harness.hpp"
#include "support/parts_api.hpp"

namespace {

using ov::json;
namespace fs = std::filesystem;

TEST(LibraryHarness, DownloadSearchAndDeleteTheDemoLibrary) {
  ovtest::TempDir t;
  // The demo's library: 20,000 seeded parts, indexed by the server itself.
  fs::create_directories(t / "api");
  auto gen = ovtest::run_process({OV_OVGEN_PATH, "--out", (t / "api" / "ov-catalog.sqlite3").string(), "--parts",
                                  "20000", "--seed", "1"});
  ASSERT_EQ(gen.status, 0) << gen.err;
  ovtest::PartsApi api(t / "api");
  ovtest::Sandbox sb;
  std::map<std::string, std::optional<std::string>> env = {{"OV_API_BASE", api.base()}};

  auto list = sb.call("get_available_libraries", "{}", env);
  ASSERT_EQ(list.status, 0) << list.out << list.err;
  json listing = json::parse(list.out.substr(list.out.rfind("{\"libraries\"")));
  ASSERT_EQ(listing["libraries"].size(), 1u);
  EXPECT_EQ(listing["libraries"][0]["name"], "Orvanta Catalog");
  EXPECT_EQ(listing["libraries"][0]["installed"], false);
  EXPECT_EQ(listing["libraries"][0]["parts_total"], 20000);

  auto dl = sb.call("download_library", R"({"key":"ov-catalog"})", env);
  ASSERT_EQ(dl.status, 0) << dl.out << dl.err;
  EXPECT_NE(dl.err.find("EVENT download-progress {\"key\":\"ov-catalog\",\"phase\":\"downloading\""),
            std::string::npos);
  fs::path file = sb.data_dir() / "ov-catalog.sqlite3";
  EXPECT_EQ(ovtest::read_file(file), ovtest::read_file(t / "api" / "ov-catalog.sqlite3"));

  // A new process opens it at start-up and finds its parts.
  auto search = sb.call("search_parts", R"({"query":"10k"})", env);
  ASSERT_EQ(search.status, 0) << search.out << search.err;
  json rows = json::parse(search.out.substr(search.out.rfind("\n[") + 1));
  ASSERT_FALSE(rows.empty());
  EXPECT_NE(rows[0]["description"].get<std::string>().find("10k"), std::string::npos) << rows[0].dump();

  auto status = sb.call("get_library_status", R"({"key":"ov-catalog"})", env);
  EXPECT_NE(status.out.find(R"({"key":"ov-catalog","installed":true,"size_mb":)"), std::string::npos) << status.out;

  auto del = sb.call("delete_library", R"({"key":"ov-catalog"})", env);
  ASSERT_EQ(del.status, 0) << del.out << del.err;
  EXPECT_FALSE(fs::exists(file));
  json cfg = json::parse(ovtest::read_file(sb.data_dir() / "config.json"));
  EXPECT_EQ(cfg["installed_libraries"], json::array());
  EXPECT_EQ(cfg["library_versions"], json::object());
  EXPECT_EQ(cfg["installed_db"], json::object());
  auto after = sb.call("search_parts", R"({"query":"10k"})", env);
  EXPECT_EQ(after.out.substr(after.out.rfind("\n[") + 1), "[]\n");
}

}  // namespace
