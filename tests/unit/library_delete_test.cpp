// Library removal: the open database, the file with its journal companions,
// and the three configuration records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "db/kept_load.hpp"
#include "support/harness.hpp"
#include "support/parts_api.hpp"

namespace {

using ov::json;
using ovtest::LocalApp;
namespace fs = std::filesystem;

struct Installed {
  ovtest::TempDir t;
  ovtest::PartsApi api{t / "api"};
  std::unique_ptr<LocalApp> app;
  Installed() {
    ovtest::make_library(t / "api" / "ov-catalog.sqlite3", {50, 1});
    ovtest::make_library(t / "api" / "other.sqlite3", {30, 3});
    api.set_metadata({{"databases",
                       {ovtest::index_entry("ov-catalog", t / "api" / "ov-catalog.sqlite3"),
                        ovtest::index_entry("other", t / "api" / "other.sqlite3")}}});
    app = std::make_unique<LocalApp>(api.base());
    for (const char* key : {"ov-catalog", "other"}) {
      auto r = app->call("download_library", {{"key", key}});
      if (!r.ok) throw std::runtime_error(r.error());
    }
  }
  bool open(const std::string& key) {
    std::lock_guard lock(app->core.state.libraries.mutex);
    return app->core.state.libraries.value.count(key) > 0;
  }
  void set_installed(std::vector<std::string> keys) {
    std::lock_guard lock(app->core.state.config.mutex);
    app->core.state.config.value.installed_libraries = std::move(keys);
  }
};

TEST(DeleteLibrary, RemovesAnInstalledOpenLibrary) {
  Installed s;
  LocalApp& app = *s.app;
  fs::path file = app.data_dir() / "ov-catalog.sqlite3";
  ASSERT_TRUE(fs::exists(file));
  ASSERT_TRUE(fs::exists(file.string() + "-shm"));
  auto mfr_rows = app.call("search_parts", {{"query", "resistor"}, {"library", "ov-catalog"}});
  ASSERT_TRUE(mfr_rows.ok);
  ASSERT_FALSE(mfr_rows.value.empty());
  s.set_installed({"ov-catalog", "other", "ov-catalog"});  // listed twice

  auto got = app.call("delete_library", {{"key", "ov-catalog"}});
  ASSERT_TRUE(got.ok) << got.error();
  EXPECT_EQ(got.value, nullptr);
  EXPECT_FALSE(s.open("ov-catalog"));
  EXPECT_TRUE(s.open("other"));
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(file.string() + suffix)) << suffix;
  EXPECT_TRUE(fs::exists(app.data_dir() / "other.sqlite3"));
  json cfg = app.config_json();
  EXPECT_EQ(cfg["installed_libraries"], json({"other"}));
  EXPECT_FALSE(cfg["library_versions"].contains("ov-catalog"));
  EXPECT_FALSE(cfg["installed_db"].contains("ov-catalog"));
  EXPECT_TRUE(cfg["installed_db"].contains("other"));

  // Searches no longer see it; the list shows it as not installed.
  auto rows = app.call("search_parts", {{"query", "resistor"}, {"library", "ov-catalog"}});
  ASSERT_TRUE(rows.ok);
  EXPECT_EQ(rows.value, json::array());
  auto status = app.call("get_library_status", {{"key", "ov-catalog"}});
  EXPECT_EQ(status.value["installed"], false);
  EXPECT_EQ(status.value["size_mb"], 0.0);

  // Removing it again, or a key never installed, succeeds and saves.
  EXPECT_TRUE(app.call("delete_library", {{"key", "ov-catalog"}}).ok);
  EXPECT_TRUE(app.call("delete_library", {{"key", "never"}}).ok);
  EXPECT_EQ(app.config_json()["installed_libraries"], json({"other"}));
}

TEST(DeleteLibrary, MissingFileAndStrayFile) {
  Installed s;
  LocalApp& app = *s.app;
  // Listed, but its file is already gone.
  fs::remove(app.data_dir() / "other.sqlite3");
  EXPECT_TRUE(app.call("delete_library", {{"key", "other"}}).ok);
  EXPECT_EQ(app.config_json()["installed_libraries"], json({"ov-catalog"}));
  EXPECT_FALSE(s.open("other"));

  // A file the configuration does not know: deleted, configuration unchanged.
  ovtest::write_file(app.data_dir() / "stray.sqlite3", "x");
  ovtest::write_file(app.data_dir() / "stray.sqlite3-wal", "");
  std::string before = ovtest::read_file(app.config_file());
  EXPECT_TRUE(app.call("delete_library", {{"key", "stray"}}).ok);
  EXPECT_FALSE(fs::exists(app.data_dir() / "stray.sqlite3"));
  EXPECT_FALSE(fs::exists(app.data_dir() / "stray.sqlite3-wal"));
  EXPECT_EQ(ovtest::read_file(app.config_file()), before);
}

// The load data kept beside a large library goes with it: left behind, it
// would hold the disk space of a library no longer there.
TEST(DeleteLibrary, RemovesTheKeptLoadData) {
  ov::accel::set_keep_load_parts(0);
  struct Restore {
    ~Restore() { ov::accel::set_keep_load_parts(std::nullopt); }
  } restore;
  Installed s;
  LocalApp& app = *s.app;
  fs::path file = app.data_dir() / "ov-catalog.sqlite3";
  {
    std::lock_guard lock(app.core.state.libraries.mutex);
    for (auto& [key, db] : app.core.state.libraries.value)
      if (auto* a = db.accel()) a->wait_ready();
  }
  const fs::path kept = ov::accel::kept_load_path(file.string());
  ASSERT_TRUE(fs::exists(kept));

  ASSERT_TRUE(app.call("delete_library", {{"key", "ov-catalog"}}).ok);
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(ov::accel::kept_load_path((app.data_dir() / "other.sqlite3").string())));
}

// A configuration that cannot be written: the library is closed and its file
// gone, the configuration in memory no longer lists it.
TEST(DeleteLibrary, ConfigWriteFailureAfterTheFileIsGone) {
  Installed s;
  LocalApp& app = *s.app;
  fs::path file = app.data_dir() / "ov-catalog.sqlite3";
  fs::remove(app.config_file());
  fs::create_directories(app.config_file() / "blocker");

  auto got = app.call("delete_library", {{"key", "ov-catalog"}});
  ASSERT_FALSE(got.ok);
  EXPECT_NE(got.error().find("(os error "), std::string::npos) << got.error();
  EXPECT_FALSE(s.open("ov-catalog"));
  EXPECT_FALSE(fs::exists(file));
  std::lock_guard lock(app.core.state.config.mutex);
  const ov::AppConfig& c = app.core.state.config.value;
  EXPECT_EQ(c.installed_libraries, std::vector<std::string>{"other"});
  EXPECT_EQ(c.library_versions.count("ov-catalog"), 0u);
  EXPECT_EQ(c.installed_db.count("ov-catalog"), 0u);
}

// A key whose file name the file system cannot hold (over 255 bytes with
// ".sqlite3", or a path over the system's limit) has no file: start-up and
// "get_library_status" see none, and "delete_library" succeeds, so the key
// leaves the configuration for good. The longest name that fits is a real file.
TEST(DeleteLibrary, KeysTooLongForAFileNameHaveNoFile) {
  struct Row {
    const char* what;
    std::string key;
    bool has_file;
  } rows[] = {
      {"300 characters", std::string(300, 'k'), false},
      {"one byte too long for a name", std::string(248, 'k'), false},
      {"longer than a path", std::string(5000, 'k'), false},
      {"the longest name that fits", std::string(247, 'k'), true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ovtest::Sandbox sb;
    json config = {{"installed_libraries", {r.key, "other"}},
                   {"library_versions", {{r.key, "1"}}},
                   {"installed_db", {{r.key, {{"version", "1"}}}}}};
    ovtest::write_file(sb.data_dir() / "config.json", config.dump());
    fs::path file = sb.data_dir() / (r.key + ".sqlite3");
    if (r.has_file) ovtest::write_file(file, std::string(1 << 20, 'x'));
    auto env = sb.env();
    env["OV_LOG"] = "warn";
    auto call = [&](const std::string& name, const json& args) {
      return ovtest::run_process({ovtest::ovctl_path(), "call", name, args.dump()}, env, "", 20);
    };
    json status = {{"key", r.key}, {"installed", true}, {"size_mb", r.has_file ? 1.0 : 0.0}, {"path", file.string()}};
    auto before = call("get_library_status", {{"key", r.key}});
    EXPECT_EQ(before.out, status.dump() + "\n") << before.err;
    // Start-up looked for the file and found none (or one that is no database).
    EXPECT_NE(before.err.find(r.has_file ? "failed to open installed library" : "installed library file missing"),
              std::string::npos)
        << before.err;

    auto deleted = call("delete_library", {{"key", r.key}});
    EXPECT_EQ(deleted.out, "null\n") << deleted.err;
    struct stat st{};
    EXPECT_NE(::lstat(file.c_str(), &st), 0);
    json saved = json::parse(ovtest::read_file(sb.data_dir() / "config.json"));
    EXPECT_EQ(saved["installed_libraries"], json({"other"}));
    EXPECT_EQ(saved["library_versions"], json::object());
    EXPECT_EQ(saved["installed_db"], json::object());

    status["installed"] = false;
    status["size_mb"] = 0.0;
    auto after = call("get_library_status", {{"key", r.key}});
    EXPECT_EQ(after.out, status.dump() + "\n") << after.err;
  }
}

TEST(DeleteLibrary, RefusesKeysThatDoNotNameAFile) {
  Installed s;
  LocalApp& app = *s.app;
  ovtest::write_file(app.data_dir().parent_path() / "x.sqlite3", "keep");
  s.set_installed({"ov-catalog", "other", "../x", "/tmp/x"});
  std::string before = ovtest::read_file(app.config_file());
  for (std::string key : {"../x", "/tmp/x", "a\\b", "..", "ov-catalog\n"}) {
    auto got = app.call("delete_library", {{"key", key}});
    EXPECT_FALSE(got.ok) << key;
    EXPECT_EQ(got.error(), "Invalid library key: " + json(key).dump());
  }
  EXPECT_EQ(ovtest::read_file(app.data_dir().parent_path() / "x.sqlite3"), "keep");
  EXPECT_TRUE(s.open("ov-catalog"));
  EXPECT_EQ(ovtest::read_file(app.config_file()), before);  // not saved
}

}  // namespace
