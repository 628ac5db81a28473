#pragma once
// Helpers for tests that drive the real programs (ovctl, the app) in a
// scratch environment of their own.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ovtest {

struct ProcResult {
  int status = -1;    // exit status, or 128 + signal
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs argv with the given environment changes (a nullopt value unsets the
// variable), standard input fed from `input`, and waits for it.
ProcResult run_process(const std::vector<std::string>& argv,
                       const std::map<std::string, std::optional<std::string>>& env = {},
                       const std::string& input = "", int timeout_s = 120);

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

// A scratch user: HOME and XDG_DATA_HOME under one temporary directory.
class Sandbox {
 public:
  Sandbox();
  std::filesystem::path data_dir() const { return dir_.path() / "data" / "orvanta-parts"; }
  std::filesystem::path home() const { return dir_.path() / "home"; }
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
