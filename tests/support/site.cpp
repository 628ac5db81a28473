/*
 * Runs a local web site as a child process and stands in for the desktop's browser. FakeBrowser
 * writes an xdg-open script into its own folder; with path_env() as PATH, a program that opens an
 * address runs that script, which loads the page with Chromium or curl and saves the outcome to a
 * file. wait_page() polls for that file, while Site::state() asks the server over HTTP.
 */
#include "support/site.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "download/http.hpp"
#include "support/harness.hpp"

extern char** environ;

namespace ovtest {
namespace fs = std::filesystem;

namespace {

std::string read_port_line(int fd) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    char ch;
    ssize_t n = ::read(fd, &ch, 1);
    if (n == 1) {
      if (ch == '\n') return line;
      line += ch;
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return line;
}

}  // namespace

Site::Site(std::vector<std::string> accept) {
  std::string script = (source_dir() / "tools" / "site" / "server.py").string();
  std::vector<std::string> argv = {python3(), script, "--rules", (dir_.path() / "rules.json").string(),
                                   "--exit-with-stdin"};
  // Each accepted value gets its own --accept flag.
  for (auto& t : accept) {
    argv.push_back("--accept");
    argv.push_back(t);
  }
  PipedChild child = spawn_piped(argv, {}, {}, "cannot start the local web site");
  pid_ = child.pid;
  stdin_fd_ = child.in;
  std::string line = read_port_line(child.out);
  ::close(child.out);
  // atoi gives 0 for text that does not start with a number, so an empty line also fails the check
  // below.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    stop();
    throw std::runtime_error("the local web site did not report its port (got '" + line + "')");
  }
}

Site::~Site() { stop(); }

void Site::stop() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

void Site::set_rules(const ov::json& rules) const {
  fs::path tmp = dir_.path() / ".rules.json.tmp";
  write_file(tmp, rules.dump());
  // Renamed into place so that a reader never meets a half-written file.
  fs::rename(tmp, dir_.path() / "rules.json");
}

ov::json Site::state() const {
  auto r = ov::http::get(base() + "/__stand-in/state");
  if (!r) throw std::runtime_error("site state: " + r.error());
  return ov::json::parse(r.value().body);
}

FakeBrowser::FakeBrowser(const std::string& kind) {
  std::string page = this->page().string();
  // The exec line detaches the script from its caller's streams; the command substitutions below
  // still capture output through their own pipe.
  std::string script = "#!/bin/bash\n# Stand-in browser for the sign-in tests.\nexec </dev/null >/dev/null 2>&1\n";
  if (kind == "chromium") {
    std::string profile = (dir_.path() / "profile").string();
    script += "out=$(timeout 60 /usr/bin/chromium --headless --no-sandbox --disable-gpu "
              "--disable-background-networking --disable-component-update --disable-sync --no-first-run "
              "--disable-crash-reporter --disable-breakpad "
              "--user-data-dir='" + profile + "' --dump-dom \"$1\")\n"
              "printf 'chromium\\n%s' \"$out\" > '" + page + ".tmp'\n";
  } else {
    // Every kind but "chromium" lands here. The saved page is the word curl, the body, then the
    // HTTP status on the last line, as in "curl", "hello", "200".
    script += "out=$(curl -sS -L --max-time 60 -w '\\n%{http_code}' \"$1\")\n"
              "printf 'curl\\n%s' \"$out\" > '" + page + ".tmp'\n";
  }
  // Moved only once fully written, since wait_page() reads the file as soon as it exists.
  script += "mv '" + page + ".tmp' '" + page + "'\n";
  fs::path exe = dir_.path() / "xdg-open";
  write_file(exe, script);
  ::chmod(exe.c_str(), 0755);
}

std::string FakeBrowser::path_env() const {
  const char* path = std::getenv("PATH");
  // The own folder comes first so that its xdg-open is found before an installed one.
  return dir_.path().string() + ":" + (path ? path : "/usr/bin:/bin");
}

// Gives an empty string when no page comes within 60 s. The file stays afterwards, so a later call
// returns the same page at once unless another visit has replaced it.
std::string FakeBrowser::wait_page() const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(page())) return read_file(page());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

}  // namespace ovtest
