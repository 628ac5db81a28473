#pragma once
// Helpers for tests that drive the real programs (ovctl, the app) in a
// scratch environment of their own.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ovtest {

struct ProcResult {
  int status = -1;    // exit status, or 128 + signal
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs argv with the given environment changes (a nullopt value unsets the
// variable), standard input fed from `input`, and waits for it. Here, in
// spawn_piped and in LineProcess, the child gets this process's environment
// without the variables that lead to the caller's desktop session (its bus,
// runtime directory, displays and keyring) unless the changes name them.
ProcResult run_process(const std::vector<std::string>& argv,
                       const std::map<std::string, std::optional<std::string>>& env = {},
                       const std::string& input = "", int timeout_s = 120);

// A started program with pipes to its standard input and from its standard
// output; the caller closes them and waits for it.
struct PipedChild {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

// Starts argv (found through PATH) with the environment changes; its standard
// error goes to `stderr_file`, or stays this process's when that is empty.
// When it cannot be started: an exception with `what` and the system's reason.
PipedChild spawn_piped(const std::vector<std::string>& argv,
                       const std::map<std::string, std::optional<std::string>>& env = {},
                       const std::filesystem::path& stderr_file = {}, const std::string& what = "spawn failed");

// A program that stays up and answers lines: each line written to its
// standard input is answered by one line on its standard output. Its standard
// error goes to a file. Going away ends its input and waits for it (killed
// when it does not end within the time).
class LineProcess {
 public:
  LineProcess(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
              const std::filesystem::path& stderr_file);
  ~LineProcess();
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;
  // Sends the line and waits for the answer line; nullopt when none comes.
  std::optional<std::string> ask(const std::string& line, int timeout_s = 60);
  // Ends its input and waits for it: the exit status (128 + signal), -1 when
  // it is still running after the time.
  int finish(int timeout_s = 30);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int status_ = -1;
  std::string buffered_;
};

// A fresh temporary directory, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A scratch user: HOME, the XDG data, configuration and cache directories and
// TMPDIR under one temporary directory.
class Sandbox {
 public:
  Sandbox();
  std::filesystem::path data_dir() const { return dir_.path() / "data" / "orvanta-parts"; }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path tmp() const { return dir_.path() / "tmp"; }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::map<std::string, std::optional<std::string>> env() const;
  // ovctl call NAME ARGS in this sandbox.
  ProcResult call(const std::string& name, const std::string& args,
                  std::map<std::string, std::optional<std::string>> extra_env = {}) const;
  ProcResult batch(const std::string& lines,
                   std::map<std::string, std::optional<std::string>> extra_env = {}) const;

 private:
  TempDir dir_;
};

// Makes at `p` a node that reads without end, as /dev/zero does, for tests of
// what the programs do with such a thing: as root a character device of
// /dev/zero's numbers, made here, so that no test links to the machine's own;
// without root (or where the file system opens no devices) a FIFO. True when
// it is the device.
bool make_endless_node(const std::filesystem::path& p);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

// One gzip member of `data`, and `in` in standard Base64 with padding.
std::string gzip(const std::string& data);
std::string base64(const std::string& in);

inline std::string ovctl_path() { return OV_OVCTL_PATH; }
inline std::filesystem::path source_dir() { return OV_SOURCE_DIR; }
// The Python that runs the stand-in servers.
inline std::string python3() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

}  // namespace ovtest
