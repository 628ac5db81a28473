// Several processes sharing one "config.json" (the app, and `ovctl call`
// beside it, as the README runs it): no change that one of them makes is
// undone by another's save. Downloads are held half-way by the local parts
// API until the test lets them finish, so every order below is fixed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "support/harness.hpp"
#include "support/owners.hpp"
#include "state/config.hpp"
#include "support/parts_api.hpp"

namespace {

using ov::json;
using ovtest::LocalApp;
using ovtest::PartsApi;
namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

// A parts API serving "lib-a" and "lib-b"; each file, while its rule is set,
// stops half-way until the file named by its gate appears beside it.
struct TwoLibraries {
  ovtest::TempDir t;
  PartsApi api{t / "api"};
  json index = {{"databases", json::array()}};
  TwoLibraries() {
    for (const char* key : {"lib-a", "lib-b"}) {
      fs::path file = t / "api" / (std::string(key) + ".sqlite3");
      ovtest::make_library(file, {.parts = 50, .seed = key[4] == 'a' ? 1ull : 2ull});
      json entry = ovtest::index_entry(key, file);
      entry["updated_at"] = std::string("2025-01-0") + (key[4] == 'a' ? "1" : "2");
      index["databases"].push_back(entry);
    }
    api.set_metadata(index);
  }
  // A new version of the library: the index gives it another date from now on.
  void republish(const std::string& key, const std::string& updated_at) {
    for (auto& entry : index["databases"])
      if (entry["key"] == key) entry["updated_at"] = updated_at;
    api.set_metadata(index);
  }
  // Holds the named libraries' bodies half-way until release(key).
  void hold(const std::vector<std::string>& keys) const {
    json rules = json::object();
    for (const auto& key : keys) {
      auto size = fs::file_size(t / "api" / (key + ".sqlite3"));
      rules["/files/" + key + ".sqlite3"] = {{"hold_body", "go-" + key}, {"hold_at", size / 2}, {"hold_secs", 90}};
    }
    api.set_rules(rules);
  }
  void release(const std::string& key) const { ovtest::write_file(t / "api" / ("go-" + key), ""); }
  // Waits until the library's file has been asked for: its download is under way.
  bool requested(const std::string& key) const {
    for (int i = 0; i < 6000; ++i) {
      for (const auto& r : api.requests())
        if (r.find("/files/" + key + ".sqlite3") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits until the download into `data_dir` of a library that hold() stops
  // has written its first half: it is past making its file and is held.
  bool half_in(const fs::path& data_dir, const std::string& key) const {
    const auto half = fs::file_size(t / "api" / (key + ".sqlite3")) / 2;
    const fs::path temp = data_dir / (key + ".tmp");
    for (int i = 0; i < 6000; ++i) {
      std::error_code ec;
      if (fs::file_size(temp, ec) == half && !ec) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// ovctl call in another process; a call that does not end within the time
// (a lock that is never let go) is killed and fails.
ovtest::ProcResult ovctl(const std::string& name, const json& args, Env env = {}, int timeout_s = 60) {
  env["OV_LOG"] = "off";
  return ovtest::run_process({ovtest::ovctl_path(), "call", name, args.dump()}, env, "", timeout_s);
}

std::future<ovtest::ProcResult> ovctl_async(const std::string& name, const json& args, Env env) {
  return std::async(std::launch::async, [=] { return ovctl(name, args, env, 120); });
}

json file_record(const fs::path& file) { return json::parse(ovtest::read_file(file)); }

std::vector<std::string> keys_of(const json& map) {
  std::vector<std::string> out;
  for (auto it = map.begin(); it != map.end(); ++it) out.push_back(it.key());
  return out;
}

// Whether this process can take the lock that a change of config.json holds.
bool config_lock_is_free(const fs::path& data_dir) {
  int fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Whether `pid` waits for an flock on one of the paths (the data directory,
// the lock file beside config.json): its waiter line in /proc/locks,
// "N: -> FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF".
bool waits_for_lock_on(pid_t pid, const std::vector<fs::path>& paths) {
  std::vector<std::string> inodes;
  for (const auto& p : paths) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) inodes.push_back(":" + std::to_string(st.st_ino));
  }
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string id, arrow, kind, advisory, mode, who, where;
    if (!(words >> id >> arrow >> kind >> advisory >> mode >> who >> where)) continue;
    if (arrow != "->" || kind != "FLOCK" || who != std::to_string(pid)) continue;
    for (const auto& inode : inodes)
      if (where.size() > inode.size() && where.ends_with(inode)) return true;
  }
  return false;
}

bool waits_for_config_lock(pid_t pid, const fs::path& data_dir) { return waits_for_lock_on(pid, {data_dir}); }

// The lock alone keeps a change whole. This test takes the lock that every
// change of config.json takes, then starts another process's change, which
// must wait for it; while that process waits, the test changes the file as a
// third process would. Once the lock goes, the waiting process reads the file
// as the test left it: both changes are there.
TEST(ConfigProcesses, AChangeWaitsForTheLockAndReadsTheFileAfterIt) {
  ovtest::Sandbox sb;
  fs::create_directories(sb.data_dir());
  const fs::path file = sb.data_dir() / "config.json";
  ovtest::write_file(file, R"({"installed_libraries":["x"],"recent_projects":["/x"]})");

  int lock = ::open(sb.data_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  Env env = sb.env();
  env["OV_LOG"] = "off";
  ovtest::PipedChild child = ovtest::spawn_piped(
      {ovtest::ovctl_path(), "call", "add_recent_project", json{{"dir", "/proc/board"}}.dump()}, env,
      sb.root() / "ovctl.err");
  ::close(child.in);

  // Until it is seen waiting, or it ends without having waited.
  bool waiting = false;
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 6000 && !waiting && ended == 0; ++i) {
    waiting = waits_for_config_lock(child.pid, sb.data_dir());
    if (!waiting) ended = ::waitpid(child.pid, &status, WNOHANG);
    if (!waiting && ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waiting) {
    // Another process's change, made while the lock is this test's.
    json other = file_record(file);
    other["recent_projects"].insert(other["recent_projects"].begin(), "/other/board");
    other["auto_update_db"] = true;
    ovtest::write_file(sb.root() / "config.json.other", other.dump(2));
    fs::rename(sb.root() / "config.json.other", file);
  }
  ::close(lock);
  if (ended == 0) {
    if (!waiting) ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, &status, 0);
  }
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(child.out, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(child.out);

  ASSERT_TRUE(waiting) << "the change did not wait for the lock on " << sb.data_dir();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ovtest::read_file(sb.root() / "ovctl.err");
  EXPECT_EQ(out, "null\n");
  json cfg = file_record(file);
  EXPECT_EQ(cfg["recent_projects"], json::array({"/proc/board", "/other/board", "/x"})) << cfg.dump(2);
  EXPECT_EQ(cfg["auto_update_db"], true) << cfg.dump(2);
  EXPECT_EQ(cfg["installed_libraries"], json::array({"x"})) << cfg.dump(2);
}

// B starts downloading "lib-b", A then downloads "lib-a", and a third process
// adds a recent project while both are under way; A ends first, B last.
// Each one records its change over what the others wrote before it.
TEST(ConfigProcesses, TwoDownloadsAndARecentProjectAllStay) {
  TwoLibraries s;
  s.hold({"lib-a", "lib-b"});
  ovtest::Sandbox sb;
  Env env = sb.env();
  env["OV_API_BASE"] = s.api.base();

  auto b = ovctl_async("download_library", {{"key", "lib-b"}}, env);
  ASSERT_TRUE(s.requested("lib-b"));
  auto a = ovctl_async("download_library", {{"key", "lib-a"}}, env);
  ASSERT_TRUE(s.requested("lib-a"));
  // Each takes the lock for a moment only, to make its file.
  ASSERT_TRUE(s.half_in(sb.data_dir(), "lib-b"));
  ASSERT_TRUE(s.half_in(sb.data_dir(), "lib-a"));

  // Neither download holds the configuration while it runs.
  EXPECT_TRUE(config_lock_is_free(sb.data_dir()));
  auto recent = ovctl("add_recent_project", {{"dir", "/work/board"}}, env, 30);
  EXPECT_EQ(recent.out, "null\n") << recent.err;

  s.release("lib-a");
  auto got_a = a.get();
  EXPECT_EQ(got_a.out, "null\n") << got_a.err;
  s.release("lib-b");
  auto got_b = b.get();
  EXPECT_EQ(got_b.out, "null\n") << got_b.err;

  json cfg = file_record(sb.data_dir() / "config.json");
  EXPECT_EQ(cfg["installed_libraries"], json::array({"lib-a", "lib-b"})) << cfg.dump(2);
  EXPECT_EQ(cfg["recent_projects"], json::array({"/work/board"})) << cfg.dump(2);
  EXPECT_EQ(cfg["library_versions"], json({{"lib-a", "2025-01-01"}, {"lib-b", "2025-01-02"}})) << cfg.dump(2);
  EXPECT_EQ(keys_of(cfg["installed_db"]), (std::vector<std::string>{"lib-a", "lib-b"})) << cfg.dump(2);
  // A fresh start opens both.
  auto status = ovctl("get_library_status", {{"key", "lib-a"}}, env);
  EXPECT_NE(status.out.find(R"("installed":true)"), std::string::npos) << status.out;
}

// The app (this process) downloads while its own page and another process add
// recent projects: neither waits for the download, and its record keeps both.
TEST(ConfigProcesses, NoLockIsHeldWhileADownloadRuns) {
  TwoLibraries s;
  s.hold({"lib-a"});
  LocalApp app(s.api.base(), {{"OV_HTTP_STALL_SECS", "120"}});
  auto download = app.start("download_library", {{"key", "lib-a"}});
  ASSERT_TRUE(s.requested("lib-a"));
  ASSERT_TRUE(app.wait_for_events("download-progress", 1));  // half the file is in

  EXPECT_TRUE(config_lock_is_free(app.data_dir()));
  // Nor does the app's own configuration wait for it.
  auto mine = app.call("add_recent_project", {{"dir", "/app/board"}});
  EXPECT_TRUE(mine.ok) << mine.error();
  // The other process inherits the app's data directory from this one's environment.
  auto other = ovctl("add_recent_project", {{"dir", "/other/board"}}, {}, 30);
  EXPECT_EQ(other.out, "null\n") << other.err;

  s.release("lib-a");
  auto done = LocalApp::wait(download);
  ASSERT_TRUE(done.ok) << done.error();
  json cfg = app.config_json();
  EXPECT_EQ(cfg["installed_libraries"], json::array({"lib-a"})) << cfg.dump(2);
  EXPECT_EQ(cfg["recent_projects"], json::array({"/other/board", "/app/board"})) << cfg.dump(2);
  // The app takes the record it wrote as its own.
  auto mem = app.call("get_app_config");
  ASSERT_TRUE(mem.ok);
  EXPECT_EQ(mem.value, cfg);
}

// The page saves a switch by sending the whole record it last got with that
// one switch changed and naming that switch, and then a second switch on top
// of the copy it sent.
// Meanwhile another process adds a recent project and installs a library:
// both stay, and so do both switches.
TEST(ConfigProcesses, PageSwitchSavesKeepAnotherProcessesChanges) {
  TwoLibraries s;
  LocalApp app(s.api.base());
  auto got = app.call("get_app_config");
  ASSERT_TRUE(got.ok);
  json page = got.value;

  auto recent = ovctl("add_recent_project", {{"dir", "/other/board"}});
  ASSERT_EQ(recent.out, "null\n") << recent.err;
  page["auto_update_db"] = true;
  auto first = app.call("save_app_config", {{"config", page}, {"changed", {"auto_update_db"}}});
  ASSERT_TRUE(first.ok) << first.error();

  auto installed = ovctl("download_library", {{"key", "lib-b"}});
  ASSERT_EQ(installed.out, "null\n") << installed.err;
  page["import_link_mouser"] = false;
  auto second = app.call("save_app_config", {{"config", page}, {"changed", {"import_link_mouser"}}});
  ASSERT_TRUE(second.ok) << second.error();

  json cfg = app.config_json();
  EXPECT_EQ(cfg["recent_projects"], json::array({"/other/board"})) << cfg.dump(2);
  EXPECT_EQ(cfg["installed_libraries"], json::array({"lib-b"})) << cfg.dump(2);
  EXPECT_EQ(keys_of(cfg["installed_db"]), std::vector<std::string>{"lib-b"}) << cfg.dump(2);
  EXPECT_EQ(cfg["auto_update_db"], true);
  EXPECT_EQ(cfg["import_link_mouser"], false);
  auto mem = app.call("get_app_config");
  ASSERT_TRUE(mem.ok);
  EXPECT_EQ(mem.value, cfg);
}

// Each field of the record on its own: the page changes only that one and
// names it, while the file holds another process's values in every other
// field. The save writes that field and keeps the rest of the file.
TEST(ConfigProcesses, PageSaveWritesTheFieldsItChangedOverTheFile) {
  const json other = {{"kicad_path", "/opt/kicad-8"},
                      {"kicad_version", "8.0.1"},
                      {"installed_libraries", {"x"}},
                      {"recent_projects", {"/x"}},
                      {"auto_update_app", false},
                      {"auto_update_db", false},
                      {"library_versions", {{"x", "2024"}}},
                      {"installed_db", {{"x", {{"version", "1"}, {"updated_at", "2024"}, {"schema_version", "0003"},
                                               {"min_client_version", nullptr}}}}},
                      {"import_link_mouser", true},
                      {"import_link_digikey", true},
                      {"import_field_lcsc", true}};
  const json page_values = {{"kicad_path", "/usr/bin/kicad"},
                            {"kicad_version", "9.0.8"},
                            {"installed_libraries", {"mine"}},
                            {"recent_projects", {"/mine"}},
                            {"auto_update_app", true},
                            {"auto_update_db", true},
                            {"library_versions", {{"mine", "2026"}}},
                            {"installed_db", {{"mine", {{"version", "2"}, {"updated_at", "2026"},
                                                        {"schema_version", nullptr}, {"min_client_version", "0.3.0"}}}}},
                            {"import_link_mouser", false},
                            {"import_link_digikey", false},
                            {"import_field_lcsc", false}};
  for (auto it = page_values.begin(); it != page_values.end(); ++it) {
    SCOPED_TRACE(it.key());
    LocalApp app("http://127.0.0.1:9");
    auto seen = app.call("get_app_config");  // the defaults: there is no file yet
    ASSERT_TRUE(seen.ok);
    ovtest::write_file(app.config_file(), other.dump(2));
    json sent = seen.value;
    sent[it.key()] = it.value();
    auto saved = app.call("save_app_config", {{"config", sent}, {"changed", {it.key()}}});
    ASSERT_TRUE(saved.ok) << saved.error();
    json expected = other;
    expected[it.key()] = it.value();
    EXPECT_EQ(app.config_json(), expected);
    auto mem = app.call("get_app_config");
    EXPECT_EQ(mem.value, expected);
  }
}

// The page names the fields it changed, so what it was last answered does not
// matter: here the page's copy is from before another process installed a
// library and added a recent project, which this process has read since, and
// the record was answered once more (as a window test asks for it) before
// the page saves a switch. The save writes that switch alone.
TEST(ConfigProcesses, PageSaveWritesTheFieldsItNamesWhateverWasAnsweredSince) {
  TwoLibraries s;
  LocalApp app(s.api.base());
  auto got = app.call("get_app_config");
  ASSERT_TRUE(got.ok);
  json page = got.value;

  auto installed = ovctl("download_library", {{"key", "lib-b"}});
  ASSERT_EQ(installed.out, "null\n") << installed.err;
  auto recent = ovctl("add_recent_project", {{"dir", "/other/board"}});
  ASSERT_EQ(recent.out, "null\n") << recent.err;
  ASSERT_TRUE(app.call("add_recent_project", {{"dir", "/app/board"}}).ok);
  ASSERT_TRUE(app.call("get_app_config").ok);

  page["auto_update_app"] = true;
  auto saved = app.call("save_app_config", {{"config", page}, {"changed", {"auto_update_app"}}});
  ASSERT_TRUE(saved.ok) << saved.error();
  json cfg = app.config_json();
  EXPECT_EQ(cfg["installed_libraries"], json::array({"lib-b"})) << cfg.dump(2);
  EXPECT_EQ(cfg["library_versions"], json({{"lib-b", "2025-01-02"}})) << cfg.dump(2);
  EXPECT_EQ(keys_of(cfg["installed_db"]), std::vector<std::string>{"lib-b"}) << cfg.dump(2);
  EXPECT_EQ(cfg["recent_projects"], json::array({"/app/board", "/other/board"})) << cfg.dump(2);
  EXPECT_EQ(cfg["auto_update_app"], true);
  EXPECT_EQ(app.call("get_app_config").value, cfg);
}

// A save that names no fields (a caller that sends only the record) writes
// and takes the whole record, whatever another process wrote meanwhile.
TEST(ConfigProcesses, SaveWithoutItsChangedFieldsWritesTheWholeRecord) {
  const json sent = {{"kicad_path", "/usr/bin/kicad"}, {"installed_libraries", {"mine"}},
                     {"import_link_digikey", false}};
  for (const json& args : {json{{"config", sent}}, json{{"config", sent}, {"changed", nullptr}}}) {
    SCOPED_TRACE(args.dump());
    LocalApp app("http://127.0.0.1:9");
    ASSERT_TRUE(app.call("get_app_config").ok);
    ovtest::write_file(app.config_file(), R"({"installed_libraries":["x"],"recent_projects":["/x"],
                                              "library_versions":{"x":"2024"},"auto_update_db":true})");
    auto saved = app.call("save_app_config", args);
    ASSERT_TRUE(saved.ok) << saved.error();
    const json whole = ov::config_to_json(ov::config_from_json(sent));
    EXPECT_EQ(app.config_json(), whole);
    EXPECT_EQ(app.call("get_app_config").value, whole);
  }
}

// The fields a save names are decoded after its record; a list that does not
// decode is refused with its reason, and nothing is written or taken.
TEST(ConfigProcesses, SaveRefusesChangedFieldsThatDoNotDecode) {
  const std::string prefix = "invalid args `changed` for command `save_app_config`: ";
  const std::string names =
      "`kicad_path`, `kicad_version`, `installed_libraries`, `recent_projects`, `auto_update_app`, "
      "`auto_update_db`, `library_versions`, `installed_db`, `import_link_mouser`, `import_link_digikey`, "
      "`import_field_lcsc`";
  const struct {
    json changed;
    std::string error;
  } rows[] = {
      {"auto_update_db", prefix + "invalid type: string \"auto_update_db\", expected a sequence"},
      {json::object(), prefix + "invalid type: map, expected a sequence"},
      {{"auto_update_db", nullptr}, prefix + "invalid type: null, expected a string"},
      {{"auto_update_db", "Auto_update_app"}, prefix + "unknown field `Auto_update_app`, expected one of " + names},
      {{""}, prefix + "unknown field ``, expected one of " + names},
  };
  LocalApp app("http://127.0.0.1:9");
  ovtest::write_file(app.config_file(), R"({"installed_libraries":["x"],"recent_projects":["/x"]})");
  ASSERT_TRUE(app.call("add_recent_project", {{"dir", "/y"}}).ok);
  const std::string before = ovtest::read_file(app.config_file());
  const json record = app.call("get_app_config").value;
  json sent = record;
  sent["auto_update_db"] = true;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.changed.dump());
    auto bad = app.call("save_app_config", {{"config", sent}, {"changed", r.changed}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error(), r.error);
    EXPECT_EQ(ovtest::read_file(app.config_file()), before);
    EXPECT_EQ(app.call("get_app_config").value, record);
  }
  // The record first: a bad one is the answer, whatever the list holds.
  auto both = app.call("save_app_config", {{"config", "x"}, {"changed", 5}});
  EXPECT_TRUE(both.error().starts_with("invalid args `config` for command `save_app_config`: ")) << both.error();
}

// While it lives, every write to a file of this process fails with "File too
// large": a save that fails although the file stays readable, even as root.
class FileWritesFail {
 public:
  FileWritesFail() {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit none = saved_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FileWritesFail() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FileWritesFail(const FileWritesFail&) = delete;
  FileWritesFail& operator=(const FileWritesFail&) = delete;

 private:
  rlimit saved_{};
};

// A change whose write failed stays in the app's record, and the next change
// that is written carries it over the file as it is then: neither it nor what
// another process wrote in between is lost.
TEST(ConfigProcesses, AChangeWhoseWriteFailedIsWrittenByTheNext) {
  struct Row {
    const char* what;
    const char* name;
    json args;
    bool next_from_page;  // the next change: a switch from the page, else a recent project
    json installed;
    json recent;
  } rows[] = {
      {"a recent project, then another", "add_recent_project", {{"dir", "/p"}}, false, {"x", "y"},
       {"/q", "/p", "/other", "/x"}},
      {"a removed library, then a switch", "delete_library", {{"key", "x"}}, true, {"y"}, {"/other", "/x"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    LocalApp app("http://127.0.0.1:9");
    ovtest::write_file(app.config_file(), R"({"installed_libraries":["x","y"],"recent_projects":["/x"]})");
    {
      FileWritesFail full;
      auto failed = app.call(r.name, r.args);
      EXPECT_FALSE(failed.ok);
      EXPECT_EQ(failed.error(), "File too large (os error 27)");
    }
    auto other = ovctl("add_recent_project", {{"dir", "/other"}}, {}, 30);
    ASSERT_EQ(other.out, "null\n") << other.err;

    LocalApp::Answer next;
    if (r.next_from_page) {
      json page = app.call("get_app_config").value;
      page["auto_update_db"] = true;
      next = app.call("save_app_config", {{"config", page}, {"changed", {"auto_update_db"}}});
    } else {
      next = app.call("add_recent_project", {{"dir", "/q"}});
    }
    ASSERT_TRUE(next.ok) << next.error();
    json cfg = app.config_json();
    EXPECT_EQ(cfg["installed_libraries"], r.installed) << cfg.dump(2);
    EXPECT_EQ(cfg["recent_projects"], r.recent) << cfg.dump(2);
    EXPECT_EQ(cfg["auto_update_db"], r.next_from_page);
    EXPECT_EQ(app.call("get_app_config").value, cfg);
  }
}

// While it lives, every save of "config.json" in this process fails: right
// before the save's last look at the file, the test hook puts a folder in its
// place. The change before the save still reads the file, and the file comes
// back whole afterwards. A download's library file is written all the same.
class ConfigSavesFail {
 public:
  explicit ConfigSavesFail(const fs::path& file) : file_(file), aside_(file.string() + ".aside") {
    const std::string f = "'" + file_.string() + "'", a = "'" + aside_.string() + "'";
    const std::string swap = "test -f " + f + " && mv " + f + " " + a + " && mkdir " + f;
    ::setenv("OV_TEST_BEFORE_REPLACE", swap.c_str(), 1);
  }
  ~ConfigSavesFail() {
    ::unsetenv("OV_TEST_BEFORE_REPLACE");
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(file_, ec)) && fs::remove(file_, ec)) fs::rename(aside_, file_, ec);
  }
  ConfigSavesFail(const ConfigSavesFail&) = delete;
  ConfigSavesFail& operator=(const ConfigSavesFail&) = delete;

 private:
  fs::path file_, aside_;
};

// A change of a library whose write failed is made again by the next change
// only where the file still holds, for that library, what it held when the
// change was made, and the library's file is still as the change left it: a
// download or removal of that library by another process in between stays,
// a change of anything else does not stop the replay.
TEST(ConfigProcesses, AKeptLibraryChangeIsMadeAgainOnlyWhereNobodyChangedThatLibrary) {
  enum class Kept { kRemoval, kDownload };
  struct Row {
    const char* what;
    Kept kept;                // the app's change of "lib-a" whose write fails
    const char* republished;  // a new date of "lib-a" in the index before the other process runs
    const char* other;        // what another process does then
    json args;
    json versions;  // "library_versions" after the app's next change: its keys are the installed libraries
  } rows[] = {
      {"a removal; lib-a downloaded again, newer", Kept::kRemoval, "2025-03-01", "download_library",
       {{"key", "lib-a"}}, {{"lib-a", "2025-03-01"}}},
      {"a removal; lib-a downloaded again, the same version", Kept::kRemoval, nullptr, "download_library",
       {{"key", "lib-a"}}, {{"lib-a", "2025-01-01"}}},
      {"a removal; lib-b downloaded", Kept::kRemoval, nullptr, "download_library", {{"key", "lib-b"}},
       {{"lib-b", "2025-01-02"}}},
      {"a removal; a recent project added", Kept::kRemoval, nullptr, "add_recent_project", {{"dir", "/other"}},
       json::object()},
      {"a download; lib-a removed", Kept::kDownload, nullptr, "delete_library", {{"key", "lib-a"}}, json::object()},
      {"a download; lib-a downloaded too, newer", Kept::kDownload, "2025-03-01", "download_library",
       {{"key", "lib-a"}}, {{"lib-a", "2025-03-01"}}},
      {"a download; a recent project added", Kept::kDownload, nullptr, "add_recent_project", {{"dir", "/other"}},
       {{"lib-a", "2025-01-01"}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TwoLibraries s;
    LocalApp app(s.api.base());
    ovtest::write_file(app.config_file(), R"({"installed_libraries":[],"recent_projects":["/x"]})");
    if (r.kept == Kept::kRemoval) {
      ASSERT_TRUE(app.call("download_library", {{"key", "lib-a"}}).ok);
      FileWritesFail full;
      auto failed = app.call("delete_library", {{"key", "lib-a"}});
      EXPECT_EQ(failed.error(), "File too large (os error 27)");
    } else {
      ConfigSavesFail refused(app.config_file());
      auto failed = app.call("download_library", {{"key", "lib-a"}});
      EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
    }
    if (r.republished) s.republish("lib-a", r.republished);
    auto other = ovctl(r.other, r.args, {}, 60);
    ASSERT_EQ(other.out, "null\n") << other.err;

    auto next = app.call("add_recent_project", {{"dir", "/q"}});
    ASSERT_TRUE(next.ok) << next.error();
    json cfg = app.config_json();
    EXPECT_EQ(cfg["library_versions"], r.versions) << cfg.dump(2);
    const std::vector<std::string> installed = keys_of(r.versions);
    EXPECT_EQ(cfg["installed_libraries"], json(installed)) << cfg.dump(2);
    EXPECT_EQ(keys_of(cfg["installed_db"]), installed) << cfg.dump(2);
    for (const auto& key : installed) EXPECT_EQ(cfg["installed_db"][key]["updated_at"], r.versions[key]) << key;
    // What is listed is on disk, and what is not listed is not.
    for (const char* key : {"lib-a", "lib-b"})
      EXPECT_EQ(fs::exists(app.data_dir() / (std::string(key) + ".sqlite3")), r.versions.contains(key)) << key;
    json recent = std::string(r.other) == "add_recent_project" ? json{"/q", "/other", "/x"} : json{"/q", "/x"};
    EXPECT_EQ(cfg["recent_projects"], recent) << cfg.dump(2);
    EXPECT_EQ(app.call("get_app_config").value, cfg);
  }
}

// Another process holding an flock on `path` (as `flock -x PATH sleep` does)
// until release(), or until its guard time ends (then it dies and the lock
// goes with it, so that a change that waits without a bound cannot hang the
// test).
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path, unsigned guard_secs = 20) {
    const std::string at = path.string();
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::alarm(guard_secs);
      int fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
      char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }
  void release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

std::string held_text(const fs::path& data_dir) {
  return "another process holds the configuration in " + data_dir.string() + "; not saved";
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// `ovctl call add_recent_project` beside another process that holds the lock
// and does not let it go: the change gives up after the bound (shortened to
// 1 s here) with a text that names the folder, and writes nothing. The lock
// is the folder's (a script's `flock -x DATA_DIR`), or the lock file's (a
// process that cannot open the folder).
TEST(ConfigProcesses, AChangeBesideAHeldLockFailsAfterTheBoundAndWritesNothing) {
  for (bool lock_file : {false, true}) {
    SCOPED_TRACE(lock_file ? "the lock file is held" : "the folder is held");
    ovtest::Sandbox sb;
    fs::create_directories(sb.data_dir());
    const fs::path file = sb.data_dir() / "config.json";
    const std::string before = R"({"installed_libraries":["x"],"recent_projects":["/x"]})";
    ovtest::write_file(file, before);
    fs::path locked = sb.data_dir();
    if (lock_file) {
      locked = sb.data_dir() / ".config.json.lock";
      ovtest::write_file(locked, "");
    }
    HeldLock holder(locked);
    ASSERT_TRUE(holder.held());
    Env env = sb.env();
    env["OV_CONFIG_LOCK_WAIT_SECS"] = "1";
    auto res = ovctl("add_recent_project", {{"dir", "/p"}}, env, 40);
    EXPECT_EQ(res.out, "ERR: " + held_text(sb.data_dir()) + "\n") << res.err;
    EXPECT_EQ(ovtest::read_file(file), before);
    std::vector<std::string> names = {"config.json"};  // no temporary file
    if (lock_file) names.insert(names.begin(), ".config.json.lock");
    EXPECT_EQ(entries_of(sb.data_dir()), names);
  }
}

// While another process holds the lock, a change of the app waits for it on
// the configuration thread, holding nothing that a reader of the record takes
// (the library status reads it under its mutex here, on the caller's thread).
// After the bound it fails with the text and writes nothing; what each command
// keeps then is what it keeps of a failed write: a recent project and a
// removed library stay in the app's record and are written by the next change
// once the lock is free; a page save is not taken, and the record answered
// afterwards is the one before it.
TEST(ConfigProcesses, AChangeThatWaitsHoldsUpNoReaderAndIsKeptAsAFailedWriteIs) {
  struct Row {
    const char* what;
    const char* name;
    json args;  // "<page>" in "config": the record from get_app_config with auto_update_db on
    json installed;
    json recent;
    bool kept;
  } rows[] = {
      {"a recent project", "add_recent_project", {{"dir", "/kept"}}, {"x", "y"}, {"/next", "/kept", "/x"}, true},
      {"a removed library", "delete_library", {{"key", "x"}}, {"y"}, {"/next", "/x"}, true},
      {"a page save", "save_app_config", {{"config", "<page>"}, {"changed", {"auto_update_db"}}}, {"x", "y"},
       {"/next", "/x"}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    LocalApp app("http://127.0.0.1:9", {{"OV_CONFIG_LOCK_WAIT_SECS", "1"}});
    const std::string before = R"({"installed_libraries":["x","y"],"recent_projects":["/x"]})";
    ovtest::write_file(app.config_file(), before);
    json args = r.args;
    if (args.contains("config")) {
      args["config"] = app.call("get_app_config").value;
      args["config"]["auto_update_db"] = true;
    }
    auto seen = app.call("get_app_config").value;
    HeldLock holder(app.data_dir());
    ASSERT_TRUE(holder.held());
    auto change = app.start(r.name, args);
    auto status = app.call("get_library_status", {{"key", "x"}});
    EXPECT_TRUE(status.ok) << status.error();
    auto failed = LocalApp::wait(change);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error(), held_text(app.data_dir()));
    EXPECT_EQ(ovtest::read_file(app.config_file()), before);
    if (!r.kept) {
      EXPECT_EQ(app.call("get_app_config").value, seen);
    }
    holder.release();

    auto next = app.call("add_recent_project", {{"dir", "/next"}});
    ASSERT_TRUE(next.ok) << next.error();
    json cfg = app.config_json();
    EXPECT_EQ(cfg["installed_libraries"], r.installed) << cfg.dump(2);
    EXPECT_EQ(cfg["recent_projects"], r.recent) << cfg.dump(2);
    EXPECT_EQ(cfg["auto_update_db"], false);
    EXPECT_EQ(app.call("get_app_config").value, cfg);
  }
}

// Changes of the page that wait for another process's lock stay in the order
// they came: a switch turned off and on again (the second save names the
// first one's field too, as it is built on it) ends on, the other switch the
// second save names is on, and a record read after them is the one they
// wrote. None of them is answered while the lock is held, and a reader of
// the record on the caller's thread is.
TEST(ConfigProcesses, ChangesWaitingForTheLockLandInTheirOrder) {
  LocalApp app("http://127.0.0.1:9");
  ovtest::write_file(app.config_file(), R"({"installed_libraries":["x"],"recent_projects":["/x"]})");
  json page = app.call("get_app_config").value;
  HeldLock holder(app.data_dir());
  ASSERT_TRUE(holder.held());
  page["import_link_mouser"] = false;
  auto first = app.start("save_app_config", {{"config", page}, {"changed", {"import_link_mouser"}}});
  page["import_link_mouser"] = true;
  page["auto_update_db"] = true;
  auto second =
      app.start("save_app_config", {{"config", page}, {"changed", {"import_link_mouser", "auto_update_db"}}});
  auto recent = app.start("add_recent_project", {{"dir", "/p"}});
  auto read = app.start("get_app_config", json::object());
  auto status = app.call("get_library_status", {{"key", "x"}});
  EXPECT_TRUE(status.ok) << status.error();
  for (const auto& pending : {first, second, recent, read}) EXPECT_FALSE(LocalApp::answered(pending));
  holder.release();

  for (const auto& pending : {first, second, recent}) {
    auto done = LocalApp::wait(pending);
    EXPECT_TRUE(done.ok) << done.error();
  }
  auto got = LocalApp::wait(read);
  ASSERT_TRUE(got.ok) << got.error();
  json cfg = app.config_json();
  EXPECT_EQ(cfg["auto_update_db"], true) << cfg.dump(2);
  EXPECT_EQ(cfg["import_link_mouser"], true) << cfg.dump(2);
  EXPECT_EQ(cfg["recent_projects"], json::array({"/p", "/x"})) << cfg.dump(2);
  EXPECT_EQ(got.value, cfg);
}

// A write whose temporary file another process removes before the rename
// says so, with the file's name, and is not taken for a missing folder.
TEST(ConfigProcesses, AWriteWhoseTemporaryFileWasRemovedSaysSo) {
  ovtest::Sandbox sb;
  fs::create_directories(sb.data_dir());
  const fs::path file = sb.data_dir() / "config.json";
  const std::string before = R"({"installed_libraries":["x"]})";
  ovtest::write_file(file, before);
  Env env = sb.env();
  env["OV_TEST_BEFORE_REPLACE"] = "rm -f '" + sb.data_dir().string() + "'/.config.json.tmp-*";
  auto res = ovctl("add_recent_project", {{"dir", "/p"}}, env, 30);
  const std::string prefix = "ERR: " + sb.data_dir().string() + "/.config.json.tmp-";
  EXPECT_TRUE(res.out.starts_with(prefix)) << res.out;
  EXPECT_TRUE(res.out.ends_with(", the new content of " + file.string() +
                                ", was removed before it could replace it (No such file or directory (os error 2))\n"))
      << res.out;
  EXPECT_EQ(ovtest::read_file(file), before);
}

// The first child of `pid` (a program that strace started), or -1.
pid_t first_child(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = -1;
  return in >> child ? child : -1;
}

// Reads what is left on a pipe until its end.
std::string read_to_end(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Polls (every 10 ms, at most 60 s) until `done` holds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A writer is stopped right after it made its temporary file while another
// process starts, which clears the temporary files that nobody holds. strace
// stops it there with SIGSTOP: at the first fchmod of a config write (the
// new file gets the old one's mode; strace starts the writer), or at the open
// that makes a download's file (strace is attached while the download waits
// for the index, and lets go of it before the writer goes on, so that the
// writer's later threads are not stopped too). The start removes nothing of
// the writer's: once it goes on, it answers success and its change is in the
// file.
TEST(ConfigProcesses, AStartRemovesNoTemporaryFileOfALiveWriter) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
  TwoLibraries s;
  for (bool download : {false, true}) {
    SCOPED_TRACE(download ? "a download" : "a change of config.json");
    ovtest::Sandbox sb;
    fs::create_directories(sb.data_dir());
    ovtest::write_file(sb.data_dir() / "config.json", R"({"installed_libraries":[],"recent_projects":["/x"]})");
    Env env = sb.env();
    env["OV_LOG"] = "off";
    env["OV_API_BASE"] = s.api.base();
    const fs::path trace = sb.root() / "trace";
    const fs::path trace_err = sb.root() / "strace.err";
    ovtest::PipedChild tracer;
    ovtest::PipedChild writer;
    if (!download) {
      tracer = ovtest::spawn_piped({"/usr/bin/strace", "-f", "-o", trace.string(), "-e", "trace=fchmod", "-e",
                                    "inject=fchmod:signal=SIGSTOP:when=1", ovtest::ovctl_path(), "call",
                                    "add_recent_project", json{{"dir", "/w"}}.dump()},
                                   env, trace_err);
      writer = tracer;
    } else {
      s.api.set_rules({{"/metadata.json", {{"hold_body", "go-index"}, {"hold_at", 0}, {"hold_secs", 90}}}});
      writer = ovtest::spawn_piped({ovtest::ovctl_path(), "call", "download_library", json{{"key", "lib-a"}}.dump()},
                                   env, sb.root() / "writer.err");
      ASSERT_TRUE(eventually([&] {
        for (const auto& q : s.api.requests())
          if (q.find("/metadata.json") != std::string::npos) return true;
        return false;
      }));
      tracer = ovtest::spawn_piped({"/usr/bin/strace", "-f", "-p", std::to_string(writer.pid), "-o", trace.string(),
                                    "-P", (sb.data_dir() / "lib-a.tmp").string(), "-e", "trace=openat", "-e",
                                    "inject=openat:signal=SIGSTOP:when=1"},
                                   {}, trace_err);
      ::close(tracer.out);
      EXPECT_TRUE(eventually([&] { return ovtest::read_file(trace_err).find("attached") != std::string::npos; }));
      ovtest::write_file(s.api.root() / "go-index", "");
    }
    ::close(tracer.in);
    if (download) ::close(writer.in);

    const bool stopped = eventually([&] {
      return fs::exists(trace) && ovtest::read_file(trace).find("stopped by SIGSTOP") != std::string::npos;
    });
    const pid_t writer_pid = download ? writer.pid : first_child(tracer.pid);
    std::vector<std::string> temporaries;
    for (const auto& name : entries_of(sb.data_dir()))
      if (name.find(".tmp") != std::string::npos) temporaries.push_back(name);

    auto other = ovctl("get_app_config", json::object(), env, 30);
    std::vector<std::string> left;
    for (const auto& name : temporaries)
      if (fs::exists(sb.data_dir() / name)) left.push_back(name);
    if (download) {
      ::kill(tracer.pid, SIGINT);  // lets go of the writer, which stays stopped
      ::waitpid(tracer.pid, nullptr, 0);
    }
    if (writer_pid > 0) ::kill(writer_pid, SIGCONT);
    const std::string out = read_to_end(writer.out);
    ::waitpid(download ? writer.pid : tracer.pid, nullptr, 0);
    s.api.set_rules(json::object());

    ASSERT_TRUE(stopped && writer_pid > 0) << ovtest::read_file(trace_err);
    EXPECT_EQ(temporaries.size(), 1u);
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(left, temporaries) << "the start removed the writer's file";
    EXPECT_EQ(out, "null\n");
    json cfg = file_record(sb.data_dir() / "config.json");
    if (download) {
      EXPECT_EQ(cfg["installed_libraries"], json::array({"lib-a"})) << cfg.dump(2);
    } else {
      EXPECT_EQ(cfg["recent_projects"], json::array({"/w", "/x"})) << cfg.dump(2);
    }
    for (const auto& name : entries_of(sb.data_dir())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

// The data folder of the user 65534 at mode 0300: that user may write and
// search it but not list it, so no process of theirs can open it to lock it.
struct UnlistedFolder {
  ovtest::Sandbox sb;
  fs::path file = sb.data_dir() / "config.json";
  fs::path lock_file = sb.data_dir() / ".config.json.lock";
  fs::path hook = sb.root() / "hook";
  explicit UnlistedFolder(const std::string& text) {
    fs::create_directories(sb.data_dir());
    fs::create_directories(hook);
    ::chmod(sb.root().c_str(), 0755);
    ::chmod(hook.c_str(), 0777);
    for (const fs::path& p : {sb.home(), sb.data_dir().parent_path(), sb.data_dir()})
      (void)!::chown(p.c_str(), ovtest::owners::kUser.uid, ovtest::owners::kUser.gid);
    ovtest::write_file(file, text);
    (void)!::chown(file.c_str(), ovtest::owners::kUser.uid, ovtest::owners::kUser.gid);
    ::chmod(file.c_str(), 0600);
  }
  void close_folder() const { ::chmod(sb.data_dir().c_str(), 0300); }
  // ovctl call as that user (or as root, who opens any folder).
  std::vector<std::string> argv(bool as_user, const std::string& name, const json& args) const {
    std::vector<std::string> out;
    if (as_user) out = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const std::string& a : {ovtest::ovctl_path(), std::string("call"), name, args.dump()}) out.push_back(a);
    return out;
  }
};

// Two changes at once in that folder, each by the user or by root: the first
// is held right before its rename (the test hook waits there for a line on a
// FIFO) while the second starts, which must wait for the first's lock; then
// the first goes on. Both changes are in the file. A lock file made by root
// there is the folder owner's.
TEST(ConfigProcesses, TwoChangesAtOnceInAFolderThatCannotBeListedBothLand) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users with setpriv";
  struct Row {
    const char* what;
    bool first_as_user;
    bool second_as_user;
  } rows[] = {
      {"the user, then the user", true, true},
      {"root, then the user", false, true},
      {"the user, then root", true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    UnlistedFolder u(R"({"installed_libraries":[],"recent_projects":["/x"]})");
    const fs::path go = u.hook / "go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0666), 0);
    ::chmod(go.c_str(), 0666);
    u.close_folder();
    Env first_env = u.sb.env();
    first_env["OV_LOG"] = "off";
    first_env["OV_TEST_BEFORE_REPLACE"] = ": > '" + (u.hook / "reached").string() + "'; read line < '" + go.string() + "'";
    auto first = std::async(std::launch::async, [&] {
      return ovtest::run_process(u.argv(r.first_as_user, "add_recent_project", {{"dir", "/a"}}), first_env, "", 60);
    });
    bool reached = false;
    for (int i = 0; i < 6000 && !reached; ++i) {
      reached = fs::exists(u.hook / "reached");
      if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Env second_env = u.sb.env();
    second_env["OV_LOG"] = "off";
    ovtest::PipedChild second = ovtest::spawn_piped(u.argv(r.second_as_user, "add_recent_project", {{"dir", "/b"}}),
                                                    second_env, u.sb.root() / "second.err");
    ::close(second.in);
    bool waiting = false;
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 6000 && reached && !waiting && ended == 0; ++i) {
      waiting = waits_for_lock_on(second.pid, {u.sb.data_dir(), u.lock_file});
      if (!waiting) ended = ::waitpid(second.pid, &status, WNOHANG);
      if (!waiting && ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Lets the first change go on, whatever the second did.
    if (reached) {
      int w = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
      if (w >= 0) {
        (void)!::write(w, "go\n", 3);
        ::close(w);
      }
    }
    auto got_first = first.get();
    if (ended == 0) ::waitpid(second.pid, &status, 0);
    std::string second_out;
    char buf[256];
    for (ssize_t n; (n = ::read(second.out, buf, sizeof buf)) > 0;) second_out.append(buf, static_cast<size_t>(n));
    ::close(second.out);
    ::chmod(u.sb.data_dir().c_str(), 0700);

    ASSERT_TRUE(reached);
    EXPECT_TRUE(waiting) << "the second change did not wait for the first";
    EXPECT_EQ(got_first.out, "null\n") << got_first.err;
    EXPECT_EQ(second_out, "null\n") << ovtest::read_file(u.sb.root() / "second.err");
    json cfg = file_record(u.file);
    EXPECT_EQ(cfg["recent_projects"], json::array({"/b", "/a", "/x"})) << cfg.dump(2);
    struct stat st{};
    EXPECT_EQ(::lstat(u.lock_file.c_str(), &st), 0) << "no lock file";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ovtest::owners::kUser.uid);
    EXPECT_EQ(st.st_gid, ovtest::owners::kUser.gid);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

// In that folder a lock file that cannot be had (a link, or a folder, in its
// place) leaves nothing to lock: the change fails with a text and writes
// nothing, and what stands in the lock file's place stays.
TEST(ConfigProcesses, AChangeThatCanLockNothingFailsWithAText) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users with setpriv";
  struct Row {
    const char* what;
    bool link;  // else a folder
    std::string reason;
  } rows[] = {
      {"a link in the lock file's place", true, "Too many levels of symbolic links (os error 40)"},
      {"a folder in the lock file's place", false, "Is a directory (os error 21)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string before = R"({"installed_libraries":[],"recent_projects":["/x"]})";
    UnlistedFolder u(before);
    if (r.link) {
      fs::create_symlink("config.json", u.lock_file);
      (void)!::lchown(u.lock_file.c_str(), ovtest::owners::kUser.uid, ovtest::owners::kUser.gid);
    } else {
      fs::create_directory(u.lock_file);
    }
    u.close_folder();
    Env env = u.sb.env();
    env["OV_LOG"] = "off";
    auto res = ovtest::run_process(u.argv(true, "add_recent_project", {{"dir", "/p"}}), env, "", 30);
    ::chmod(u.sb.data_dir().c_str(), 0700);
    const std::string dir = u.sb.data_dir().string();
    EXPECT_EQ(res.out, "ERR: the configuration in " + dir +
                           " cannot be locked (the folder cannot be opened: Permission denied (os error 13); " + dir +
                           "/.config.json.lock: " + r.reason + "); not saved\n")
        << res.err;
    EXPECT_EQ(ovtest::read_file(u.file), before);
    EXPECT_EQ(r.link ? fs::is_symlink(u.lock_file) : fs::is_directory(u.lock_file), true);
    EXPECT_EQ(entries_of(u.sb.data_dir()), (std::vector<std::string>{".config.json.lock", "config.json"}));
  }
}

}  // namespace
