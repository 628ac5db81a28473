// SPDX-License-Identifier: GPL-3.0-or-later
// The programs a test starts reach nothing of the desktop session of whoever
// runs the tests: neither its session bus (by address or by the runtime
// directory that holds its socket), nor its displays or keyring, unless the
// test itself names them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.hpp"

namespace sandbox_env_test {

namespace fs = std::filesystem;

// A socket standing where a session bus listens: counts who connects and
// hangs up on them at once (so that a client gives up instead of waiting).
class FakeBus {
 public:
  explicit FakeBus(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen at " + path.string());
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) ++connections_, ::close(c);
      }
    });
  }
  ~FakeBus() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Sets variables of this process for one scope, and puts back what was there.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

const char* const kSession[] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY",
                                "GNOME_KEYRING_CONTROL"};

// The names among kSession in an `env` listing.
std::vector<std::string> session_names_in(const std::string& listing) {
  std::vector<std::string> found;
  for (const char* name : kSession) {
    const std::string key = std::string(name) + "=";
    if (listing.starts_with(key) || listing.find("\n" + key) != std::string::npos) found.push_back(name);
  }
  return found;
}

// The account commands, which look in the keychain, find no bus of the
// caller's: through its address, or through the socket in its runtime
// directory (where a bus is looked for without an address).
TEST(SandboxEnv, TheCallersSessionBusIsNotReached) {
  ovtest::TempDir t;
  fs::create_directories(t / "run");
  FakeBus by_address(t / "bus"), in_runtime_dir(t / "run" / "bus");
  struct Row {
    const char* name;
    std::map<std::string, std::optional<std::string>> caller;
  } rows[] = {
      {"a bus address", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (t / "bus").string()},
                         {"XDG_RUNTIME_DIR", std::nullopt}}},
      {"a runtime directory with a bus", {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                          {"XDG_RUNTIME_DIR", (t / "run").string()}}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    r.caller["OV_KEYRING_SESSION"] = std::nullopt;
    r.caller["DISPLAY"] = std::nullopt;  // no bus started from a display either
    r.caller["WAYLAND_DISPLAY"] = std::nullopt;
    ScopedEnv caller(r.caller);
    ovtest::Sandbox sb;
    for (const char* command : {"auth_session", "auth_sign_out"}) sb.call(command, "{}");
    EXPECT_EQ(by_address.connections(), 0);
    EXPECT_EQ(in_runtime_dir.connections(), 0);
  }
}

// None of the session's variables reaches a child, whichever way it is
// started, but the ones a test names do.
TEST(SandboxEnv, TheSessionsVariablesReachAChildOnlyWhereATestNamesThem) {
  ovtest::TempDir t;
  ScopedEnv caller({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (t / "bus").string()},
                    {"XDG_RUNTIME_DIR", (t / "run").string()},
                    {"DISPLAY", ":97"},
                    {"WAYLAND_DISPLAY", "wayland-97"},
                    {"GNOME_KEYRING_CONTROL", (t / "keyring").string()},
                    {"OV_KEYRING_SESSION", std::nullopt}});
  ovtest::Sandbox sb;
  const std::vector<std::string> none;

  EXPECT_EQ(session_names_in(ovtest::run_process({"env"}).out), none) << "run_process";
  EXPECT_EQ(session_names_in(ovtest::run_process({"env"}, sb.env()).out), none) << "run_process, a sandbox";
  {
    ovtest::LineProcess p({"sh", "-c", "env >&2"}, sb.env(), t / "listing");
    EXPECT_EQ(p.finish(), 0);
  }
  EXPECT_EQ(session_names_in(ovtest::read_file(t / "listing")), none) << "LineProcess";

  auto env = sb.env();
  env["DISPLAY"] = ":5";
  env["XDG_RUNTIME_DIR"] = (t / "own").string();
  auto named = ovtest::run_process({"env"}, env).out;
  EXPECT_EQ(session_names_in(named), (std::vector<std::string>{"XDG_RUNTIME_DIR", "DISPLAY"}));
  EXPECT_NE(("\n" + named).find("\nDISPLAY=:5\n"), std::string::npos) << named;
}

// A program started in a sandbox keeps its temporary files in the sandbox:
// the import folder an ended run left in the caller's temporary directory is
// not cleared away by the start-up of the sandbox's, and the crash record of
// an app that cannot start (no display) goes to the sandbox's.
TEST(SandboxEnv, TheCallersTemporaryDirectoryIsLeftAlone) {
  ovtest::TempDir t;
  const fs::path machine = t / "machine-tmp", left = machine / "orvanta-import-Ab12Cd";
  fs::create_directories(left);
  ovtest::write_file(left / "model.step", "ISO");
  fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ovtest::Sandbox sb;  // made in the test's temporary directory, not the caller's
  ScopedEnv caller({{"TMPDIR", machine.string()}});
  auto r = sb.call("get_app_config", "{}");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto env = sb.env();
  env["DISPLAY"] = std::nullopt;
  env["WAYLAND_DISPLAY"] = std::nullopt;
  auto app = ovtest::run_process({OV_APP_PATH}, env, "", 60);
  EXPECT_NE(app.status, 0);
  EXPECT_NE(ovtest::read_file(sb.tmp() / "panic.log").find("cannot open the display"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(machine)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"orvanta-import-Ab12Cd"});
  EXPECT_EQ(ovtest::read_file(left / "model.step"), "ISO");
}

}  // namespace sandbox_env_test
