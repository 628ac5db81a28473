// The crash path: each kind of failure leaves one record in "panic.log" and
// the report on standard output, and the process ends by SIGABRT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "lib/threads.hpp"
#include "logging/panic.hpp"
#include "support/harness.hpp"
#include "support/log_probe.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kStatusAbort = "134";

// Under AddressSanitizer/UBSan the sanitizer runtime owns the fault signals and
// reports a bad store itself, so the rows that fault on purpose run only in
// plain builds.
#ifdef OV_SANITIZE
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

bool faults_on_purpose(const std::string& mode) { return mode == "segv" || mode == "stack-overflow"; }

// "[secs] PANIC at LOCATION: PAYLOAD\nVersion: 0.3.0 | OS: linux x86_64\nBacktrace:\n FRAMES\n\n"
std::regex record_regex(const std::string& location_re, const std::string& payload_re) {
  return std::regex("^\\[[0-9]+\\] PANIC at " + location_re + ": " + payload_re +
                    "\nVersion: 0\\.3\\.0 \\| OS: linux x86_64\nBacktrace:\n( *[0-9]+# [^\n]+\n)+\n$");
}

struct ProbeRun {
  ovtest::ProcResult result;
  std::string record;
};

ProbeRun run_probe(const ovtest::Sandbox& sb, const std::string& mode, const fs::path& panic_log,
                   std::map<std::string, std::optional<std::string>> extra = {}) {
  auto env = sb.env();
  for (auto& [k, v] : extra) env[k] = v;
  // Through a shell, so the status is the one a user sees.
  auto r = ovtest::run_process({"bash", "-c", "\"$0\" \"$1\"; echo \"status=$?\" >&2", ovtest::log_probe_path(), mode}, env);
  return {r, ovtest::read_file(panic_log)};
}

TEST(Panic, EachKindLeavesARecordAndAborts) {
  struct Row {
    const char* mode;
    std::string location;  // regex
    std::string payload;   // regex
  } rows[] = {
      {"fatal", ".*tests/tools/log_probe\\.cpp:[0-9]+:[0-9]+", "probe fatal error"},
      {"worker-throw", "[^ \n]+:[0-9]+:0", "worker task exploded"},
      {"worker-throw-int", "[^ \n]+:[0-9]+:0", "<non-string panic payload>"},
      {"guard", ".*tests/tools/log_probe\\.cpp:[0-9]+:[0-9]+", "callback failed"},
      {"segv", ".*tests/tools/log_probe\\.cpp:[0-9]+:0", "fatal signal SIGSEGV: invalid memory reference at address 0x0"},
      {"stack-overflow", ".*tests/tools/log_probe\\.cpp:[0-9]+:0",
       "fatal signal SIGSEGV: invalid memory reference at address 0x[0-9a-f]+"},
      {"abort", "[^ \n]+:[0-9]+:0", "fatal signal SIGABRT: the process aborted"},
      {"glib-error", "<unknown>:0:0", "gtk gave up"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mode);
    if (kSanitized && faults_on_purpose(r.mode)) continue;
    ovtest::Sandbox sb;
    auto panic_log = ovtest::sandbox_log_dir(sb) / "panic.log";
    auto run = run_probe(sb, r.mode, panic_log);
    EXPECT_NE(run.result.err.find("status=" + kStatusAbort), std::string::npos) << run.result.err;
    EXPECT_TRUE(std::regex_match(run.record, record_regex(r.location, r.payload))) << run.record;
    // The report is also an error event on standard output and in the log file.
    EXPECT_NE(run.result.out.find("ERROR orvanta_parts_lib::logging: PANIC at "), std::string::npos) << run.result.out;
    std::string log = ovtest::read_file(ovtest::sandbox_log_dir(sb) / "orvanta-parts.log");
    EXPECT_NE(log.find("ERROR orvanta_parts_lib::logging: PANIC at "), std::string::npos) << log;
    struct stat st{};
    ASSERT_EQ(::stat(panic_log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// A fault in a task on any pool of the runtime: the handler needs a stack of
// its own on that thread, above all when the fault is the thread's stack overflowing.
TEST(Panic, AFaultOnAPoolThreadLeavesARecordAndAborts) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer runtime reports these faults itself";
  const std::string null_write = "fatal signal SIGSEGV: invalid memory reference at address 0x0";
  const std::string overflow = "fatal signal SIGSEGV: invalid memory reference at address 0x[0-9a-f]+";
  struct Row {
    const char* mode;
    const std::string& payload;  // regex
  } rows[] = {
      {"worker-segv", null_write},
      {"worker-stack-overflow", overflow},
      {"blocking-segv", null_write},
      {"blocking-stack-overflow", overflow},
      {"database-segv", null_write},
      {"database-stack-overflow", overflow},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mode);
    ovtest::Sandbox sb;
    auto panic_log = ovtest::sandbox_log_dir(sb) / "panic.log";
    auto run = run_probe(sb, r.mode, panic_log);
    EXPECT_NE(run.result.err.find("status=" + kStatusAbort), std::string::npos) << run.result.err;
    EXPECT_TRUE(std::regex_match(run.record, record_regex(".*tests/tools/log_probe\\.cpp:[0-9]+:0", r.payload)))
        << run.record;
    std::string log = ovtest::read_file(ovtest::sandbox_log_dir(sb) / "orvanta-parts.log");
    EXPECT_NE(log.find("ERROR orvanta_parts_lib::logging: PANIC at "), std::string::npos) << log;
  }
}

// A thread keeps the alternate signal stack it has (the one start_thread gave
// it; under the sanitizers, the sanitizer runtime's): a second guard neither
// replaces it nor takes it away when it ends.
TEST(Panic, ANestedSignalStackGuardKeepsTheThreadsStack) {
  stack_t before{}, inside{}, after{};
  ov::start_thread([&] {
    ::sigaltstack(nullptr, &before);
    {
      ov::SignalStackGuard nested;
      ::sigaltstack(nullptr, &inside);
    }
    ::sigaltstack(nullptr, &after);
  }).join();
  EXPECT_FALSE(before.ss_flags & SS_DISABLE);
  EXPECT_EQ(inside.ss_sp, before.ss_sp);
  EXPECT_EQ(after.ss_sp, before.ss_sp);
  EXPECT_FALSE(after.ss_flags & SS_DISABLE);
}

TEST(Panic, RecordsAreAppendedAndTheBacktraceNamesTheThrowingCode) {
  ovtest::Sandbox sb;
  auto panic_log = ovtest::sandbox_log_dir(sb) / "panic.log";
  run_probe(sb, "fatal", panic_log);
  auto run = run_probe(sb, kSanitized ? "abort" : "segv", panic_log);
  EXPECT_EQ(std::count(run.record.begin(), run.record.end(), '['), 2) << run.record;
  EXPECT_NE(run.record.find("probe fatal error"), std::string::npos);
  EXPECT_NE(run.record.find(kSanitized ? "SIGABRT" : "SIGSEGV"), std::string::npos);
  // file:line frames from the debug information.
  EXPECT_TRUE(std::regex_search(run.record, std::regex("# main at .*log_probe\\.cpp:[0-9]+\n"))) << run.record;
}

TEST(Panic, BeforeTheSetupStepTheRecordGoesToTmpdir) {
  ovtest::Sandbox sb;
  ovtest::TempDir tmp;
  auto run = run_probe(sb, "early-fatal", tmp / "panic.log", {{"TMPDIR", tmp.path().string()}});
  EXPECT_NE(run.result.err.find("status=" + kStatusAbort), std::string::npos) << run.result.err;
  EXPECT_TRUE(std::regex_match(run.record, record_regex(".*log_probe\\.cpp:[0-9]+:[0-9]+", "failed before the setup step")))
      << run.record;
  EXPECT_FALSE(fs::exists(ovtest::sandbox_log_dir(sb) / "panic.log"));
}

TEST(Panic, CreatesAMissingRecordDirectoryWithItsParents) {
  ovtest::Sandbox sb;
  ovtest::TempDir tmp;
  auto dir = tmp / "not" / "there" / "yet";
  auto run = run_probe(sb, "early-fatal", dir / "panic.log", {{"TMPDIR", dir.string()}});
  EXPECT_NE(run.result.err.find("status=" + kStatusAbort), std::string::npos) << run.result.err;
  EXPECT_NE(run.record.find("failed before the setup step"), std::string::npos) << run.record;
}

// The temporary directory is shared: a "panic.log" there that is not a
// regular file of ours gets nothing, and the crash still ends at once with its
// report (a FIFO once held the open until `timeout` ended the process: 124).
TEST(Panic, InTheTemporaryDirectoryOnlyARegularFileOfOursGetsTheRecord) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::function<void(const fs::path&)> check;
  } rows[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); },
       [](const fs::path& p) { EXPECT_TRUE(fs::is_fifo(p)); }},
      {"another user's file open to all",
       [](const fs::path& p) {
         ovtest::write_file(p, "theirs\n");
         ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       [](const fs::path& p) { EXPECT_EQ(ovtest::read_file(p), "theirs\n"); }},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); },
       [](const fs::path& p) { EXPECT_TRUE(fs::is_empty(p)); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (std::string(r.name).starts_with("another") && ::geteuid() != 0) continue;  // chown needs root
    ovtest::Sandbox sb;
    ovtest::TempDir tmp;
    r.make(tmp / "panic.log");
    auto env = sb.env();
    env["TMPDIR"] = tmp.path().string();
    auto res = ovtest::run_process({"bash", "-c", "timeout 20 \"$0\" early-fatal; echo \"status=$?\" >&2",
                                    ovtest::log_probe_path()},
                                   env, "", 60);
    EXPECT_NE(res.err.find("status=" + kStatusAbort), std::string::npos) << res.err;
    EXPECT_NE(res.err.find("failed before the setup step"), std::string::npos) << res.err;
    r.check(tmp / "panic.log");
  }
}

TEST(Panic, NeverWritesThroughASymbolicLink) {
  ovtest::Sandbox sb;
  ovtest::TempDir tmp;
  ovtest::write_file(tmp / "victim", "precious\n");
  fs::create_symlink(tmp / "victim", tmp / "panic.log");
  auto run = run_probe(sb, "early-fatal", tmp / "victim", {{"TMPDIR", tmp.path().string()}});
  EXPECT_NE(run.result.err.find("status=" + kStatusAbort), std::string::npos) << run.result.err;
  EXPECT_EQ(run.record, "precious\n");
  EXPECT_TRUE(fs::is_symlink(tmp / "panic.log"));
}

}  // namespace
