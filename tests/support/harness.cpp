/*
 * Runs programs as child processes for the tests, either to completion with collected output or as
 * a conversation line by line, and prepares the files and directories they work on. Both ways
 * build the child's environment from this process's own, without the desktop session's variables,
 * and then apply the test's changes. Sandbox adds directories of its own to those changes, so that
 * calls of the command line tool work inside a scratch tree. Exit statuses use one scheme: the
 * exit code, or 128 plus the signal number. The rest are small helpers for reading, writing and
 * encoding test data.
 */
#include <zlib.h>
#include "support/harness.hpp"
#include "support/scratch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ovtest {

namespace {

// What leads a program to the desktop session of whoever runs the tests: the
// session bus (by its address, by the runtime directory that holds its
// socket, or found through a display), the displays themselves and the
// keyring's control folder. Through them a child would reach that user's
// keychain and screen.
constexpr const char* kSessionVariables[] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY",
                                             "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL"};

// This process's environment with the changes applied, as "KEY=value" texts.
// The session's variables are handed on only where a test names them, or
// where the runner started this process on a session of its own and says so
// (tests/keychain/run.sh, with OV_KEYRING_SESSION).
std::vector<std::string> merged_environment(const std::map<std::string, std::optional<std::string>>& env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Splits at the first equals sign, so a value that contains more of them stays whole.
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Looks at the inherited environment only, as the test's changes are not applied yet. The order
  // matters: erasing after the changes would also remove a session variable that a test asked for
  // by name.
  if (!merged.contains("OV_KEYRING_SESSION")) {
    for (const char* name : kSessionVariables) merged.erase(name);
  }
  for (auto& [k, v] : env) {
    // A value sets or replaces the variable, and an empty optional removes it from what the child
    // sees.
    if (v) merged[k] = *v;
    else merged.erase(k);
  }
  std::vector<std::string> env_strings;
  for (auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  return env_strings;
}

// Null-terminated pointers into the texts, for posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  // The pointers lead into the caller's strings, so that vector has to outlive the spawn call and
  // must not change in between.
  std::vector<char*> out;
  for (auto& s : texts) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// Feeds the input and collects both output streams in one poll loop, then reaps the child. argv
// needs at least the program's name. On a timeout the output read so far is still returned, with a
// status that normally reads 137 (128 + 9 for SIGKILL).
ProcResult run_process(const std::vector<std::string>& argv,
                       const std::map<std::string, std::optional<std::string>>& env,
                       const std::string& input, int timeout_s) {
  std::vector<std::string> env_strings = merged_environment(env);
  std::vector<char*> envp = c_strings(env_strings);
  std::vector<std::string> argv_copy = argv;
  std::vector<char*> args = c_strings(argv_copy);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; holding the write end of its own
  // stdin, it would never see end of file. The copies made by dup2 onto 0, 1 and 2 do not carry
  // the flag and stay open.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  // An ignored signal stays ignored across exec, and LineProcess makes this process ignore
  // SIGPIPE. The child gets the default action back, as it would have from a shell.
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  // Group 0 makes the child the leader of a new process group whose number is its pid; the kill on
  // timeout relies on that.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The child has its own copies now. If the parent kept the write ends open, reading the outputs
  // would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));

  ProcResult r;
  size_t written = 0;
  // Without input the child sees end of file on stdin at once. The -1 also keeps the descriptor
  // out of the poll set.
  if (input.empty()) close(in_pipe[1]), in_pipe[1] = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  // Counts only stdout and stderr. The loop ends when both are closed, even if some input has not
  // been written by then.
  int open_fds = 2;
  bool out_open = true, err_open = true;
  while (open_fds > 0) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
    if (in_pipe[1] >= 0) fds.push_back({in_pipe[1], POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The negative number addresses the whole group, so processes the child started and left in
      // its group end as well.
      kill(-pid, SIGKILL);
      break;
    }
    // An interrupted poll is simply tried again, and the time left is worked out anew each round,
    // so retries do not extend the deadline.
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in_pipe[1]) {
        ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // Closing stdin after the last byte tells the child that its input is complete; a program
        // that reads to the end would otherwise go on waiting.
        if (n < 0 || written == input.size()) close(in_pipe[1]), in_pipe[1] = -1;
        continue;
      }
      char buf[65536];
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        if (p.fd == out_pipe[0]) out_open = false;
        else err_open = false;
        --open_fds;
      } else {
        (p.fd == out_pipe[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The caller takes over both descriptors and the duty to wait for the pid. The text in `what` only
// leads the error message when the program cannot be started.
PipedChild spawn_piped(const std::vector<std::string>& argv,
                       const std::map<std::string, std::optional<std::string>>& env,
                       const std::filesystem::path& stderr_file, const std::string& what) {
  std::vector<std::string> env_strings = merged_environment(env);
  std::vector<char*> envp = c_strings(env_strings);
  std::vector<std::string> argv_copy = argv;
  std::vector<char*> args = c_strings(argv_copy);
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  // Without a file name the child writes its errors to this process's stderr.
  if (!stderr_file.empty())
    posix_spawn_file_actions_addopen(&fa, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  PipedChild child;
  // No spawn attributes are passed, unlike in run_process: the child stays in this process's group
  // and inherits the signals it ignores.
  int rc = posix_spawnp(&child.pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    throw std::runtime_error(what + ": " + std::strerror(rc));
  }
  child.in = in_pipe[1];
  child.out = out_pipe[0];
  return child;
}

LineProcess::LineProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env,
                         const std::filesystem::path& stderr_file) {
  signal(SIGPIPE, SIG_IGN);  // a line to a program that has ended fails instead of ending the test
  PipedChild child = spawn_piped(argv, env, stderr_file);
  pid_ = child.pid;
  in_ = child.in;
  out_ = child.out;
}

LineProcess::~LineProcess() {
  // finish() gives the program a chance to end by itself first. A result of -1 with the pid still
  // set means that it is running on, so it is killed and then reaped to leave no zombie.
  if (finish() < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Sends one line and returns the next line of output without its line end. No value means that
// stdin is closed, the write failed, the time ran out or the program ended its output before a
// full line.
std::optional<std::string> LineProcess::ask(const std::string& line, int timeout_s) {
  std::string text = line + "\n";
  if (in_ < 0) return std::nullopt;
  // A write may take only part of the text, so the rest is sent from where it stopped.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  for (;;) {
    // Looks in the buffer before reading, as one read can bring several lines. With "a\nb\n"
    // buffered this call returns "a", and "b" stays for the next one without any wait.
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string answer = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return answer;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

int LineProcess::finish(int timeout_s) {
  // Once the program has been reaped, later calls return the stored status. This also lets the
  // destructor call finish() after a test has done so.
  if (pid_ <= 0) return status_;
  // End of file on stdin is the request to end; no signal is sent here.
  if (in_ >= 0) close(in_), in_ = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    // The pid is kept on a timeout, so finish() can be called again or the destructor can kill the
    // program.
    if (std::chrono::steady_clock::now() > deadline) return -1;
    usleep(10000);
  }
  if (out_ >= 0) close(out_), out_ = -1;
  pid_ = -1;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ovtest-XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself, so tmpl holds the real path
  // afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// Folders a test locked down get their access back; links are removed, never
// followed.
TempDir::~TempDir() { remove_scratch(path_); }

Sandbox::Sandbox() {
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(dir_.path() / "data");
  // Open to every user as the machine's /tmp is, for the runs as another user.
  std::filesystem::create_directories(tmp());
  // Set separately because the mode of a newly created directory is cut down by the umask. The
  // leading 1 is the sticky bit, which keeps users from removing each other's files.
  if (::chmod(tmp().c_str(), 01777) != 0) throw std::runtime_error("chmod failed: " + tmp().string());
}

std::map<std::string, std::optional<std::string>> Sandbox::env() const {
  // The other base directories too, so that none the runner has set leads a
  // program (GLib's cache directory, KiCad's settings) into the real home; and
  // a temporary directory of its own, where the programs make (and, starting,
  // clear away) their import folders and SQLite its temporary files, instead
  // of the machine's.
  return {{"HOME", home().string()},
          {"XDG_DATA_HOME", (dir_.path() / "data").string()},
          {"XDG_CONFIG_HOME", (home() / ".config").string()},
          {"XDG_CACHE_HOME", (home() / ".cache").string()},
          {"TMPDIR", tmp().string()},
          {"OV_LOG", std::nullopt},
          {"NO_COLOR", "1"}};
}

ProcResult Sandbox::call(const std::string& name, const std::string& args,
                         std::map<std::string, std::optional<std::string>> extra_env) const {
  auto e = env();
  // Applied after the sandbox's own settings, so a test can override any of them, or remove one
  // with an empty optional.
  for (auto& [k, v] : extra_env) e[k] = v;
  return run_process({ovctl_path(), "call", name, args}, e);
}

ProcResult Sandbox::batch(const std::string& lines,
                          std::map<std::string, std::optional<std::string>> extra_env) const {
  auto e = env();
  for (auto& [k, v] : extra_env) e[k] = v;
  return run_process({ovctl_path(), "batch"}, e, lines);
}

// Returns true when p is a device node that was seen to deliver a zero byte, and false when p
// became a FIFO instead, as happens without root. Opening a FIFO for reading normally waits for a
// writer, so callers have to tell the two apart.
bool make_endless_node(const std::filesystem::path& p) {
  if (::geteuid() == 0 && ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) {
    // A file system mounted "nodev" keeps the node but refuses to open it.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    // Starts as 1 so that a read that delivers nothing cannot pass for the zero byte being looked
    // for.
    char byte = 1;
    bool endless = fd >= 0 && ::read(fd, &byte, 1) == 1 && byte == 0;
    if (fd >= 0) ::close(fd);
    if (endless) return true;
    ::unlink(p.c_str());
  }
  if (::mkfifo(p.c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed: " + p.string());
  return false;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  // Missing parent directories are made first, so a test can write into a tree that does not exist
  // yet.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string gzip(const std::string& data) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The buffer is sized for the worst case of the whole input, which lets one deflate call with
  // Z_FINISH do all the work. It is cut to the real length afterwards.
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Takes three bytes at a time and turns them into four characters of 6 bits each: "Man" becomes
  // "TWFu". Writing i + 2 on the left avoids the wrap-around that size() - 2 would have on short
  // input. The casts stop bytes from 0x80 up from being sign-extended into the other bits.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  // One or two bytes may be left over and are padded to four characters: "M" gives "TQ==" and "Ma"
  // gives "TWE=". Input whose length divides by three, including empty input, takes neither
  // branch.
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace ovtest
