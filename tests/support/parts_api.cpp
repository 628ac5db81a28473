#include "support/parts_api.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/harness.hpp"

extern char** environ;

namespace ovtest {
namespace fs = std::filesystem;

namespace {

std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Reads the first line the server prints (its port), waiting at most 20 s.
std::string read_line(int fd) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    char ch;
    ssize_t n = ::read(fd, &ch, 1);
    if (n == 1) {
      if (ch == '\n') return line;
      line += ch;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  return line;
}

void exec_or_throw(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : "sqlite error";
    sqlite3_free(err);
    throw std::runtime_error("fixture library: " + text + " in " + sql);
  }
}

std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += (c == '\'') ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

PartsApi::PartsApi(fs::path root) : root_(std::move(root)) {
  fs::create_directories(root_);
  log_ = root_ / ".requests.log";
  std::string script = (source_dir() / "tools" / "parts-api" / "server.py").string();
  std::vector<std::string> argv = {python(), script, "--root", root_.string(), "--log", log_.string(),
                                   "--exit-with-stdin"};
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    throw std::runtime_error(std::string("cannot start the local parts API: ") + std::strerror(rc));
  }
  stdin_fd_ = in_pipe[1];
  std::string line = read_line(out_pipe[0]);
  ::close(out_pipe[0]);
  try {
    port_ = std::stoi(line);
  } catch (...) {
    port_ = 0;
  }
  if (port_ <= 0) {
    stop();
    throw std::runtime_error("the local parts API did not report its port (got '" + line + "')");
  }
}

PartsApi::~PartsApi() { stop(); }

void PartsApi::stop() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

void PartsApi::set_rules(const ov::json& rules) const {
  fs::path tmp = root_ / ".rules.json.tmp";
  write_file(tmp, rules.dump());
  fs::rename(tmp, root_ / "rules.json");
}

void PartsApi::set_metadata(const ov::json& index) const {
  fs::path tmp = root_ / ".metadata.json.tmp";
  write_file(tmp, index.dump(2));
  fs::rename(tmp, root_ / "metadata.json");
}

std::vector<std::string> PartsApi::requests() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(log_));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

void make_library(const fs::path& file, const FixtureLibrary& spec) {
  fs::create_directories(file.parent_path());
  fs::remove(file);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + file.string());
  try {
    exec_or_throw(db,
                  "CREATE TABLE categories (id INTEGER PRIMARY KEY, category TEXT, subcategory TEXT);"
                  "CREATE TABLE manufacturers (id INTEGER PRIMARY KEY, name TEXT);"
                  "CREATE TABLE parts (lcsc INTEGER PRIMARY KEY, category_id INTEGER, manufacturer_id INTEGER,"
                  " mfr TEXT, package TEXT, joints INTEGER, description TEXT, datasheet TEXT, stock INTEGER,"
                  " unit_price REAL, basic INTEGER, preferred INTEGER, has_cad INTEGER, has_model INTEGER,"
                  " source TEXT, source_pn TEXT);"
                  "CREATE TABLE part_specs (lcsc INTEGER, key TEXT, value_text TEXT, value_num REAL,"
                  " value_min REAL, value_max REAL);"
                  "CREATE VIRTUAL TABLE parts_fts USING fts5(lcsc, mfr, description);"
                  "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
                  "INSERT INTO categories VALUES (1, 'Resistors', 'Chip Resistor - Surface Mount');"
                  "INSERT INTO manufacturers VALUES (1, 'Orvanta Test');");
    if (!spec.schema_version.empty())
      exec_or_throw(db, "INSERT INTO meta VALUES ('schema_version', " + sql_text(spec.schema_version) + ");");
    exec_or_throw(db, "INSERT INTO meta VALUES ('version', " + sql_text(spec.version) + ");"
                      "INSERT INTO meta VALUES ('updated_at', " + sql_text(spec.updated_at) + ");");
    exec_or_throw(db, "BEGIN");
    for (int i = 0; i < spec.parts; ++i) {
      long long lcsc = spec.first_lcsc + i;
      std::string mfr = "RC0603-" + std::to_string(10 + i) + "K";
      std::string desc = std::to_string(10 + i) + "k resistor 0603 " + spec.tag;
      exec_or_throw(db, "INSERT INTO parts VALUES (" + std::to_string(lcsc) + ", 1, 1, " + sql_text(mfr) +
                            ", '0603', 2, " + sql_text(desc) + ", '', " + std::to_string(100 + i) +
                            ", 0.001, 1, 0, 1, 0, 'jlc', 'C" + std::to_string(lcsc) + "');"
                            "INSERT INTO parts_fts VALUES ('" + std::to_string(lcsc) + "', " + sql_text(mfr) + ", " +
                            sql_text(desc) + ");"
                            "INSERT INTO part_specs VALUES (" + std::to_string(lcsc) + ", 'Resistance', '" +
                            std::to_string(10 + i) + "kΩ', " + std::to_string((10 + i) * 1000) + ", " +
                            std::to_string((10 + i) * 1000) + ", " + std::to_string((10 + i) * 1000) + ");");
    }
    exec_or_throw(db, "COMMIT");
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

ov::json index_entry(const std::string& key, const fs::path& file) {
  auto size = fs::exists(file) ? fs::file_size(file) : 0;
  ov::json e = ov::json::object();
  e["key"] = key;
  e["version"] = "1.0";
  e["filename"] = key + ".sqlite3";
  e["description"] = "test library " + key;
  e["size_bytes"] = static_cast<std::uint64_t>(size);
  e["size_mb"] = static_cast<double>(size) / 1048576.0;
  e["updated_at"] = "2024-05-01";
  e["schema_version"] = "0003";
  e["download_url"] = "/files/" + file.filename().string();
  e["parts_total"] = 3;
  e["parts_with_cad"] = 3;
  return e;
}

}  // namespace ovtest
