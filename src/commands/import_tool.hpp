#pragma once
// The external import tool that writes a part into a KiCad library: where it
// is found, the command line it gets, and one run of it under a time limit.
//
// The tool is "orvanta-import" beside the program's own executable. Builds
// made with OV_DEV_IMPORT_SCRIPT also fall back to the development script
// "orvanta_import.py" run through a Python 3 interpreter; a release build
// never runs a script from the source tree.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace ov {

struct ImportTool {
  std::string program;            // a full path, or a command name looked up on PATH
  std::vector<std::string> args;  // placed before the fixed arguments
};

struct ImportToolRequest {
  std::string symbol_file;
  std::string symbol_name;
  std::string footprint_file;
  std::string footprint_name;
  std::optional<std::string> model_file;
  std::string output_dir;
  std::string lib_name;
  std::string scope;
  std::optional<std::string> project_dir;
  std::optional<std::string> kicad_config_dir;
};

struct ImportToolOutcome {
  enum class Kind { TimedOut, Failed, Finished };
  Kind kind = Kind::Failed;
  std::string error;              // Failed: the system error text
  std::optional<int> exit_code;   // Finished: none when the tool ended by a signal
  std::string out;                // Finished: standard output
  std::string err;                // Finished: standard error
  bool success() const { return kind == Kind::Finished && exit_code && *exit_code == 0; }
};

// The name of the installed tool.
inline constexpr const char* kImportToolName = "orvanta-import";
// What a run may take before the tool's whole process group is killed.
inline constexpr int kImportTimeoutSecs = 120;

// The directory of the program's executable (symbolic links to it resolved),
// or the error text. Test builds take OV_TEST_EXE_DIR instead when it is set,
// so tests can place stand-in tools where the locator looks.
Result<std::filesystem::path> import_exe_dir();

// Finds the tool. Tests files and, in development builds, starts short probe
// processes: call it through run_blocking, on a thread for blocking work.
Result<ImportTool> locate_import_tool();

// The whole argv of a run: program, its args, "--from-files" and the option
// pairs in their fixed order. Every value is one argument, passed verbatim.
std::vector<std::string> import_command_line(const ImportTool& tool, const ImportToolRequest& req);

// The time limit of a run: 120 s. Test builds take OV_IMPORT_TIMEOUT_SECS (a
// positive whole number of seconds) instead when it is set.
std::chrono::milliseconds import_timeout();

// Runs the tool once: no shell, its own process group, standard input from
// /dev/null, SIGPIPE at its default, both outputs read to their end. Waits
// until the tool has exited and both outputs are closed (a background process
// that holds them is waited for too), at most import_timeout(); at the limit
// the whole process group is killed and the outcome is TimedOut.
ImportToolOutcome run_import_tool(const ImportTool& tool, const ImportToolRequest& req);

}  // namespace ov
