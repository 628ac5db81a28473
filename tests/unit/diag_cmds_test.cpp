// The diagnostics commands: frontend_log, open_log_dir (with the spawn
// helper it uses) and the debug bundle; and KiCad detection for the bundle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <regex>
#include <thread>

#include "commands/kicad_find.hpp"
#include "lib/json.hpp"
#include "lib/spawn.hpp"
#include "support/harness.hpp"
#include "support/log_probe.hpp"

namespace {

using ov::json;
namespace fs = std::filesystem;

std::string bundle_of(const ovtest::ProcResult& r) {
  // The answer is the last line of standard output: a JSON string.
  std::string out = r.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  auto nl = out.rfind('\n');
  return json::parse(nl == std::string::npos ? out : out.substr(nl + 1)).get<std::string>();
}

TEST(FrontendLog, LevelWordsAndTarget) {
  struct Row {
    const char* level;
    const char* shown;
  } rows[] = {{"warn", " WARN"}, {"error", "ERROR"}, {"info", " INFO"}, {"debug", " INFO"},
              {"Warn", " INFO"}, {"warning", " INFO"}, {"WARN", " INFO"}, {"", " INFO"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.level);
    ovtest::Sandbox sb;
    auto res = sb.call("frontend_log", json{{"level", r.level}, {"message", "from the page"}}.dump());
    EXPECT_EQ(res.status, 0);
    EXPECT_NE(res.err.find(std::string(r.shown) + " frontend: from the page\n"), std::string::npos) << res.err;
    EXPECT_EQ(res.out, "null\n");
  }
  // A missing argument is answered before anything is logged.
  ovtest::Sandbox sb;
  auto bad = sb.call("frontend_log", R"({"level":"warn"})");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.find("frontend:"), std::string::npos) << bad.err;
}

TEST(OpenLogDir, StartsXdgOpenWithTheDirectory) {
  ovtest::Sandbox sb;
  auto bin = sb.root() / "bin";
  fs::create_directories(bin);
  auto record = sb.root() / "opened";
  // A fake opener that records its arguments and whether SIGPIPE is at its default.
  ovtest::write_file(bin / "xdg-open",
                     "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " + record.string() + ".tmp\n"
                     "grep '^SigIgn' /proc/self/status >> " + record.string() + ".tmp\n"
                     "mv " + record.string() + ".tmp " + record.string() + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  auto dir = ovtest::sandbox_log_dir(sb);
  auto r = sb.call("open_log_dir", "{}", {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"OV_LOG", "off"}});
  EXPECT_EQ(r.out, "null\n") << r.err;
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string got = ovtest::read_file(record);
  EXPECT_EQ(got.substr(0, got.find("SigIgn")), "1|" + dir.string() + "|");
  // SIGPIPE (signal 13, bit 0x1000) is not ignored in the child.
  auto mask = std::stoull(got.substr(got.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & 0x1000ull, 0ull) << got;
}

TEST(OpenLogDir, WithoutXdgOpenAnswersTheErrorAndKeepsTheDirectory) {
  ovtest::Sandbox sb;
  auto empty = sb.root() / "nothing";
  fs::create_directories(empty);
  // The log directory does not exist yet when the command runs: a file stands
  // where the identifier's directory would be created, so the setup step
  // cannot make it; open_log_dir then answers the creation error.
  ovtest::write_file(sb.root() / "data" / "com.orvanta.parts", "x");
  auto blocked = sb.call("open_log_dir", "{}", {{"OV_LOG", "off"}});
  EXPECT_EQ(blocked.out, "ERR: Not a directory (os error 20)\n");
  fs::remove(sb.root() / "data" / "com.orvanta.parts");
  auto r = sb.call("open_log_dir", "{}", {{"PATH", empty.string()}, {"OV_LOG", "off"}});
  EXPECT_EQ(r.out, "ERR: No such file or directory (os error 2)\n");
  EXPECT_TRUE(fs::is_directory(ovtest::sandbox_log_dir(sb)));
}

TEST(Spawn, DetachedChildIsReapedAndGetsDefaultSigpipe) {
  signal(SIGPIPE, SIG_IGN);  // as the application does
  ovtest::TempDir t;
  auto out = t / "status";
  auto pid = ov::spawn_process({"sh", "-c", "grep '^SigIgn' /proc/self/status > " + out.string()});
  ASSERT_TRUE(pid.ok()) << pid.error();
  int status = 0;
  ASSERT_EQ(waitpid(pid.value(), &status, 0), pid.value());
  std::string line = ovtest::read_file(out);
  EXPECT_EQ(std::stoull(line.substr(line.find(':') + 1), nullptr, 16) & 0x1000ull, 0ull) << line;
  // Its own process group.
  auto group = ov::spawn_process({"sh", "-c", "ps -o pgid= -p $$ > " + (t / "pgid").string()});
  ASSERT_TRUE(group.ok());
  waitpid(group.value(), &status, 0);
  EXPECT_EQ(std::stol(ovtest::read_file(t / "pgid")), group.value());

  // A detached child leaves no zombie: once it has ended, it is no longer our child.
  ASSERT_FALSE(ov::spawn_detached({"true"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  errno = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(*ov::spawn_detached({"no-such-program-here"}), "No such file or directory (os error 2)");
  signal(SIGPIPE, SIG_DFL);
}

TEST(DebugBundle, FreshStartHasLinesOneToEightAndTheCurrentLog) {
  ovtest::Sandbox sb;
  auto r = sb.call("get_debug_bundle", "{}");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string bundle = bundle_of(r);
  auto dir = ovtest::sandbox_log_dir(sb);
  std::string head =
      "=== Orvanta Parts debug bundle ===\n"
      "app version: 0.3.0\n"
      "os: linux x86_64\n"
      "log dir: " + dir.string() + "\n"
      "kicad: NOT DETECTED\n"
      "installed libraries: []\n"
      "library versions: {}\n"
      "auto-update app/db: false/false\n"
      "\n=== log tail (current session) ===\n";
  ASSERT_EQ(bundle.substr(0, head.size()), head) << bundle;
  std::string tail = bundle.substr(head.size());
  // The current log so far: the start banner, then the closing line feed.
  EXPECT_TRUE(std::regex_match(tail, std::regex("[^\n]+ INFO orvanta_parts_lib: orvanta-parts started [^\n]+\n\n")))
      << tail;
}

TEST(DebugBundle, WithKicadPanicLogAndPreviousLogs) {
  ovtest::Sandbox sb;
  auto dir = ovtest::sandbox_log_dir(sb);
  for (const char* v : {"8.0", "9.0", "10.0-rc", "9.99"}) fs::create_directories(sb.home() / ".config/kicad" / v);
  ovtest::write_file(sb.data_dir() / "config.json",
                     R"({"installed_libraries":["ov-catalog","say \"hi\""],"auto_update_db":true,
                         "library_versions":{"ov-catalog":"2025-01-02","b\\k":"v"}})");
  // A panic log of 40,000 bytes whose 32 KiB cut falls inside a "€".
  std::string panic(40000, 'x');
  panic.replace(40000 - 32768 - 1, 3, "\xE2\x82\xAC");
  panic.replace(panic.size() - 4, 4, "LAST");
  ovtest::write_file(dir / "panic.log", panic);
  ovtest::write_file(dir / "orvanta-parts-20240101-000000.log", "older run\n");
  ovtest::write_file(dir / "orvanta-parts-20240301-000000.log", "previous run\n");
  auto r = sb.call("get_debug_bundle", "{}");
  std::string bundle = bundle_of(r);
  EXPECT_NE(bundle.find("\nkicad: 9.99 at /usr/bin/kicad\n"), std::string::npos) << bundle;
  EXPECT_NE(bundle.find("\ninstalled libraries: [\"ov-catalog\", \"say \\\"hi\\\"\"]\n"), std::string::npos) << bundle;
  EXPECT_NE(bundle.find("\nlibrary versions: {\"b\\\\k\": \"v\", \"ov-catalog\": \"2025-01-02\"}\n"), std::string::npos)
      << bundle;
  EXPECT_NE(bundle.find("\nauto-update app/db: false/true\n"), std::string::npos) << bundle;
  std::string panic_section = "\n\n=== panic.log (recent) ===\n\xEF\xBF\xBD\xEF\xBF\xBD" +
                              panic.substr(panic.size() - 32768 + 2) + "\n\n=== log tail (current session) ===\n";
  EXPECT_NE(bundle.find(panic_section), std::string::npos);
  EXPECT_TRUE(bundle.size() > 20 && bundle.substr(bundle.size() - 50).find("=== log tail (previous session) ===\nprevious run\n\n") !=
                                        std::string::npos)
      << bundle.substr(bundle.size() - 200);
}

// The previous session is the newest rotated log: of the logs that quick
// starts rotated within one second, the one with the greatest number, which
// a log of a later second follows.
TEST(DebugBundle, ThePreviousSessionIsTheLastRotationOfItsSecond) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> rotated;  // name, content
    const char* current_mtime;                                 // the log the bundle's own start rotates
    std::string previous;
  } rows[] = {
      {"-10 after -9, -2 and the stem",
       {{"orvanta-parts-20240301-000000.log", "stem\n"},
        {"orvanta-parts-20240301-000000-2.log", "second\n"},
        {"orvanta-parts-20240301-000000-9.log", "ninth\n"},
        {"orvanta-parts-20240301-000000-10.log", "previous run\n"}},
       nullptr,
       "previous run\n"},
      {"a later second after -3",
       {{"orvanta-parts-20240301-000000-3.log", "third\n"}, {"orvanta-parts-20240301-000001.log", "previous run\n"}},
       nullptr,
       "previous run\n"},
      {"the start's own rotation beside the stem of its second",
       {{"orvanta-parts-20240301-000000.log", "stem\n"}},
       "2024-03-01 00:00:00",
       "previous run\n"},
      // No rotation counts that far: such a name orders by its bytes, before
      // the stem of its second, and the start's own rotation (-1) follows both.
      {"a number of twenty digits is no rotation's",
       {{"orvanta-parts-20240301-000000.log", "stem\n"},
        {"orvanta-parts-20240301-000000-99999999999999999999.log", "not a rotation\n"}},
       "2024-03-01 00:00:00",
       "previous run\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ovtest::Sandbox sb;
    auto dir = ovtest::sandbox_log_dir(sb);
    for (const auto& [name, content] : r.rotated) ovtest::write_file(dir / name, content);
    if (r.current_mtime) {
      ovtest::write_file(dir / "orvanta-parts.log", "previous run\n");
      auto t = ovtest::run_process({"touch", "-d", std::string(r.current_mtime) + " UTC", (dir / "orvanta-parts.log").string()});
      ASSERT_EQ(t.status, 0) << t.err;
    }
    std::string bundle = bundle_of(sb.call("get_debug_bundle", "{}"));
    std::string section = "\n=== log tail (previous session) ===\n" + r.previous + "\n";
    EXPECT_TRUE(bundle.size() >= section.size() && bundle.substr(bundle.size() - section.size()) == section)
        << bundle.substr(bundle.size() > 200 ? bundle.size() - 200 : 0);
    for (const auto& [name, content] : r.rotated) EXPECT_EQ(ovtest::read_file(dir / name), content) << name;
  }
}

TEST(DebugBundle, EmptyPanicLogAndEmptyRotatedLogAreLeftOut) {
  ovtest::Sandbox sb;
  auto dir = ovtest::sandbox_log_dir(sb);
  ovtest::write_file(dir / "panic.log", "");
  ovtest::write_file(dir / "orvanta-parts-20240301-000000.log", "");
  std::string bundle = bundle_of(sb.call("get_debug_bundle", "{}"));
  EXPECT_EQ(bundle.find("panic.log (recent)"), std::string::npos);
  EXPECT_EQ(bundle.find("previous session"), std::string::npos);
  EXPECT_NE(bundle.find("=== log tail (current session) ==="), std::string::npos);
}

TEST(DebugBundle, QuotedTextsEscapeEveryControlCharacter) {
  // C0 controls, DEL and the C1 controls (U+0080 to U+009F) are escaped;
  // other non-ASCII text stays as it is.
  ovtest::Sandbox sb;
  ovtest::write_file(sb.data_dir() / "config.json",
                     R"({"installed_libraries":["t\tn\nr\r", "nul\u0000", "esc\u001b", "del\u007f",)"
                     R"( "nel\u0085", "csi\u009b", "\u00a0\u00e4\u20ac"]})");
  std::string bundle = bundle_of(sb.call("get_debug_bundle", "{}", {{"OV_LOG", "off"}}));
  EXPECT_NE(bundle.find("\ninstalled libraries: [\"t\\tn\\nr\\r\", \"nul\\0\", \"esc\\u{1b}\", \"del\\u{7f}\", "
                        "\"nel\\u{85}\", \"csi\\u{9b}\", \"\xC2\xA0\xC3\xA4\xE2\x82\xAC\"]\n"),
            std::string::npos)
      << bundle;
}

TEST(FindKicad, ChoosesTheGreatestVersionDirectory) {
  struct Row {
    const char* name;
    std::vector<std::string> dirs, files, links;
    std::optional<std::string> expected;
  } rows[] = {
      {"none", {}, {}, {}, std::nullopt},
      {"plain versions", {"7.0", "9.0", "8.0"}, {}, {}, "9.0"},
      {"numeric, not text, order", {"9.0", "10.0"}, {}, {}, "10.0"},
      {"a name that is no number counts as 0", {"9.0.1", "0.5"}, {}, {}, "0.5"},
      {"needs a dot and a leading digit", {"9", "v9.0", "colors"}, {}, {}, std::nullopt},
      {"files and links are not candidates", {"6.0"}, {"9.0"}, {"10.0"}, "6.0"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ovtest::TempDir home;
    auto kicad = home / ".config/kicad";
    fs::create_directories(kicad);
    for (const auto& d : r.dirs) fs::create_directories(kicad / d);
    for (const auto& f : r.files) ovtest::write_file(kicad / f, "");
    fs::create_directories(home / "target");
    for (const auto& l : r.links) fs::create_directory_symlink(home / "target", kicad / l);
    setenv("HOME", home.path().c_str(), 1);
    auto info = ov::find_kicad();
    if (!r.expected) {
      EXPECT_FALSE(info) << info->version;
      continue;
    }
    ASSERT_TRUE(info);
    EXPECT_EQ(ov::kicad_info_to_json(*info),
              json({{"path", "/usr/bin/kicad"},
                    {"version", *r.expected},
                    {"config_dir", (kicad / *r.expected).string()},
                    {"lib_dir", (home / ("Documents/KiCad/" + *r.expected)).string()}}));
  }
  // Names that do not read as numbers still qualify; the first listed wins among them.
  ovtest::TempDir home;
  fs::create_directories(home / ".config/kicad/9.0.1");
  setenv("HOME", home.path().c_str(), 1);
  auto one = ov::find_kicad();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->version, "9.0.1");
  // No ~/.config/kicad at all.
  setenv("HOME", (home / "elsewhere").c_str(), 1);
  EXPECT_FALSE(ov::find_kicad());
}

TEST(FindKicad, VersionNumbersDoNotDependOnTheLocale) {
  // The window toolkit adopts the user's locale; under one whose decimal
  // separator is a comma, "9.0" must still read as nine.
  ovtest::TempDir locales;
  auto made = ovtest::run_process(
      {"localedef", "-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string()});
  setenv("LOCPATH", locales.path().c_str(), 1);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no comma locale: " << made.err;
  ovtest::TempDir home;
  for (const char* v : {"1.0", "2.0", "3.0", "4.0", "9.5", "5.0", "6.0", "7.0", "8.0"})
    fs::create_directories(home / ".config/kicad" / v);
  setenv("HOME", home.path().c_str(), 1);
  auto info = ov::find_kicad();
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "9.5");
}

}  // namespace
