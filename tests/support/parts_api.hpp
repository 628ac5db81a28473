#pragma once
// The local parts API (tools/parts-api/server.py) for tests: started on an
// ephemeral port of 127.0.0.1 when the object is made, stopped when it goes.
// Also makes small parts-library files for it to serve.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace ovtest {

class PartsApi {
 public:
  // Serves the files in root (created when missing).
  explicit PartsApi(std::filesystem::path root);
  ~PartsApi();
  PartsApi(const PartsApi&) = delete;
  PartsApi& operator=(const PartsApi&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT": the value for OV_API_BASE.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& root() const { return root_; }

  // Misbehaviour per request path (see server.py); replaces all rules.
  void set_rules(const ov::json& rules) const;
  // A fixed index instead of the one built from the library files.
  void set_metadata(const ov::json& index) const;
  // "GET /path" for every request served so far, in order.
  std::vector<std::string> requests() const;

 private:
  void stop();
  std::filesystem::path root_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// A small library file of schema "0003" (or another schema version; empty
// text: no meta row at all). Its parts are resistors "10k" ... numbered from
// first_lcsc, with descriptions holding `tag`.
struct FixtureLibrary {
  int parts = 3;
  long long first_lcsc = 1000;
  std::string tag = "fixture";
  std::string schema_version = "0003";
  std::string version = "1.0";
  std::string updated_at = "2024-05-01";
};
void make_library(const std::filesystem::path& file, const FixtureLibrary& spec = {});

// One index entry for a file served at /files/NAME, with the fields the
// reader requires plus parts_with_cad (so it is listed).
ov::json index_entry(const std::string& key, const std::filesystem::path& file);

}  // namespace ovtest
