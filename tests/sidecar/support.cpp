/*
 * Gives the import tool's tests scratch folders, whole-file reads and writes, child processes
 * running the tool, and small symbol library and footprint texts. A captured run goes through
 * run_tool_with, which spawns the tool, drains its output and error pipes together and then reaps
 * it with wait_tool. start_tool instead returns while the child may still be running, and its pid
 * has to go to wait_tool for the exit code to be collected. Failures to set up a folder, file,
 * pipe or process are thrown as exceptions.
 */
#include "support.hpp"

#include "support/scratch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ovimport_test {

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so it needs this writable string, and the
  // final path is known only after the call.
  std::string tmpl = (fs::temp_directory_path() / "ovimport-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// Folders a test locked down get their access back; links are removed, never
// followed.
TempDir::~TempDir() { ovtest::remove_scratch(path_); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  // For an empty file this sets the fail state on `ss`, which is harmless: str() still returns an
  // empty string.
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {

// `prefix` is what starts the tool (nothing: the tool itself), found through PATH.
pid_t spawn(const std::vector<std::string>& args, int out_fd, int err_fd,
            const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> all = prefix;
  all.push_back(OV_IMPORT_TOOL);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer to the strings inside `all`, which must not change or go away before
  // posix_spawnp returns.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // A negative descriptor leaves that stream shared with the test process. The duplicates made
  // here lose close-on-exec, so they survive into the tool while the originals close.
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  pid_t pid = -1;
  // The error comes back as the return value; it is checked after the file actions are destroyed,
  // so they are released on both paths.
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start the import tool");
  return pid;
}

// A child ended by a signal gives -1, which no normal exit status can equal.
int status_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The tool started through `prefix` (a program found through PATH and its
// arguments, which runs the tool's command line).
ToolRun run_tool_with(const std::vector<std::string>& prefix, const std::vector<std::string>& args) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The parent's write ends are closed right after this; while they stayed open, the reads below
  // would never see end of file.
  pid_t pid = spawn(args, out[1], err[1], prefix);
  ::close(out[1]);
  ::close(err[1]);
  ToolRun r;
  // Both pipes are watched at once, because reading one to its end first could block forever if
  // the tool filled the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  while (open_count > 0) {
    // The 30 seconds apply to each wait, so a tool that keeps writing may run longer in total.
    if (::poll(fds, 2, 30000) <= 0) break;  // a hung tool ends the test instead of hanging it
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream no longer wakes the loop.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // A descriptor is still open only if the loop broke off early. The child has not been reaped
  // yet, so its pid cannot belong to another process, and a second kill does no harm.
  for (auto& f : fds) {
    if (f.fd >= 0) {
      ::kill(pid, SIGKILL);
      ::close(f.fd);
    }
  }
  r.exit_code = wait_tool(pid);
  return r;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& args) { return run_tool_with({}, args); }

ToolRun run_tool_as(unsigned uid, unsigned gid, const std::vector<std::string>& args) {
  // setpriv changes the ids and then replaces itself with the tool, so the pid and exit status are
  // the tool's own.
  return run_tool_with({"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                        "--clear-groups"},
                       args);
}

int start_tool(const std::vector<std::string>& args) {
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Normal output is discarded, while -1 lets error output appear with the test's own.
  pid_t pid = spawn(args, null_fd, -1);
  ::close(null_fd);
  return pid;
}

int wait_tool(int pid) {
  int status = 0;
  // A wait interrupted by a signal is retried; other failures, such as a pid already reaped,
  // return -2 to stay distinct from -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -2;
  }
  return status_code(status);
}

// The name is inserted without escaping, so a quote or backslash in it reaches the text as is.
std::string symbol(const std::string& name, const std::string& body) {
  return "(symbol \"" + name + "\"\n\t\t" + body + "\n\t)";
}

std::string library(const std::vector<std::string>& symbols, const std::string& version) {
  std::string s = "(kicad_symbol_lib\n\t(version " + version + ")\n\t(generator \"kicad_symbol_editor\")\n";
  // With no symbols the result is still a closed library holding just its header.
  for (const auto& sym : symbols) s += "\t" + sym + "\n";
  return s + ")\n";
}

std::string footprint(const std::string& name) {
  return "(footprint \"" + name +
         "\"\n\t(version 20241229)\n\t(layer \"F.Cu\")\n\t(pad \"1\" smd rect\n\t\t(at 0 0)\n\t\t(size 1 1)\n"
         "\t\t(layers \"F.Cu\")\n\t)\n\t(embedded_fonts no)\n)\n";
}

}  // namespace ovimport_test
