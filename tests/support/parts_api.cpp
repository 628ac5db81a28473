/*
 * Runs the local parts API as a child process, writes small libraries for it to serve, and hosts
 * an application core inside the test process. Rules and a fixed index reach the server as files
 * in its root folder, and its request log is read back from there. A LocalApp command goes through
 * the dispatcher with a callback that fulfils a promise, which wait() then collects. Events and
 * opened addresses arrive at the handle instead, possibly on other threads, so one mutex guards
 * both its event list and its opener.
 */
#include "support/parts_api.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "commands/dispatch.hpp"
#include "gencatalog.hpp"
#include "support/harness.hpp"

extern char** environ;

namespace ovtest {
namespace fs = std::filesystem;

namespace {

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
      // End of input or a read error gives back what came so far, perhaps an empty string; only an
      // interrupted read is tried again.
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  return line;
}

}  // namespace

PartsApi::PartsApi(fs::path root) : root_(std::move(root)) {
  fs::create_directories(root_);
  log_ = root_ / ".requests.log";
  std::string script = (source_dir() / "tools" / "parts-api" / "server.py").string();
  std::vector<std::string> argv = {python3(), script, "--root", root_.string(), "--log", log_.string(),
                                   "--exit-with-stdin"};
  PipedChild child = spawn_piped(argv, {}, {}, "cannot start the local parts API");
  pid_ = child.pid;
  stdin_fd_ = child.in;
  std::string line = read_line(child.out);
  ::close(child.out);
  // stoi throws on an empty or non-numeric line; port 0 sends that case into the same check as a
  // printed zero or negative number.
  try {
    port_ = std::stoi(line);
  } catch (...) {
    port_ = 0;
  }
  if (port_ <= 0) {
    // The destructor does not run when a constructor throws, so the child has to be stopped here.
    stop();
    throw std::runtime_error("the local parts API did not report its port (got '" + line + "')");
  }
}

PartsApi::~PartsApi() { stop(); }

// Resetting both fields makes a second call harmless. The pid check matters because kill(-1) would
// signal every process this user may signal, and waitpid reaps the child so that no zombie stays.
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
  // A rename within one folder replaces the file in one step, so a reader sees the old rules or
  // the new ones, never half a file.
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
  ovgen::Options o;
  o.out = file.string();
  o.parts = spec.parts;
  o.seed = spec.seed;
  o.variant = spec.variant;
  // generate() gives a value only on failure: the error text.
  if (auto err = ovgen::generate(o)) throw std::runtime_error("fixture library: " + *err);
}

// A missing file is entered with size 0 instead of throwing. The megabytes are binary, so 3145728
// bytes give 3.0. The part counts are fixed and not read from the file; 50 matches the default
// FixtureLibrary.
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
  e["parts_total"] = 50;
  e["parts_with_cad"] = 40;
  return e;
}

class LocalApp::Handle : public ov::AppHandle {
 public:
  void emit(const std::string& event, const ov::json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(event, payload);
    cv.notify_all();
  }
  std::optional<std::string> open_url(const std::string& url) override {
    // The opener is copied under the lock but called without it, so it may itself call events() or
    // set_open_url(); the mutex is not recursive and would deadlock.
    std::function<std::optional<std::string>(const std::string&)> open;
    {
      std::lock_guard lock(mu);
      open = open_fn;
    }
    return open ? open(url) : std::nullopt;
  }

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<std::pair<std::string, ov::json>> events;
  std::function<std::optional<std::string>(const std::string&)> open_fn;
};

struct LocalApp::Pending {
  std::promise<Answer> promise;
  // Initialised from the promise, which therefore has to be declared first.
  std::future<Answer> future = promise.get_future();
};

LocalApp::LocalApp(const std::string& api_base, std::map<std::string, std::string> env)
    : handle_(std::make_unique<Handle>()) {
  fs::create_directories(dir_.path() / "home");
  // These three replace entries of the same name that the caller passed in.
  env["HOME"] = (dir_.path() / "home").string();
  env["XDG_DATA_HOME"] = (dir_.path() / "data").string();
  env["OV_API_BASE"] = api_base;
  for (auto& [k, v] : env) {
    const char* old = std::getenv(k.c_str());
    // The old value is kept before it is overwritten; nullopt records that the variable was unset,
    // so the destructor unsets it again.
    saved_env_[k] = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv(k.c_str(), v.c_str(), 1);
  }
  core.handle = handle_.get();
}

LocalApp::~LocalApp() {
  // The joins come before the environment is restored and before the members go. The core holds
  // only a raw pointer to the handle, and the handle is destroyed ahead of the core because it is
  // declared after it.
  core.runtime.config.join();
  core.runtime.tasks.join();
  core.runtime.blocking.join();
  core.runtime.database.join();
  for (auto& [k, v] : saved_env_) {
    if (v) ::setenv(k.c_str(), v->c_str(), 1);
    else ::unsetenv(k.c_str());
  }
}

std::shared_ptr<LocalApp::Pending> LocalApp::start(const std::string& name, const ov::json& args) {
  auto pending = std::make_shared<Pending>();
  // The callback holds its own reference to the promise, so an answer that comes after the caller
  // gave up still has somewhere to go.
  bool handled = ov::handle_command(core, {name, args, [pending](ov::Result<std::string> answer) {
                                             if (answer)
                                               pending->promise.set_value({true, ov::json::parse(answer.value())});
                                             else
                                               pending->promise.set_value({false, ov::json(answer.error())});
                                           }});
  // Without this an unknown command would leave wait() sitting out its full 120 s.
  if (!handled) pending->promise.set_value({false, ov::json(ov::command_not_found(name))});
  return pending;
}

// Collects an answer once: get() empties the future, so neither wait() nor answered() may be used
// on it afterwards. After a timeout the future is untouched and can be waited for again.
LocalApp::Answer LocalApp::wait(const std::shared_ptr<Pending>& pending) {
  if (pending->future.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
    return {false, ov::json("no answer within 120 s")};
  return pending->future.get();
}

bool LocalApp::answered(const std::shared_ptr<Pending>& pending) {
  return pending->future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

LocalApp::Answer LocalApp::call(const std::string& name, const ov::json& args) { return wait(start(name, args)); }

void LocalApp::set_open_url(std::function<std::optional<std::string>(const std::string&)> open) {
  std::lock_guard lock(handle_->mu);
  handle_->open_fn = std::move(open);
}

std::vector<ov::json> LocalApp::events(const std::string& name) const {
  std::lock_guard lock(handle_->mu);
  std::vector<ov::json> out;
  for (auto& [n, p] : handle_->events)
    if (n == name) out.push_back(p);
  return out;
}

void LocalApp::clear_events() {
  std::lock_guard lock(handle_->mu);
  handle_->events.clear();
}

// Counts from the start of the recorded list, so events sent before the call count too: with two
// recorded and n = 3, one more is enough. Call clear_events() first to wait for new ones only.
bool LocalApp::wait_for_events(const std::string& name, size_t n) const {
  std::unique_lock lock(handle_->mu);
  return handle_->cv.wait_for(lock, std::chrono::seconds(60), [&] {
    size_t count = 0;
    for (auto& e : handle_->events) count += e.first == name;
    return count >= n;
  });
}

ov::json LocalApp::config_json() const {
  if (!fs::exists(config_file())) return nullptr;
  return ov::json::parse(read_file(config_file()));
}

}  // namespace ovtest
