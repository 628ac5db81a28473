// The log directory at start: rotation of the previous log, pruning to five
// rotated logs, trimming of "panic.log", removal of the legacy log; a start
// beside a running process, which appends to that process's log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "lib/json.hpp"
#include "logging/log.hpp"
#include "support/harness.hpp"
#include "support/log_probe.hpp"

namespace {

namespace fs = std::filesystem;

void sh(const std::vector<std::string>& argv) {
  auto r = ovtest::run_process(argv);
  ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.err;
}

// touch -d DATE (UTC) on a new file.
void dated(const fs::path& p, const std::string& utc, const std::string& content = "old log\n") {
  ovtest::write_file(p, content);
  sh({"touch", "-d", utc + " UTC", p.string()});
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

void start(const ovtest::Sandbox& sb, const std::map<std::string, std::optional<std::string>>& env = {}) {
  auto r = sb.call("get_app_config", "{}", env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// A rotation moves the log with a rename that replaces nothing, or, where the
// file system refuses that, with a link under the new name: both ways. Only a
// test build can be told to take the second way here (other builds: the first).
const std::map<std::string, std::optional<std::string>> kRotationWays[] = {
    {},
#ifdef OV_TEST_BUILD
    {{"OV_TEST_LOG_LINK_ROTATION", "1"}},
#endif
};

TEST(LogFiles, FirstStartCreatesTheLogOnly) {
  ovtest::Sandbox sb;
  start(sb);
  auto dir = ovtest::sandbox_log_dir(sb);
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"orvanta-parts.log"}));
  EXPECT_NE(ovtest::read_file(dir / "orvanta-parts.log").find("orvanta-parts started"), std::string::npos);
  // A second start rotates it by its modification time.
  sh({"touch", "-d", "2024-03-05 06:07:08 UTC", (dir / "orvanta-parts.log").string()});
  start(sb);
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"orvanta-parts.log", "orvanta-parts-20240305-060708.log"}));
}

TEST(LogFiles, EarlyEventsAreKeptUpToTheirBound) {
  // 1,200 missing libraries give 1,200 warnings before the log file is
  // attached: the first 1,000 are kept for it, then one line counts the rest.
  ovtest::Sandbox sb;
  ov::json keys = ov::json::array();
  for (int i = 0; i < 1200; ++i) keys.push_back("lib" + std::to_string(i));
  ovtest::write_file(sb.data_dir() / "config.json", ov::dump_json({{"installed_libraries", keys}}));
  auto r = sb.call("get_app_config", "{}", {{"OV_LOG", "warn"}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string file = ovtest::read_file(ovtest::sandbox_log_dir(sb) / "orvanta-parts.log");
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // The console (standard output or error, whichever ovctl logs to) has them all.
  EXPECT_EQ(count(r.out + r.err, "installed library file missing"), 1200u);
  EXPECT_EQ(count(file, "installed library file missing"), 1000u);
  EXPECT_NE(file.find("library=lib999 "), std::string::npos);
  EXPECT_EQ(file.find("library=lib1000 "), std::string::npos);
  EXPECT_NE(file.find(" WARN orvanta_parts_lib::logging: early log events not kept dropped=200\n"), std::string::npos)
      << file.substr(file.size() - 300);
}

TEST(LogFiles, RotationAndPruningKeepTheFiveNewest) {
  struct Row {
    const char* name;
    std::vector<std::string> rotated_before;  // names of existing rotated logs
    const char* current_mtime;                // nullptr: no current log
    std::set<std::string> expected_rotated;
    const char* rotated_to = "orvanta-parts-20240201-100000.log";  // the name the current log gets
  } rows[] = {
      {"eight before: four smallest go",
       {"orvanta-parts-20240101-000000.log", "orvanta-parts-20240102-000000.log", "orvanta-parts-20240103-000000.log",
        "orvanta-parts-20240104-000000.log", "orvanta-parts-20240105-000000.log", "orvanta-parts-20240106-000000.log",
        "orvanta-parts-20240107-000000.log", "orvanta-parts-20240108-000000.log"},
       "2024-02-01 10:00:00",
       {"orvanta-parts-20240105-000000.log", "orvanta-parts-20240106-000000.log", "orvanta-parts-20240107-000000.log",
        "orvanta-parts-20240108-000000.log", "orvanta-parts-20240201-100000.log"}},
      {"five before: the smallest goes",
       {"orvanta-parts-20240101-000000.log", "orvanta-parts-20240102-000000.log", "orvanta-parts-20240103-000000.log",
        "orvanta-parts-20240104-000000.log", "orvanta-parts-20240105-000000.log"},
       "2024-02-01 10:00:00",
       {"orvanta-parts-20240102-000000.log", "orvanta-parts-20240103-000000.log", "orvanta-parts-20240104-000000.log",
        "orvanta-parts-20240105-000000.log", "orvanta-parts-20240201-100000.log"}},
      {"seconds-form stamp sorts first and goes first",
       {"orvanta-parts-1700000000.log", "orvanta-parts-20240102-000000.log", "orvanta-parts-20240103-000000.log",
        "orvanta-parts-20240104-000000.log", "orvanta-parts-20240105-000000.log"},
       "2024-02-01 10:00:00",
       {"orvanta-parts-20240102-000000.log", "orvanta-parts-20240103-000000.log", "orvanta-parts-20240104-000000.log",
        "orvanta-parts-20240105-000000.log", "orvanta-parts-20240201-100000.log"}},
      {"same second: the older copy stays, the rotation gets -1",
       {"orvanta-parts-20240201-100000.log"},
       "2024-02-01 10:00:00",
       {"orvanta-parts-20240201-100000.log", "orvanta-parts-20240201-100000-1.log"},
       "orvanta-parts-20240201-100000-1.log"},
      {"same second as -1 and -2 whose stem has gone: the rotation gets -3",
       {"orvanta-parts-20240201-100000-1.log", "orvanta-parts-20240201-100000-2.log"},
       "2024-02-01 10:00:00",
       {"orvanta-parts-20240201-100000-1.log", "orvanta-parts-20240201-100000-2.log",
        "orvanta-parts-20240201-100000-3.log"},
       "orvanta-parts-20240201-100000-3.log"},
      {"same second as the stem and -1 to -9: -10 is the newest of them, older than the next second",
       {"orvanta-parts-20240201-100000.log", "orvanta-parts-20240201-100000-1.log",
        "orvanta-parts-20240201-100000-2.log", "orvanta-parts-20240201-100000-3.log",
        "orvanta-parts-20240201-100000-4.log", "orvanta-parts-20240201-100000-5.log",
        "orvanta-parts-20240201-100000-6.log", "orvanta-parts-20240201-100000-7.log",
        "orvanta-parts-20240201-100000-8.log", "orvanta-parts-20240201-100000-9.log",
        "orvanta-parts-20240201-100001.log"},
       "2024-02-01 10:00:00",
       {"orvanta-parts-20240201-100000-7.log", "orvanta-parts-20240201-100000-8.log",
        "orvanta-parts-20240201-100000-9.log", "orvanta-parts-20240201-100000-10.log",
        "orvanta-parts-20240201-100001.log"},
       "orvanta-parts-20240201-100000-10.log"},
      {"no current log: nothing rotated, six pruned to five",
       {"orvanta-parts-20240101-000000.log", "orvanta-parts-20240102-000000.log", "orvanta-parts-20240103-000000.log",
        "orvanta-parts-20240104-000000.log", "orvanta-parts-20240105-000000.log", "orvanta-parts-20240106-000000.log"},
       nullptr,
       {"orvanta-parts-20240102-000000.log", "orvanta-parts-20240103-000000.log", "orvanta-parts-20240104-000000.log",
        "orvanta-parts-20240105-000000.log", "orvanta-parts-20240106-000000.log"}},
  };
  for (const auto& way : kRotationWays)
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (way.empty() ? "" : " (linked)"));
      ovtest::Sandbox sb;
      auto dir = ovtest::sandbox_log_dir(sb);
      for (const auto& n : r.rotated_before) dated(dir / n, "2023-01-01 00:00:00", "old log " + n + "\n");
      if (r.current_mtime) dated(dir / "orvanta-parts.log", r.current_mtime, "previous run\n");
      ovtest::write_file(dir / "Orvanta Parts.log", "legacy");
      ovtest::write_file(dir / "unrelated.txt", "stays");
      start(sb, way);
      auto names = names_in(dir);
      std::set<std::string> rotated;
      for (const auto& n : names)
        if (n.rfind("orvanta-parts-", 0) == 0) rotated.insert(n);
      EXPECT_EQ(rotated, r.expected_rotated);
      EXPECT_TRUE(names.count("orvanta-parts.log"));
      EXPECT_TRUE(names.count("unrelated.txt"));
      EXPECT_FALSE(names.count("Orvanta Parts.log"));
      // Every rotated log that stays holds what it held.
      for (const auto& n : rotated)
        EXPECT_EQ(ovtest::read_file(dir / n), r.current_mtime && n == r.rotated_to ? "previous run\n" : "old log " + n + "\n")
            << n;
      if (r.current_mtime) EXPECT_TRUE(rotated.count(r.rotated_to)) << r.rotated_to;
    }
}

std::set<std::string> rotated_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& n : names_in(dir))
    if (n.rfind("orvanta-parts-", 0) == 0) out.insert(n);
  return out;
}

// The name a rotation gives the file: its last change in UTC.
std::string rotated_name_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  std::tm t{};
  gmtime_r(&st.st_mtim.tv_sec, &t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &t);
  return std::string("orvanta-parts-") + buf + ".log";
}

ino_t inode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// A section of a debug bundle: the lines after its heading up to the next
// section's empty line and heading (or the end); nullopt when it is missing.
std::optional<std::string> bundle_section(const std::string& bundle, const std::string& heading) {
  auto at = bundle.find("\n=== " + heading + " ===\n");
  if (at == std::string::npos) return std::nullopt;
  at = bundle.find('\n', at + 1) + 1;
  auto end = bundle.find("\n\n=== ", at);
  return bundle.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What the process has open in the log directory, as /proc shows it (the
// files in it: the directory itself, which the crash path holds, is no log).
std::vector<std::string> open_logs_of(pid_t pid, const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(dir.string() + "/", 0) == 0) out.push_back(target);
  }
  return out;
}

// A second process whose start-up runs while the app runs (a second window,
// ovctl from a terminal) appends to the app's log: seven such starts, one
// after another while the first logs on, leave the first's file under its
// name with all its events on whole lines, and rotate and prune nothing. Both
// debug bundles show that shared log as the current session and the log of
// the run before the first as the previous one. Once the first has ended, the
// next start rotates the shared log as a whole and prunes to five.
TEST(LogFiles, StartsBesideARunningProcessAppendToItsLog) {
  ovtest::Sandbox sb;
  auto dir = ovtest::sandbox_log_dir(sb);
  auto current = dir / "orvanta-parts.log";
  for (int d = 1; d <= 5; ++d)
    dated(dir / ("orvanta-parts-2024010" + std::to_string(d) + "-000000.log"), "2024-01-0" + std::to_string(d),
          "older run\n");
  dated(current, "2024-02-01 10:00:00", "previous run\n");

  ovtest::LineProcess first({ovtest::log_probe_path(), "serve"}, sb.env(), sb.root() / "first.err");
  std::vector<std::string> sent;  // the first's own events, in order
  auto log = [&](const std::string& message) {
    auto answer = first.ask("frontend_log " + ov::json{{"level", "info"}, {"message", message}}.dump());
    EXPECT_EQ(answer, "null") << message;
    sent.push_back(message);
  };
  for (int i = 0; i < 20; ++i) log("first before the starts " + std::to_string(i));
  // The first start rotated the previous run's log and pruned to five.
  const std::set<std::string> rotated_by_first = {
      "orvanta-parts-20240102-000000.log", "orvanta-parts-20240103-000000.log", "orvanta-parts-20240104-000000.log",
      "orvanta-parts-20240105-000000.log", "orvanta-parts-20240201-100000.log"};
  ASSERT_EQ(rotated_in(dir), rotated_by_first);
  const ino_t first_log = inode_of(current);

  std::string second_bundle;
  for (int k = 0; k < 7; ++k) {
    // The last of the seven asks for its debug bundle.
    std::string command = k == 6 ? "get_debug_bundle" : "get_app_config";
    auto second = std::async(std::launch::async, [&sb, command] { return sb.call(command, "{}"); });
    // The first logs on for as long as the second runs (its start-up and its
    // command both write to the log too). While the last start runs, no more
    // than the bundles' tail of the log keeps (64000 bytes) well beside the
    // events before it: however slow the machine, the bundles must still show
    // the first's event before that start and that start's banner.
    const int most = k == 6 ? 300 : 2000;
    for (int i = 0; i < 30 || (i < most && second.wait_for(std::chrono::microseconds(300)) != std::future_status::ready);
         ++i)
      log("first while start " + std::to_string(k) + " runs " + std::to_string(i));
    auto r = second.get();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    if (k == 6) second_bundle = ov::json::parse(r.out).get<std::string>();
    log("first after start " + std::to_string(k));
  }
  auto first_answer = first.ask("get_debug_bundle {}");
  ASSERT_TRUE(first_answer);
  std::string first_bundle = ov::json::parse(*first_answer).get<std::string>();

  // The first's file is still the one under the name, and what it has open.
  EXPECT_EQ(inode_of(current), first_log);
  EXPECT_EQ(open_logs_of(first.pid(), dir), std::vector<std::string>{current.string()});
  EXPECT_EQ(rotated_in(dir), rotated_by_first);

  // Every event of the first is there once, on a line of its own, and every
  // line of the file is a whole event (or a further line of one).
  std::string text = ovtest::read_file(current);
  const std::regex event_line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (ERROR| WARN| INFO|DEBUG|TRACE) \S.*)");
  std::map<std::string, int> frontend;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, event_line) || line.rfind("  ", 0) == 0) << line;
    if (auto at = line.find(" INFO frontend: "); at != std::string::npos) ++frontend[line.substr(at + 16)];
  }
  std::map<std::string, int> expected;
  for (const auto& m : sent) expected[m] = 1;
  EXPECT_EQ(frontend, expected);
  EXPECT_EQ(count_of(text, " INFO orvanta_parts_lib: orvanta-parts started "), 8u);  // the first's and seven
  EXPECT_EQ(text.find("previous run"), std::string::npos);

  // Both bundles: the tail of the shared log as the current session, up to
  // the moment each was made (the second's own banner and the first's events
  // in it); the run before the first as the previous session.
  std::string last_banner;
  {
    auto at = text.rfind(" INFO orvanta_parts_lib: orvanta-parts started ");
    ASSERT_NE(at, std::string::npos);
    at = text.rfind('\n', at) + 1;
    last_banner = text.substr(at, text.find('\n', at) + 1 - at);
  }
  struct Bundle {
    const char* whose;
    const std::string& text;
    std::string last_event;  // the last event of the first before the bundle was made
  } bundles[] = {{"second", second_bundle, "first after start 5"}, {"first", first_bundle, "first after start 6"}};
  for (const auto& b : bundles) {
    SCOPED_TRACE(b.whose);
    auto cur = bundle_section(b.text, "log tail (current session)");
    ASSERT_TRUE(cur) << b.text;
    ASSERT_FALSE(cur->empty());
    EXPECT_NE(text.find(cur->substr(0, cur->size() - 1)), std::string::npos) << "not the shared log:\n" << *cur;
    EXPECT_NE(cur->find(" INFO frontend: " + b.last_event + "\n"), std::string::npos) << *cur;
    EXPECT_NE(cur->find(last_banner), std::string::npos) << *cur;
    EXPECT_EQ(bundle_section(b.text, "log tail (previous session)"), "previous run\n\n") << b.text;
  }

  // Once the first has ended, the next start rotates the shared log whole.
  ASSERT_EQ(first.finish(), 0);
  std::string shared_rotated = rotated_name_of(current);
  start(sb);
  std::set<std::string> after = {"orvanta-parts-20240103-000000.log", "orvanta-parts-20240104-000000.log",
                                 "orvanta-parts-20240105-000000.log", "orvanta-parts-20240201-100000.log",
                                 shared_rotated};
  EXPECT_EQ(rotated_in(dir), after);
  EXPECT_EQ(ovtest::read_file(dir / shared_rotated), text);
  EXPECT_NE(inode_of(current), first_log);
  EXPECT_EQ(count_of(ovtest::read_file(current), "orvanta-parts started"), 1u);
}

// Quick starts at once beside an ended run's log (ovctl from a terminal, a
// script calling it in a loop): each one that finds the log free rotates it,
// and the logs of runs that end within one second share their stamp. Four
// such starts, in rounds both ways of moving a log, keep every run's lines:
// each run's message, and the ended run's log, is in exactly one log file.
TEST(LogFiles, QuickStartsAtOnceKeepEveryRunsLines) {
  constexpr int kStarts = 4;  // with the ended run's log, never more than the five kept
  for (int round = 0; round < 6; ++round) {
    const auto& way = kRotationWays[round % std::size(kRotationWays)];
    SCOPED_TRACE("round " + std::to_string(round) + (way.empty() ? "" : " (linked)"));
    ovtest::Sandbox sb;
    auto dir = ovtest::sandbox_log_dir(sb);
    dated(dir / "orvanta-parts.log", "2024-02-01 10:00:00", "previous run\n");
    std::vector<std::string> messages;
    std::vector<std::future<ovtest::ProcResult>> runs;
    for (int k = 0; k < kStarts; ++k) {
      messages.push_back("round " + std::to_string(round) + " start " + std::to_string(k));
      std::string args = ov::json{{"level", "info"}, {"message", messages.back()}}.dump();
      runs.push_back(std::async(std::launch::async, [&sb, &way, args] { return sb.call("frontend_log", args, way); }));
    }
    for (auto& run : runs) {
      auto r = run.get();
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    std::string all;
    for (const auto& n : names_in(dir))
      if (n.rfind("orvanta-parts", 0) == 0) all += ovtest::read_file(dir / n);
    EXPECT_LE(rotated_in(dir).size(), 5u);
    EXPECT_EQ(count_of(all, "previous run\n"), 1u);
    for (const auto& m : messages) EXPECT_EQ(count_of(all, " INFO frontend: " + m + "\n"), 1u) << m;
  }
}

// The current session of a bundle is the log this process writes, even when
// something else (a start of an older release, a user's own tool) has moved
// it away and put another file under its name.
TEST(LogFiles, TheCurrentSessionIsTheLogThisProcessWrites) {
  ovtest::Sandbox sb;
  auto dir = ovtest::sandbox_log_dir(sb);
  ovtest::LineProcess app({ovtest::log_probe_path(), "serve"}, sb.env(), sb.root() / "app.err");
  ASSERT_EQ(app.ask(R"(frontend_log {"level":"info","message":"written by the app"})"), "null");
  fs::rename(dir / "orvanta-parts.log", dir / "moved.log");
  ovtest::write_file(dir / "orvanta-parts.log", "somebody else's log\n");
  ASSERT_EQ(app.ask(R"(frontend_log {"level":"info","message":"still the app"})"), "null");
  auto answer = app.ask("get_debug_bundle {}");
  ASSERT_TRUE(answer);
  auto cur = bundle_section(ov::json::parse(*answer).get<std::string>(), "log tail (current session)");
  ASSERT_TRUE(cur);
  EXPECT_EQ(*cur, ovtest::read_file(dir / "moved.log") + "\n");
  EXPECT_NE(cur->find(" INFO frontend: still the app\n"), std::string::npos) << *cur;
}

// Where the file system has no unnamed files, a new log is made by name and
// locked right after. A start that finds it in between takes it for an
// ended run's log and moves it away; the start that made it then writes to
// the log under the name beside the other, never on into the moved file,
// which later starts rotate over and prune.
TEST(LogFiles, ALogMadeByNameAndMovedBeforeItsLockIsLeftForTheOneUnderTheName) {
#ifndef OV_TEST_BUILD
  GTEST_SKIP() << "needs a test build (-DOV_TEST_BUILD=ON): only there can a start be told to make its log by "
                  "name and wait before locking it (OV_TEST_LOG_BY_NAME)";
#endif
  ovtest::Sandbox sb;
  auto dir = ovtest::sandbox_log_dir(sb);
  auto current = dir / "orvanta-parts.log";
  dated(current, "2024-02-01 10:00:00", "previous run\n");
  const ino_t previous = inode_of(current);
  auto gate = sb.root() / "lock-now";
  auto env = sb.env();
  env["OV_TEST_LOG_BY_NAME"] = gate.string();
  ovtest::LineProcess first({ovtest::log_probe_path(), "serve"}, env, sb.root() / "first.err");
  // The first has rotated the previous log and made its own, not locked yet.
  auto made = [&] {
    struct stat st{};
    return ::stat(current.c_str(), &st) == 0 && st.st_ino != previous;
  };
  for (int i = 0; i < 3000 && !made(); ++i) ::usleep(10000);
  ASSERT_TRUE(made());
  ovtest::LineProcess second({ovtest::log_probe_path(), "serve"}, sb.env(), sb.root() / "second.err");
  ASSERT_EQ(second.ask(R"(frontend_log {"level":"info","message":"from the second"})"), "null");
  ovtest::write_file(gate, "");
  ASSERT_EQ(first.ask(R"(frontend_log {"level":"info","message":"from the first"})"), "null");

  EXPECT_EQ(open_logs_of(first.pid(), dir), std::vector<std::string>{current.string()});
  EXPECT_EQ(open_logs_of(second.pid(), dir), std::vector<std::string>{current.string()});
  std::string text = ovtest::read_file(current);
  EXPECT_NE(text.find(" INFO frontend: from the first\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" INFO frontend: from the second\n"), std::string::npos) << text;
  EXPECT_EQ(ovtest::read_file(dir / "orvanta-parts-20240201-100000.log"), "previous run\n");
}

// A move by link that was cut short (the process ended between the link and
// the removal of the old name) leaves the ended run's log under its rotated
// name and under "orvanta-parts.log". The next start finishes that move: the
// log is kept once, and takes no second place among the five kept.
TEST(LogFiles, AMoveCutShortAfterItsLinkIsFinishedByTheNextStart) {
  struct Row {
    const char* name;
    std::vector<std::string> others;  // rotated logs beside it
    const char* linked;               // the rotated name the cut-short move gave the log
  } rows[] = {
      {"under the stamp alone, with four older logs",
       {"orvanta-parts-20240101-000000.log", "orvanta-parts-20240102-000000.log", "orvanta-parts-20240103-000000.log",
        "orvanta-parts-20240104-000000.log"},
       "orvanta-parts-20240201-100000.log"},
      {"under -2 of its second",
       {"orvanta-parts-20240201-100000.log", "orvanta-parts-20240201-100000-1.log"},
       "orvanta-parts-20240201-100000-2.log"},
  };
  for (const auto& way : kRotationWays)
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (way.empty() ? "" : " (linked)"));
      ovtest::Sandbox sb;
      auto dir = ovtest::sandbox_log_dir(sb);
      for (const auto& n : r.others) dated(dir / n, "2023-01-01 00:00:00", "old log " + n + "\n");
      dated(dir / "orvanta-parts.log", "2024-02-01 10:00:00", "previous run\n");
      ASSERT_EQ(::link((dir / "orvanta-parts.log").c_str(), (dir / r.linked).c_str()), 0);
      start(sb, way);
      std::set<std::string> expected(r.others.begin(), r.others.end());
      expected.insert(r.linked);
      EXPECT_EQ(rotated_in(dir), expected);
      EXPECT_EQ(ovtest::read_file(dir / r.linked), "previous run\n");
      for (const auto& n : r.others) EXPECT_EQ(ovtest::read_file(dir / n), "old log " + n + "\n") << n;
      EXPECT_EQ(count_of(ovtest::read_file(dir / "orvanta-parts.log"), "previous run"), 0u);
    }
}

TEST(LogFiles, ADirectoryNamedLikeARotatedLogCountsButStays) {
  ovtest::Sandbox sb;
  auto dir = ovtest::sandbox_log_dir(sb);
  fs::create_directories(dir / "orvanta-parts-00000000-000000.log");
  for (int d = 1; d <= 5; ++d) dated(dir / ("orvanta-parts-2024010" + std::to_string(d) + "-000000.log"), "2024-01-01");
  start(sb);
  // Six collected: the directory has the smallest name; its deletion fails
  // silently and the five files stay.
  EXPECT_TRUE(fs::is_directory(dir / "orvanta-parts-00000000-000000.log"));
  for (int d = 1; d <= 5; ++d) EXPECT_TRUE(fs::exists(dir / ("orvanta-parts-2024010" + std::to_string(d) + "-000000.log")));
}

TEST(LogFiles, PanicLogIsTrimmedAboveTheLimit) {
  struct Row {
    long long size;
    bool trimmed;
  } rows[] = {{262144, false}, {262145, true}, {10, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.size);
    ovtest::Sandbox sb;
    auto panic = ovtest::sandbox_log_dir(sb) / "panic.log";
    // A marker at the end, a multi-byte character cut by the 64 KiB boundary.
    ovtest::write_file(panic, "");
    sh({"truncate", "-s", std::to_string(r.size), panic.string()});
    {
      std::string bytes = ovtest::read_file(panic);
      for (auto& c : bytes) c = 'p';
      if (r.size > 65536) bytes.replace(bytes.size() - 65536 - 1, 3, "\xE2\x82\xAC");  // "€" across the cut
      bytes.replace(bytes.size() - 3, 3, "END");
      ovtest::write_file(panic, bytes);
    }
    std::string before = ovtest::read_file(panic);
    start(sb);
    std::string after = ovtest::read_file(panic);
    if (!r.trimmed) {
      EXPECT_EQ(after, before);
      continue;
    }
    // The last 65,536 bytes, decoded with replacement: the cut "€" leaves two
    // continuation bytes, each shown as U+FFFD.
    std::string expected = "\xEF\xBF\xBD\xEF\xBF\xBD" + before.substr(before.size() - 65536 + 2);
    EXPECT_EQ(after.size(), expected.size());
    EXPECT_EQ(after, expected);
  }
}

// Only a regular file has a tail. A FIFO, with or without a writer, is
// neither waited on nor read; a read that would hang is let go by the test
// (a writer that opens and closes the FIFO) so that a fault cannot hang it.
TEST(LogFiles, TheTailOfAFifoIsEmptyAtOnce) {
  struct Row {
    const char* name;
    bool writer;  // a writer holds the FIFO open (and never writes)
  } rows[] = {{"no writer", false}, {"a silent writer", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ovtest::TempDir tmp;
    auto fifo = tmp / "panic.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int held = r.writer ? ::open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
    auto tail = std::async(std::launch::async, [&] { return ov::logging::read_file_tail(fifo, 4096); });
    bool answered = tail.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (held >= 0) ::close(held);
    if (!answered) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_TRUE(answered);
    EXPECT_EQ(tail.get(), "");
  }
  // The debug bundle reads "panic.log" of the log directory: it answers, without that section.
  ovtest::Sandbox sb;
  auto dir = ovtest::sandbox_log_dir(sb);
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "panic.log").c_str(), 0600), 0);
  auto env = sb.env();
  env["OV_LOG"] = "off";
  auto r = ovtest::run_process({ovtest::ovctl_path(), "call", "get_debug_bundle", "{}"}, env, "", 30);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("=== log tail (current session) ==="), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("=== panic.log"), std::string::npos) << r.out;
}

TEST(LogFiles, LogDirectoryThatCannotBeCreated) {
  ovtest::Sandbox sb;
  // A file where the identifier's directory belongs.
  ovtest::write_file(sb.root() / "data" / "com.orvanta.parts", "in the way");
  auto r = sb.call("frontend_log", R"({"level":"info","message":"still logged"})");
  EXPECT_EQ(r.status, 0);
  auto dir = ovtest::sandbox_log_dir(sb);
  EXPECT_NE(r.err.find("ERROR orvanta_parts_lib::logging: cannot create log directory dir=" + dir.string() +
                       " error=Not a directory (os error 20)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("frontend: still logged"), std::string::npos) << r.err;
  // The directory is still the remembered one (panics would try it).
  EXPECT_NE(r.err.find("log_dir=" + dir.string()), std::string::npos) << r.err;
}

TEST(LogFiles, NoHomeMeansNoLogFileAndTheTemporaryDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user without a password entry";
  ovtest::TempDir t;
  fs::permissions(t.path(), fs::perms::all);
  // uid 54321 has no password entry: no home, no XDG_DATA_HOME, so no log directory.
  auto r = ovtest::run_process({"bash", "-c", "cd \"$1\" && exec env -u HOME -u XDG_DATA_HOME NO_COLOR=1 TMPDIR=\"$1\" "
                                "setpriv --reuid=54321 --regid=54321 --clear-groups \"$0\" call frontend_log "
                                "'{\"level\":\"info\",\"message\":\"hi\"}'",
                                ovtest::ovctl_path(), t.path().string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("log_dir=" + t.path().string() + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("frontend: hi"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("cannot create log directory"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(t / "orvanta-parts.log"));
}

TEST(LogFiles, CurrentLogDirFallsBackToTmpdirThenSlashTmp) {
  // Nothing remembered in this process: the temporary directory.
  setenv("TMPDIR", "/some/tmp", 1);
  EXPECT_EQ(ov::logging::current_log_dir(), "/some/tmp");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(ov::logging::current_log_dir(), "/tmp");
  unsetenv("TMPDIR");
  EXPECT_EQ(ov::logging::current_log_dir(), "/tmp");
  // log_dir() has no fallback to the current directory.
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", "/h", 1);
  EXPECT_EQ(ov::logging::log_dir(), fs::path("/h/.local/share/com.orvanta.parts/logs"));
  setenv("XDG_DATA_HOME", "/x", 1);
  EXPECT_EQ(ov::logging::log_dir(), fs::path("/x/com.orvanta.parts/logs"));
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
