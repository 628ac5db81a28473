#pragma once
// The local parts API (tools/parts-api/server.py) for tests: started on an
// ephemeral port of 127.0.0.1 when the object is made, stopped when it goes.
// Also makes small parts-library files for it to serve.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "state/core.hpp"
#include "support/harness.hpp"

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

  // Misbehaviour per request path (see server.py); replaces all rules. For
  // hostile answers, for example:
  //   {"/files/k.sqlite3": {"table_less": true}}   a WAL-mode SQLite file without tables
  //   {"/metadata.json": {"nest_depth": 100000}}   the index plus an unknown key "deep"
  //                                                 of 100,000 nested arrays
  //                                                 ("nest_kind": "object" for objects)
  //   {"/metadata.json": {"wide_keys": 100000}}    the index plus 100,000 unknown keys
  //                                                 ("extra_in": "entry" puts them, or
  //                                                 "deep", in the first entry instead)
  //   {"/metadata.json": {"pad_to": 17000000}}     the index padded with blanks to this size
  //   {"/metadata.json": {"endless": true}}        the index, then blanks without end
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

// A seeded parts library written by the catalog generator (the same spec
// always gives the same file). An empty variant is the current schema.
struct FixtureLibrary {
  long long parts = 50;
  unsigned long long seed = 1;
  std::string variant{};
};
void make_library(const std::filesystem::path& file, const FixtureLibrary& spec = {});

// One index entry for a file served at /files/NAME, with the fields the
// reader requires plus parts_with_cad (so it is listed).
ov::json index_entry(const std::string& key, const std::filesystem::path& file);

// An application core in this test process: a scratch HOME and data
// directory and OV_API_BASE (plus any other variables given) set for its
// lifetime, and a handle that records the events it sends.
class LocalApp {
 public:
  explicit LocalApp(const std::string& api_base, std::map<std::string, std::string> env = {});
  ~LocalApp();
  LocalApp(const LocalApp&) = delete;
  LocalApp& operator=(const LocalApp&) = delete;

  struct Answer {
    bool ok = false;
    ov::json value;  // the result, or the error text as a JSON string
    std::string error() const { return ok || !value.is_string() ? std::string() : value.get<std::string>(); }
  };
  // Sends a command through the dispatcher and waits (at most 120 s) for its answer.
  Answer call(const std::string& name, const ov::json& args = ov::json::object());
  // Starts a command and returns at once; wait() gives its answer.
  struct Pending;
  std::shared_ptr<Pending> start(const std::string& name, const ov::json& args);
  static Answer wait(const std::shared_ptr<Pending>& pending);
  // Whether its answer has come; does not wait.
  static bool answered(const std::shared_ptr<Pending>& pending);

  // What the handle does with an address the app opens in the browser
  // (by default nothing, and it reports success).
  void set_open_url(std::function<std::optional<std::string>(const std::string&)> open);

  // The payloads of the events of one name sent so far.
  std::vector<ov::json> events(const std::string& name) const;
  void clear_events();
  // Waits until at least n events of this name were sent (at most 60 s).
  bool wait_for_events(const std::string& name, size_t n) const;

  std::filesystem::path data_dir() const { return dir_.path() / "data" / "orvanta-parts"; }
  std::filesystem::path config_file() const { return data_dir() / "config.json"; }
  ov::json config_json() const;  // "config.json" as written, or null

  ov::Core core;

 private:
  class Handle;
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_env_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace ovtest
