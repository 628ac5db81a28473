/*
 * Finds the external import program, builds its argument list from a request, runs it once under a
 * time limit and sorts the way that run ended into an outcome. The search begins beside the
 * running executable and, in builds with OV_DEV_IMPORT_SCRIPT, goes on to a Python script and an
 * interpreter that passed a probe. Both ways give an ImportTool, so building the command and
 * running it do not depend on which was found. No state is kept between calls.
 */
#include "commands/import_tool.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "lib/spawn.hpp"
#include "lib/utf8.hpp"
#include "logging/log.hpp"

namespace ov {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Follows symbolic links; any kind of file counts.
bool path_exists(const fs::path& p) {
  struct stat st{};
  // A link whose target is gone counts as missing, because stat looks at the target.
  return ::stat(p.c_str(), &st) == 0;
}

#ifdef OV_DEV_IMPORT_SCRIPT
// A development checkout keeps the script in the source tree: beside a build
// three levels below the checkout, or found from the source directory this
// program was built from.
Result<ImportTool> locate_dev_script() {
  std::vector<fs::path> scripts;
  auto exe_dir = import_exe_dir();
  if (!exe_dir) return Error{exe_dir.error()};
  scripts.push_back(exe_dir.value() / "../../../sidecar/orvanta_import.py");
  const fs::path source_dir = OV_DEV_SOURCE_DIR;
  scripts.push_back(source_dir / "../../legacy/sidecar/orvanta_import.py");
  scripts.push_back(source_dir / "../sidecar/orvanta_import.py");
  // Points into scripts, so that vector must not grow or change once this is set.
  const fs::path* script = nullptr;
  for (const auto& s : scripts) {
    if (path_exists(s)) {
      script = &s;
      break;
    }
  }
  if (!script) return Error{"Import tool not found (orvanta_import.py missing)"};

  std::vector<std::string> interpreters;
  // The virtual environment beside the chosen script is tried before the interpreters on PATH, so
  // packages installed for the script are found first.
  fs::path venv = script->parent_path() / ".venv/bin/python3";
  if (path_exists(venv)) interpreters.push_back(display_path(venv));
  interpreters.push_back("python3");
  interpreters.push_back("python");
  for (const auto& python : interpreters) {
    // A probe that hangs is passed over like one that fails.
    auto probe = run_captured({python, "-c", "import sys; assert sys.version_info[0] >= 3"}, std::chrono::seconds(15),
                              4096);
    // The assert makes Python 2 exit with a nonzero code, so a plain "python" is accepted only
    // when it is version 3.
    if (probe.end == CapturedRun::End::Exited && probe.code == 0) return ImportTool{python, {display_path(*script)}};
  }
  return Error{"Python 3 not found \xE2\x80\x94 install python3 to enable KiCad import"};
}
#endif

}  // namespace

Result<fs::path> import_exe_dir() {
#ifdef OV_TEST_BUILD
  if (const char* dir = std::getenv("OV_TEST_EXE_DIR"); dir && *dir) return fs::path(dir);
#endif
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the string below is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Error{os_error_text(errno)};
  std::string exe(buf, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux adds this suffix to the link text once the running executable's file has been unlinked,
  // for example when it was replaced on disk. "/opt/x/app (deleted)" becomes "/opt/x/app", whose
  // parent is "/opt/x".
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  fs::path dir = fs::path(exe).parent_path();
  if (dir.empty()) return Error{"No parent dir"};
  return dir;
}

Result<ImportTool> locate_import_tool() {
  auto dir = import_exe_dir();
  if (!dir) return Error{dir.error()};
  fs::path installed = dir.value() / kImportToolName;
  // The installed tool needs no leading arguments, so args stays empty; the script route puts the
  // script's path there.
  if (path_exists(installed)) return ImportTool{display_path(installed), {}};
#ifdef OV_DEV_IMPORT_SCRIPT
  return locate_dev_script();
#else
  return Error{"Import tool not found (orvanta_import.py missing)"};
#endif
}

std::vector<std::string> import_command_line(const ImportTool& tool, const ImportToolRequest& req) {
  std::vector<std::string> argv{tool.program};
  // These come before "--from-files" because an interpreter takes the script path as its first
  // argument: python3, script, --from-files, and so on.
  argv.insert(argv.end(), tool.args.begin(), tool.args.end());
  argv.push_back("--from-files");
  auto pair = [&argv](const char* option, const std::string& value) {
    argv.push_back(option);
    argv.push_back(value);
  };
  pair("--symbol-file", req.symbol_file);
  pair("--symbol-name", req.symbol_name);
  pair("--footprint-file", req.footprint_file);
  pair("--footprint-name", req.footprint_name);
  // An absent optional drops the option name together with its value, while one that holds an
  // empty text is still passed as an empty argument.
  if (req.model_file) pair("--model-file", *req.model_file);
  pair("--output-dir", req.output_dir);
  pair("--lib-name", req.lib_name);
  pair("--scope", req.scope);
  if (req.project_dir) pair("--project-dir", *req.project_dir);
  if (req.kicad_config_dir) pair("--kicad-config-dir", *req.kicad_config_dir);
  return argv;
}

std::chrono::milliseconds import_timeout() {
#ifdef OV_TEST_BUILD
  if (const char* v = std::getenv("OV_IMPORT_TIMEOUT_SECS"); v && *v) {
    std::string_view text(v);
    int secs = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), secs);
    // The whole text must be a positive number that fits an int: "5" gives five seconds, while
    // "5s", "0" and "-1" fall through to the default.
    if (ec == std::errc() && ptr == text.data() + text.size() && secs > 0) return std::chrono::seconds(secs);
  }
#endif
  return std::chrono::seconds(kImportTimeoutSecs);
}

ImportToolOutcome run_import_tool(const ImportTool& tool, const ImportToolRequest& req) {
  logging::info(logging::kCommands, "running import sidecar",
                {{"output_dir", req.output_dir}, {"program", tool.program}});
  const auto start = Clock::now();
  CapturedRun run = run_captured(import_command_line(tool, req), import_timeout());
  ImportToolOutcome outcome;
  switch (run.end) {
    case CapturedRun::End::TimedOut:
      logging::error(logging::kCommands, "sidecar timed out after 120s");
      outcome.kind = ImportToolOutcome::Kind::TimedOut;
      // Returns without copying any output, so out and err stay empty for a run that timed out.
      return outcome;
    case CapturedRun::End::Failed:
      logging::error(logging::kCommands, "failed to spawn sidecar", {{"error", run.error}});
      outcome.kind = ImportToolOutcome::Kind::Failed;
      outcome.error = run.error;
      return outcome;
    case CapturedRun::End::Exited:
    case CapturedRun::End::Signaled:
      break;
  }
  outcome.kind = ImportToolOutcome::Kind::Finished;
  // A run ended by a signal is Finished too but leaves exit_code empty, which makes success()
  // false and logs the status as null.
  if (run.end == CapturedRun::End::Exited) outcome.exit_code = run.code;
  outcome.out = std::move(run.out);
  outcome.err = std::move(run.err);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  logging::debug(logging::kCommands, "sidecar finished",
                 {{"status", outcome.exit_code ? json(*outcome.exit_code) : json(nullptr)},
                  {"elapsed_ms", static_cast<std::int64_t>(elapsed)}});
  return outcome;
}

}  // namespace ov
