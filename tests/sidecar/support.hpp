#pragma once
// Helpers of the import tool's tests: a scratch directory, whole-file reads
// and writes, and running the built tool as a child process.
#include <filesystem>
#include <string>
#include <vector>

namespace ovimport_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& data);

struct ToolRun {
  int exit_code = -1;  // -1 when the tool ended by a signal
  std::string out;
  std::string err;
};

// Runs the built orvanta-import with these arguments, stdin from /dev/null.
ToolRun run_tool(const std::vector<std::string>& args);
// The same under another user and group, with no supplementary groups
// (through setpriv; needs root).
ToolRun run_tool_as(unsigned uid, unsigned gid, const std::vector<std::string>& args);

// Starts the tool and returns its pid; collect it with wait_tool.
int start_tool(const std::vector<std::string>& args);
int wait_tool(int pid);

// A small symbol library text holding the given symbols.
std::string symbol(const std::string& name, const std::string& body = "(property \"Reference\" \"U\")");
std::string library(const std::vector<std::string>& symbols, const std::string& version = "20241209");

// A small footprint text.
std::string footprint(const std::string& name);

}  // namespace ovimport_test
