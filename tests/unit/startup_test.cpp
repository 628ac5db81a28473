// Start-up: the data directory rule, the library loop and the process basics,
// through the real programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "app/run.hpp"
#include "lib/json.hpp"
#include "state/data_dir.hpp"
#include "support/catalog_fixture.hpp"
#include "support/harness.hpp"
#include "support/log_probe.hpp"

namespace {

using ovtest::run_process;
namespace fs = std::filesystem;

std::string data_dir_with(const std::map<std::string, std::optional<std::string>>& env,
                          const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argv = prefix;
  argv.push_back(ovtest::ovctl_path());
  argv.push_back("data-dir");
  auto r = run_process(argv, env);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(DataDir, FollowsXdgThenHomeThenPasswordDatabase) {
  ovtest::TempDir t;
  fs::create_directories(t / "home");
  std::string home = (t / "home").string();
  struct Row {
    std::optional<std::string> xdg;
    std::string expected;
  } rows[] = {
      {(t / "x").string(), (t / "x").string() + "/orvanta-parts\n"},
      {"relative/dir", home + "/.local/share/orvanta-parts\n"},
      {"", home + "/.local/share/orvanta-parts\n"},
      {std::nullopt, home + "/.local/share/orvanta-parts\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.xdg.value_or("<unset>"));
    EXPECT_EQ(data_dir_with({{"XDG_DATA_HOME", r.xdg}, {"HOME", home}}), r.expected);
    fs::path made = r.expected.substr(0, r.expected.size() - 1);
    EXPECT_TRUE(fs::is_directory(made));
  }
  // The value is used byte for byte, trailing slash included.
  EXPECT_EQ(data_dir_with({{"XDG_DATA_HOME", (t / "y").string() + "/"}, {"HOME", home}}),
            (t / "y").string() + "/orvanta-parts\n");
}

TEST(DataDir, WithoutHomeUsesPasswordEntryOrCurrentDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users with setpriv";
  ovtest::TempDir t;
  fs::permissions(t.path(), fs::perms::all);
  // nobody has a password entry (home /nonexistent): its path is used even though
  // it cannot be created.
  auto nobody = run_process({"env", "-u", "HOME", "-u", "XDG_DATA_HOME", "setpriv", "--reuid=65534",
                             "--regid=65534", "--clear-groups", ovtest::ovctl_path(), "data-dir"});
  EXPECT_EQ(nobody.status, 0) << nobody.err;
  EXPECT_EQ(nobody.out, "/nonexistent/.local/share/orvanta-parts\n");
  // A uid without an entry falls back to the current directory.
  auto ghost = run_process({"env", "-C", t.path().string(), "-u", "HOME", "-u", "XDG_DATA_HOME", "setpriv",
                            "--reuid=54321", "--regid=54321", "--clear-groups", ovtest::ovctl_path(),
                            "data-dir"});
  EXPECT_EQ(ghost.status, 0) << ghost.err;
  EXPECT_EQ(ghost.out, "./orvanta-parts\n");
  EXPECT_TRUE(fs::is_directory(t / "orvanta-parts"));
}

TEST(DataDir, FileInTheWayIsIgnoredAndStartUpCompletes) {
  ovtest::Sandbox sb;
  fs::remove_all(sb.data_dir());
  ovtest::write_file(sb.data_dir(), "not a directory");
  auto env = sb.env();
  EXPECT_EQ(data_dir_with(env), sb.data_dir().string() + "\n");
  auto r = sb.call("get_part", R"({"lcsc":"x"})");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ERR: invalid args `lcsc`"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(ovtest::read_file(sb.data_dir()), "not a directory");
}

// An empty parts library: every table the catalog reads, no rows (a file
// with fewer tables does not open).
void make_sqlite(const fs::path& p) { ovtest::CatalogFixture(p).finish(); }

size_t count_matches(const std::string& text, const std::string& pattern) {
  std::regex re(pattern);
  return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST(LibraryLoop, MissingAndBrokenLibrariesAreLoggedOnceAndSkipped) {
  ovtest::Sandbox sb;
  ovtest::write_file(sb.data_dir() / "config.json",
                     R"({"installed_libraries":["gone","junk","../up","gone2"]})");
  ovtest::write_file(sb.data_dir() / "junk.sqlite3", "this is not a database at all, just text....");
  auto r = sb.call("get_part", R"({"lcsc":"x"})", {{"OV_LOG", "warn"}});
  std::string out = r.out + r.err;
  std::string missing_path = (sb.data_dir() / "gone.sqlite3").string();
  EXPECT_EQ(count_matches(out, "installed library file missing"), 2u) << out;
  EXPECT_EQ(count_matches(out, R"(installed library file missing.*library="?gone"? .*path="?)" +
                                   std::regex_replace(missing_path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")),
            1u)
      << out;
  EXPECT_EQ(count_matches(out, "failed to open installed library.*library=\"?junk\"?"), 1u) << out;
  EXPECT_EQ(count_matches(out, "failed to open installed library.*library=\"?\\.\\./up\"?"), 1u) << out;
  // The configuration is not touched by the loop.
  EXPECT_EQ(ovtest::read_file(sb.data_dir() / "config.json"),
            R"({"installed_libraries":["gone","junk","../up","gone2"]})");
}

TEST(LibraryLoop, WarningsReachTheLogFileAndTheDebugBundle) {
  // The loop runs before the setup step attaches the log file: its warnings
  // are kept and written there first, so a bug report has them.
  ovtest::Sandbox sb;
  ovtest::write_file(sb.data_dir() / "config.json", R"({"installed_libraries":["gone","junk"]})");
  ovtest::write_file(sb.data_dir() / "junk.sqlite3", "this is not a database at all, just text....");
  auto r = sb.call("get_debug_bundle", "{}");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string file = ovtest::read_file(ovtest::sandbox_log_dir(sb) / "orvanta-parts.log");
  const std::string missing = "WARN orvanta_parts_lib::state: installed library file missing library=gone path=" +
                              (sb.data_dir() / "gone.sqlite3").string() + "\n";
  const std::string broken = "WARN orvanta_parts_lib::state: failed to open installed library library=junk error=";
  EXPECT_EQ(count_matches(file, "installed library file missing"), 1u) << file;
  EXPECT_EQ(count_matches(file, "failed to open installed library"), 1u) << file;
  size_t banner = file.find("orvanta-parts started");
  EXPECT_LT(file.find(missing), banner) << file;
  EXPECT_LT(file.find(broken), banner) << file;
  // The bundle's tail of the current log holds them too.
  auto nl = r.out.rfind('\n', r.out.size() - 2);
  std::string bundle = ov::json::parse(r.out.substr(nl + 1)).get<std::string>();
  EXPECT_NE(bundle.find(missing), std::string::npos) << bundle;
  EXPECT_NE(bundle.find(broken), std::string::npos) << bundle;
}

// A library file that is not a regular file is refused without opening it (a
// FIFO would block the open for ever, a device never ends), with the usual
// warning; a link to a regular database file is followed. Each start answers
// within the time limit.
TEST(LibraryLoop, LibraryFilesThatAreNotRegularFilesAreSkippedAtOnce) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& outside)> make;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, false},
      {"a directory", [](const fs::path& f, const fs::path&) { fs::create_directories(f); }, false},
      // A device that reads without end, made in the test's folder (a FIFO without root).
      {"a link to an endless device",
       [](const fs::path& f, const fs::path& o) {
         ovtest::make_endless_node(o / "zero");
         fs::create_symlink(o / "zero", f);
       },
       false},
      {"a link to a FIFO",
       [](const fs::path& f, const fs::path& o) {
         ASSERT_EQ(::mkfifo((o / "fifo").c_str(), 0644), 0);
         fs::create_symlink(o / "fifo", f);
       },
       false},
      {"a link to a database file",
       [](const fs::path& f, const fs::path& o) {
         make_sqlite(o / "lib.sqlite3");
         fs::create_symlink(o / "lib.sqlite3", f);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ovtest::Sandbox sb;
    ovtest::write_file(sb.data_dir() / "config.json", R"({"installed_libraries":["odd"]})");
    fs::path file = sb.data_dir() / "odd.sqlite3";
    c.make(file, sb.root());
    auto env = sb.env();
    env["OV_LOG"] = "info";
    auto r = run_process({ovtest::ovctl_path(), "call", "get_app_config", "{}"}, env, "", 20);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string path_re = std::regex_replace(file.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    if (c.opens) {
      EXPECT_EQ(count_matches(r.err, "opened parts db.*path=\"?" + path_re), 1u) << r.err;
      EXPECT_EQ(count_matches(r.err, "installed library"), 0u) << r.err;
    } else {
      EXPECT_EQ(count_matches(r.err, "failed to open installed library.*library=\"?odd\"?.*"
                                     "Failed to open database: not a regular file: " + path_re),
                1u)
          << r.err;
      EXPECT_EQ(count_matches(r.err, "opened parts db"), 0u) << r.err;
    }
  }
}

// Temporary files of config writes and downloads that an earlier run left
// behind are removed at start-up; anything else, and a temporary file that a
// running instance is still writing (it holds a lock on it), is left alone.
TEST(StaleTemporaryFiles, OursAreRemovedAtStartUpEverythingElseStays) {
  const std::string sqlite_head = std::string("SQLite format 3") + '\0' + std::string(84, '\x01');
  enum class Kind { File, Directory, Link };
  struct Row {
    const char* name;
    Kind kind;
    std::string content;
    bool locked;
    bool removed;
  } rows[] = {
      {".config.json.tmp-4242-0", Kind::File, R"({"installed_libraries":[]})", false, true},
      {".config.json.tmp-1-17", Kind::File, "", false, true},
      {".config.json.tmp-77-3", Kind::File, "{", true, false},  // another instance is writing it
      {"ov-catalog.tmp", Kind::File, sqlite_head + "pages", false, true},
      {"ov-catalog.tmp-wal", Kind::File, "wal", false, true},
      {"ov-catalog.tmp-shm", Kind::File, "shm", false, true},
      {"a.b.tmp", Kind::File, "SQLite for", false, true},  // cut short in the header
      {"empty.tmp", Kind::File, "", false, true},          // the download ended before its first chunk
      {"gone.tmp-wal", Kind::File, "", false, true},       // its database was removed before it
      {"busy.tmp", Kind::File, sqlite_head, true, false},  // another instance is downloading it
      {"busy.tmp-wal", Kind::File, "", false, false},
      {"notes.tmp", Kind::File, "my notes", false, false},
      {"config.json.tmp-1-2", Kind::File, "x", false, false},
      {".config.json.tmp-1-x", Kind::File, "x", false, false},
      {".config.json.tmp-1-", Kind::File, "x", false, false},
      {".other.json.tmp-1-2", Kind::File, "x", false, false},
      {"dir.tmp", Kind::Directory, "", false, false},
      {"link.tmp", Kind::Link, sqlite_head, false, false},
      {".config.json.tmp-5-5", Kind::Link, "x", false, false},
      {".tmp", Kind::File, "", false, false},
      {"kept.sqlite3", Kind::File, sqlite_head, false, false},
  };
  ovtest::Sandbox sb;
  fs::path dir = sb.data_dir();
  ovtest::write_file(dir / "config.json", R"({"installed_libraries":["x"]})");
  std::vector<int> locks;
  for (const auto& r : rows) {
    fs::path p = dir / r.name;
    if (r.kind == Kind::Directory) {
      fs::create_directories(p);
    } else if (r.kind == Kind::Link) {
      ovtest::write_file(sb.root() / (std::string(r.name) + ".target"), r.content);
      fs::create_symlink(sb.root() / (std::string(r.name) + ".target"), p);
    } else {
      ovtest::write_file(p, r.content);
    }
    if (r.locked) {
      int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
      locks.push_back(fd);
    }
  }
  auto env = sb.env();
  env["OV_LOG"] = "off";
  auto r = run_process({ovtest::ovctl_path(), "call", "get_app_config", "{}"}, env, "", 20);
  for (int fd : locks) ::close(fd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"("installed_libraries":["x"])"), std::string::npos) << r.out;
  for (const auto& row : rows) {
    struct stat st{};
    EXPECT_EQ(::lstat((dir / row.name).c_str(), &st) != 0, row.removed) << row.name;
  }
  EXPECT_EQ(ovtest::read_file(dir / "config.json"), R"({"installed_libraries":["x"]})");
  EXPECT_EQ(ovtest::read_file(sb.root() / "link.tmp.target"), sqlite_head);
}

TEST(LibraryLoop, KeyListedTwiceKeepsOneOpenDatabase) {
  ovtest::TempDir t;
  setenv("XDG_DATA_HOME", t.path().c_str(), 1);
  make_sqlite(ov::app_data_dir() / "twice.sqlite3");
  ov::AppConfig config;
  config.installed_libraries = {"twice", "twice"};
  ov::LibraryMap libs;
  ov::open_installed_libraries(config, libs);
  unsetenv("XDG_DATA_HOME");
  ASSERT_EQ(libs.size(), 1u);
  EXPECT_NE(libs.at("twice").connection(), nullptr);
}

TEST(ProcessBasics, RunsWithStandardDescriptorsClosedAndIgnoresSigpipe) {
  ovtest::Sandbox sb;
  std::string ovctl = ovtest::ovctl_path();
  auto env = sb.env();
  // Closed stdout and stderr: the harness still answers (status 1 for an error answer)
  // rather than dying.
  auto closed = run_process({"bash", "-c", "exec \"$0\" call get_part '{\"lcsc\":\"x\"}' >&- 2>&- <&-", ovctl}, env);
  EXPECT_EQ(closed.status, 1);
  // A reader that has gone away: the write fails with EPIPE instead of killing the
  // process with SIGPIPE (status 141).
  auto piped = run_process(
      {"bash", "-c", "set -o pipefail; ( sleep 0.3; exec \"$0\" call get_part '{\"lcsc\":\"x\"}' ) | true; echo ${PIPESTATUS[0]}",
       ovctl},
      env);
  EXPECT_EQ(piped.out, "1\n") << piped.err;
}

}  // namespace

namespace {

// Runs start_core with recording hooks; 0 when the steps came in order. In
// the framework hook the data directory does not exist yet; the hook then
// writes a configuration, which the state hook must see loaded.
int start_up_in_order(const fs::path& data) {
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("OV_LOG", "off", 1);
  std::vector<std::string> steps;
  bool dir_before_framework = true;
  std::vector<std::string> listed;
  auto started = ov::start_core(
      [&] {
        steps.push_back("framework");
        dir_before_framework = fs::exists(data / "orvanta-parts");
        fs::create_directories(data / "orvanta-parts");
        ovtest::write_file(data / "orvanta-parts" / "config.json", R"({"installed_libraries":["gone"]})");
      },
      [&](ov::Core& core) {
        steps.push_back("state");
        listed = core.state.config.value.installed_libraries;
      });
  steps.push_back("returned");
  const std::vector<std::string> want_steps = {"framework", "state", "returned"};
  const std::vector<std::string> want_listed = {"gone"};
  bool ok = steps == want_steps && !dir_before_framework && listed == want_listed &&
            started.context.windows.size() == 1;
  if (!ok) {
    for (const auto& s : steps) std::fprintf(stderr, "step %s\n", s.c_str());
    std::fprintf(stderr, "dir before framework %d, libraries listed %zu\n", dir_before_framework, listed.size());
  }
  std::fflush(stderr);
  return ok ? 0 : 1;
}

// Start-up in a child process of its own (it installs process-wide hooks):
// the framework's registrations come before the data directory is made and
// the configuration read; the managed state and the command handler are
// registered once, with the loaded state, before start_core goes on to build
// the static context and returns.
TEST(StartUpOrder, FrameworkFirstThenStateBeforeTheContext) {
  ovtest::TempDir t;
  EXPECT_EXIT(std::_Exit(start_up_in_order(t / "data")), ::testing::ExitedWithCode(0), "");
}

}  // namespace
