#include "logging/panic.hpp"

#include <backtrace.h>
#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/fsutil.hpp"
#include "lib/owner_rules.hpp"
#include "logging/detail.hpp"
#include "logging/log.hpp"
#include "lib/threads.hpp"

namespace ov::logging {
namespace {

// Everything below the "async-signal-safe" line may run inside a signal
// handler: no allocation, no locks, no stdio; only fixed buffers and syscalls.

backtrace_state* g_bt = nullptr;
char g_tmp_dir[4096] = "/tmp";
std::atomic<int> g_panicking{0};
thread_local bool t_in_panic = false;
// Room for the handler: libbacktrace reads the debug information on the
// first trace. The main thread's stack; every other thread maps its own.
char g_altstack[kAltStackSize];

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 100;

// ---- async-signal-safe helpers -------------------------------------------------

struct Buf {
  char* data;
  size_t cap;
  size_t len = 0;
  void put(const char* s, size_t n) {
    if (len + n > cap) n = cap > len ? cap - len : 0;
    std::memcpy(data + len, s, n);
    len += n;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put(std::string_view s) { put(s.data(), s.size()); }
  // As the log writes a message: each further line indented.
  void put_event_text(std::string_view s) {
    for (size_t at = s.find('\n'); at != std::string_view::npos; at = s.find('\n')) {
      put(s.substr(0, at + 1));
      put(detail::kContinuationIndent);
      s.remove_prefix(at + 1);
    }
    put(s);
  }
  void num(unsigned long long v, int width = 0) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n < width) tmp[n++] = ' ';
    char out[24];
    for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    put(out, static_cast<size_t>(n));
  }
  void hex(unsigned long long v) {
    char out[20];
    int n = 0;
    char tmp[20];
    do {
      tmp[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v);
    for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    put("0x");
    put(out, static_cast<size_t>(n));
  }
  std::string_view view() const { return {data, len}; }
};

[[noreturn]] void die() {
  struct sigaction sa{};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGABRT, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGABRT);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::abort();
}

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A new panic.log of mode 0600 in the directory open at `dir`, with the owner
// and group of the directory where this process may give them (a run as root
// in a user's log directory): made unnamed, given away, then linked into
// place, so that it never has its name as this process's. Where the file
// system has no unnamed files it is made by name and given away at once.
// When another process made it first, that one is opened. -1 on failure.
int create_panic_log(int dir, const struct stat& folder) {
  int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)owners::give_to_folder_owner(fd, folder);
    char self[64];
    Buf b{self, sizeof self - 1};
    b.put("/proc/self/fd/");
    b.num(static_cast<unsigned long long>(fd));
    self[b.len] = 0;
    if (::linkat(AT_FDCWD, self, dir, "panic.log", AT_SYMLINK_FOLLOW) == 0 && ::fcntl(fd, F_SETFL, O_APPEND) == 0)
      return fd;
    const int err = errno;
    ::close(fd);
    if (err == EEXIST) return ::openat(dir, "panic.log", kAppendFlags);
  }
  fd = ::openat(dir, "panic.log", kAppendFlags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) (void)owners::give_to_folder_owner(fd, folder);
  else if (errno == EEXIST) fd = ::openat(dir, "panic.log", kAppendFlags);
  return fd;
}

const char* panic_dir() {
  const char* d = detail::remembered_log_dir();
  return d ? d : g_tmp_dir;
}

// The directory panic.log goes to: the log directory as it was judged when
// the log was attached (never through a link put on its way since); else, by
// its name, the remembered log directory (made here when it could not be made
// at start) or the temporary one. -1 when it cannot be opened; `own` tells
// whether the caller closes it.
int open_panic_dir(bool& own) {
  own = false;
  if (int fd = detail::log_dir_fd(); fd >= 0) return fd;
  const char* dir = panic_dir();
  (void)fsutil::make_dirs_raw(dir);  // a failure shows when it is opened
  own = true;
  return ::open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Appends one record to panic.log: never through a symbolic link, mode 0600,
// and only to a regular file of this user's (or, as root in another user's
// log directory, of that user's: the panic log a run as root makes there).
// The directory may be the shared temporary one, where anybody can leave a
// "panic.log": a FIFO there must not stall the crash (the open does not wait
// for a reader) and another user's file must not receive the record.
void write_panic_record(std::string_view report) {
  bool own = false;
  const int dir = open_panic_dir(own);
  if (dir < 0) return;
  struct stat folder{};
  int fd = -1;
  if (::fstat(dir, &folder) == 0) {
    fd = ::openat(dir, "panic.log", kAppendFlags);
    if (fd < 0 && errno == ENOENT) fd = create_panic_log(dir, folder);
  }
  if (own) ::close(dir);
  if (fd < 0) return;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !fsutil::ours_in(st, folder)) {
    ::close(fd);
    return;
  }
  char head[48];
  Buf h{head, sizeof head};
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  h.put("[");
  h.num(ts.tv_sec < 0 ? 0 : static_cast<unsigned long long>(ts.tv_sec));
  h.put("] ");
  // One write per record, so records of concurrent writers never mix.
  static char record[160 * 1024];
  Buf r{record, sizeof record};
  r.put(h.view());
  r.put(report);
  r.put("\n\n");
  (void)fsutil::write_all(fd, r.view());
  ::close(fd);
}

// The report as a log event, written without locks (crash path only).
void write_raw_event(std::string_view report) {
  if (!detail::panic_event_enabled()) return;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  char stamp[40];
  int sl = detail::format_timestamp(stamp, ts.tv_sec, ts.tv_nsec / 1000);
  static char line[170 * 1024];
  for (int pass = 0; pass < 2; ++pass) {
    bool colour = pass == 0 && detail::stdout_colour();
    int fd = pass == 0 ? STDOUT_FILENO : detail::log_file_fd();
    if (fd < 0) continue;
    Buf b{line, sizeof line};
    if (colour) b.put("\x1b[2m");
    b.put(stamp, static_cast<size_t>(sl));
    if (colour) b.put("\x1b[0m");
    b.put(colour ? " \x1b[31mERROR\x1b[0m " : " ERROR ");
    if (colour) b.put("\x1b[2m");
    b.put(kLogging);
    b.put(":");
    if (colour) b.put("\x1b[0m");
    b.put(" ");
    b.put_event_text(report);
    b.put("\n");
    (void)fsutil::write_all(fd, b.view());
  }
}

void write_stderr_note(std::string_view location, std::string_view payload) {
  char name[17] = {0};
  ::prctl(PR_GET_NAME, name, 0, 0, 0);
  static char note[8192];
  Buf b{note, sizeof note};
  b.put("thread '");
  b.put(name);
  b.put("' panicked at ");
  b.put(location);
  b.put(":\n");
  b.put(payload.substr(0, 4096));
  b.put("\nnote: the panic record is in ");
  b.put(panic_dir());
  b.put("/panic.log\n");
  (void)fsutil::write_all(STDERR_FILENO, b.view());
}

// Backtrace collection.
struct Trace {
  Buf* out;
  bool demangle;     // false inside a signal handler (demangling allocates)
  bool skipping = true;  // leading frames of the crash machinery itself
  int frames = 0;
  // Location of the throw site: the first frame with a file after __cxa_throw.
  bool want_throw_site = false;
  bool after_throw = false;
  Buf* throw_site = nullptr;
};

bool ends_with(const char* s, const char* suffix) {
  size_t a = std::strlen(s), b = std::strlen(suffix);
  return a >= b && std::strcmp(s + a - b, suffix) == 0;
}

void bt_error(void*, const char*, int) {}

// The name from the symbol table, for frames without debug info.
void bt_symbol(void* data, uintptr_t, const char* symname, uintptr_t, uintptr_t) {
  *static_cast<const char**>(data) = symname;
}

int bt_frame(void* data, uintptr_t pc, const char* file, int line, const char* function) {
  auto* t = static_cast<Trace*>(data);
  if (pc == static_cast<uintptr_t>(-1)) return 0;
  if (!function && g_bt) backtrace_syminfo(g_bt, pc, bt_symbol, bt_error, &function);
  if (t->skipping) {
    bool own = (file && (ends_with(file, "logging/panic.cpp") || ends_with(file, "logging/panic.hpp"))) ||
               (function && (std::strstr(function, "ov7logging") || std::strstr(function, "ov::logging")) &&
                !file);
    if (own) return 0;
    t->skipping = false;
  }
  if (function && (std::strcmp(function, "__cxa_throw") == 0 || std::strcmp(function, "__cxa_rethrow") == 0 ||
                   std::strcmp(function, "_ZSt9terminatev") == 0 || std::strcmp(function, "std::terminate()") == 0))
    t->after_throw = true;
  // The first frame with a source file above the throw (or, when the stack was
  // already unwound, above std::terminate: where the exception escaped).
  if (t->want_throw_site && t->after_throw && file && t->throw_site && t->throw_site->len == 0) {
    t->throw_site->put(file);
    t->throw_site->put(":");
    t->throw_site->num(static_cast<unsigned long long>(line));
    t->throw_site->put(":0");
  }
  if (t->frames >= kMaxFrames) return 1;
  Buf& b = *t->out;
  b.num(static_cast<unsigned long long>(t->frames), 2);
  b.put("# ");
  if (function) {
    char* dem = nullptr;
    if (t->demangle) {
      int status = 0;
      dem = abi::__cxa_demangle(function, nullptr, nullptr, &status);
    }
    b.put(dem ? dem : function);
    std::free(dem);
  } else {
    b.hex(pc);
  }
  if (file) {
    b.put(" at ");
    b.put(file);
    b.put(":");
    b.num(static_cast<unsigned long long>(line));
  }
  b.put("\n");
  ++t->frames;
  return 0;
}

int bt_simple(void* data, uintptr_t pc) {
  auto* t = static_cast<Trace*>(data);
  if (t->frames >= kMaxFrames) return 1;
  t->out->num(static_cast<unsigned long long>(t->frames), 2);
  t->out->put("# ");
  t->out->hex(pc);
  t->out->put("\n");
  ++t->frames;
  return 0;
}

void capture(Trace& t) {
  if (g_bt) backtrace_full(g_bt, 0, bt_frame, bt_error, &t);
  if (t.frames == 0 && g_bt) backtrace_simple(g_bt, 0, bt_simple, bt_error, &t);
  // Drop the final line feed: the record adds its own.
  if (t.out->len > 0 && t.out->data[t.out->len - 1] == '\n') --t.out->len;
}

// Only one thread reports; a second panicking thread waits for the abort,
// and a panic inside the report aborts at once.
void enter_panic() {
  if (t_in_panic) die();
  t_in_panic = true;
  if (g_panicking.exchange(1) != 0) {
    for (int i = 0; i < 100; ++i) {
      timespec ts{0, 100 * 1000 * 1000};
      ::nanosleep(&ts, nullptr);
    }
    die();
  }
}

char g_bt_text[96 * 1024];
char g_site[4200];
char g_report[128 * 1024];

void build_report(Buf& r, std::string_view location, std::string_view payload, std::string_view trace) {
  r.put("PANIC at ");
  r.put(location);
  r.put(": ");
  r.put(payload);
  r.put("\nVersion: " OV_VERSION " | OS: linux x86_64\nBacktrace:\n");
  r.put(trace);
}

// ---- the ordinary (non-signal) path ------------------------------------------------

[[noreturn]] void panic_core(std::string_view payload_raw, std::string_view location, bool find_throw_site) {
  enter_panic();
  std::string payload = detail::sanitize(payload_raw);
  Buf bt{g_bt_text, sizeof g_bt_text};
  Buf site{g_site, sizeof g_site - 1};
  Trace t{&bt, true};
  t.want_throw_site = find_throw_site;
  t.throw_site = &site;
  capture(t);
  std::string loc(location);
  if (loc.empty()) loc = site.len ? std::string(site.view()) : std::string("<unknown>:0:0");
  Buf r{g_report, sizeof g_report};
  build_report(r, loc, payload, bt.view());
  // Written without taking the logging locks: the panicking thread may be
  // the one that holds them, or another thread may be stuck holding them.
  write_raw_event(r.view());
  write_panic_record(r.view());
  write_stderr_note(loc, payload);
  die();
}

std::string exception_text(std::exception_ptr e, bool& is_text) {
  is_text = true;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "";
  } catch (...) {
  }
  is_text = false;
  return "<non-string panic payload>";
}

void on_terminate() {
  std::exception_ptr e = std::current_exception();
  if (!e) panic_core("std::terminate called without an active exception", "", false);
  bool is_text = false;
  std::string text = exception_text(e, is_text);
  panic_core(text, "", true);
}

// ---- the signal path -----------------------------------------------------------------

const char* signal_payload(int sig) {
  switch (sig) {
    case SIGSEGV: return "fatal signal SIGSEGV: invalid memory reference";
    case SIGBUS: return "fatal signal SIGBUS: bus error";
    case SIGFPE: return "fatal signal SIGFPE: erroneous arithmetic operation";
    case SIGILL: return "fatal signal SIGILL: illegal instruction";
    case SIGABRT: return "fatal signal SIGABRT: the process aborted";
  }
  return "fatal signal";
}

int pc_location(void* data, uintptr_t, const char* file, int line, const char*) {
  auto* b = static_cast<Buf*>(data);
  if (file && b->len == 0) {
    b->put(file);
    b->put(":");
    b->num(static_cast<unsigned long long>(line));
    b->put(":0");
  }
  return 1;
}

void on_signal(int sig, siginfo_t* info, void* ucontext) {
  int saved_errno = errno;
  enter_panic();
  Buf site{g_site, sizeof g_site - 1};
  uintptr_t pc = 0;
#if defined(__x86_64__)
  if (ucontext) pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(ucontext)->uc_mcontext.gregs[REG_RIP]);
#endif
  if (g_bt && pc) backtrace_pcinfo(g_bt, pc, pc_location, bt_error, &site);
  if (site.len == 0) site.put("<unknown>:0:0");

  static char payload_buf[256];
  Buf payload{payload_buf, sizeof payload_buf};
  payload.put(signal_payload(sig));
  if ((sig == SIGSEGV || sig == SIGBUS) && info) {
    payload.put(" at address ");
    payload.hex(reinterpret_cast<uintptr_t>(info->si_addr));
  }

  Buf bt{g_bt_text, sizeof g_bt_text};
  Trace t{&bt, false};
  capture(t);
  Buf r{g_report, sizeof g_report};
  build_report(r, site.view(), payload.view(), bt.view());
  write_raw_event(r.view());
  write_panic_record(r.view());
  write_stderr_note(site.view(), payload.view());
  errno = saved_errno;
  die();
}

}  // namespace

void install_panic_hook() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  g_bt = backtrace_create_state(nullptr, 1, bt_error, nullptr);
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp && std::strlen(tmp) < sizeof g_tmp_dir)
    std::strcpy(g_tmp_dir, tmp);
  std::set_terminate(on_terminate);

  stack_t ss{};
  ss.ss_sp = g_altstack;
  ss.ss_size = sizeof g_altstack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_sigaction = on_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
}

void panic(std::string_view payload, std::string_view location) noexcept { panic_core(payload, location, false); }

void fatal(std::string_view message, std::source_location where) {
  std::string loc = std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                    std::to_string(where.column());
  panic_core(message, loc, false);
}

void panic_with_exception(std::exception_ptr error, std::source_location where) noexcept {
  bool is_text = false;
  std::string text = exception_text(error, is_text);
  std::string loc = std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                    std::to_string(where.column());
  panic_core(text, loc, false);
}

}  // namespace ov::logging
