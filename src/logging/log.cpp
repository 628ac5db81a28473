#include "logging/log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "lib/app_id.hpp"
#include "lib/dirs.hpp"
#include "lib/fsutil.hpp"
#include "lib/owner_rules.hpp"
#include "lib/result.hpp"
#include "lib/utf8.hpp"
#include "logging/credentials.hpp"
#include "logging/detail.hpp"
#include "logging/panic.hpp"

namespace ov::logging {
namespace detail {
namespace {

// ---- formatting ---------------------------------------------------------------

const char* level_text(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?????";
}

const char* level_colour(Level l) {
  switch (l) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "";
}

constexpr const char* kDim = "\x1b[2m";
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kReset = "\x1b[0m";

std::string field_value_text(const Field& f) {
  if (secret_name(f.name)) return std::string(kRedacted);
  if (!f.value.is_string()) return sanitize(dump_json(f.value));
  std::string text = sanitize(f.value.get_ref<const std::string&>());
  // An address field may hold a relative address: its query and fragment go too.
  if (url_name(f.name) && text.find("://") == std::string::npos) text = text.substr(0, text.find_first_of("?#"));
  return text;
}

std::string fields_text(const std::vector<Field>& fields) {
  std::string out;
  for (const auto& f : fields) {
    if (!out.empty()) out += ' ';
    out += escape_controls(f.name);
    out += '=';
    out += field_value_text(f);
  }
  return out;
}

int parse_level(std::string_view s) {
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '5') return s[0] - '0';
  std::string l = lower(s);
  if (l == "off") return 0;
  if (l == "error") return 1;
  if (l == "warn") return 2;
  if (l == "info") return 3;
  if (l == "debug") return 4;
  if (l == "trace") return 5;
  return -1;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (unsigned char ch : t) {
    if (!(std::isalnum(ch) || ch == '_' || ch == ':' || ch == '-')) return false;
  }
  return true;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  char buf[16];
  while (i < text.size()) {
    char32_t cp = 0;
    size_t bad = 0;
    size_t n = ov::decode_utf8(text, i, cp, bad);
    if (n == 0) {
      out.append(kReplacementCharacter);
      i += bad;
      continue;
    }
    if ((cp < 0x20 && cp != '\n' && cp != '\t') || cp == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out.append(buf);
    } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
      // C1 controls, and the line and paragraph separators: a viewer that
      // breaks lines at them would show a line the log never started.
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out.append(buf);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string sanitize(std::string_view text) { return escape_controls(redact_text(text)); }

std::optional<Filter> parse_filter(std::string_view text) {
  Filter f;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = text.substr(start, comma - start);
    start = comma + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (int lv = parse_level(piece); lv >= 0) {
        f.directives.push_back({"", lv});
      } else if (valid_target(piece)) {
        f.directives.push_back({std::string(piece), 5});  // a target alone: everything
      } else {
        return std::nullopt;
      }
      continue;
    }
    std::string_view target = piece.substr(0, eq);
    int lv = parse_level(piece.substr(eq + 1));
    if (!valid_target(target) || lv < 0) return std::nullopt;
    f.directives.push_back({std::string(target), lv});
  }
  return f;
}

Filter default_filter() {
  return Filter{{{"", 3}, {std::string(kGtk), 2}, {std::string(kWebkit), 2}}};
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  const Directive* global = nullptr;
  for (const auto& d : directives) {
    if (d.target.empty()) {
      global = &d;
    } else if (target.substr(0, d.target.size()) == d.target) {
      if (!best || d.target.size() >= best->target.size()) best = &d;
    }
  }
  const Directive* use = best ? best : global;
  // An event that no directive speaks about is still written when it is an error.
  int max = use ? use->level : 1;
  return static_cast<int>(level) <= max;
}

Civil civil_from_unix(long long t) {
  long long days = t / 86400;
  long long rem = t % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Howard Hinnant's days-to-civil algorithm.
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
  return Civil{y, m, d, static_cast<int>(rem / 3600), static_cast<int>(rem % 3600 / 60),
               static_cast<int>(rem % 60)};
}

namespace {
char* put_num(char* p, long long v, int width) {
  char tmp[24];
  int n = 0;
  unsigned long long u = v < 0 ? 0 : static_cast<unsigned long long>(v);
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u && n < 20);
  while (n < width) tmp[n++] = '0';
  while (n) *p++ = tmp[--n];
  return p;
}
}  // namespace

int format_timestamp(char* buf, long long unix_seconds, long micros) {
  Civil c = civil_from_unix(unix_seconds);
  char* p = buf;
  p = put_num(p, c.year, 4);
  *p++ = '-';
  p = put_num(p, c.month, 2);
  *p++ = '-';
  p = put_num(p, c.day, 2);
  *p++ = 'T';
  p = put_num(p, c.hour, 2);
  *p++ = ':';
  p = put_num(p, c.minute, 2);
  *p++ = ':';
  p = put_num(p, c.second, 2);
  *p++ = '.';
  p = put_num(p, micros, 6);
  *p++ = 'Z';
  *p = 0;
  return static_cast<int>(p - buf);
}

std::string format_event(Level level, std::string_view target, std::string_view spans,
                         std::string_view message, const std::vector<Field>& fields, bool colour,
                         long long unix_seconds, long micros) {
  char ts[40];
  format_timestamp(ts, unix_seconds, micros);
  std::string line;
  line.reserve(64 + message.size());
  if (colour) line += kDim;
  line += ts;
  if (colour) line += kReset;
  line += ' ';
  if (colour) line += level_colour(level);
  line += level_text(level);
  if (colour) line += kReset;
  line += ' ';
  if (!spans.empty()) {
    line += spans;
    line += ' ';
  }
  if (colour) line += kDim;
  line += escape_controls(target);
  line += ':';
  if (colour) line += kReset;
  std::string body = sanitize(message);
  std::string rest = fields_text(fields);
  if (!body.empty()) {
    line += ' ';
    line += body;
  }
  if (!rest.empty()) {
    line += ' ';
    line += rest;
  }
  line += '\n';
  if (line.find('\n') + 1 == line.size()) return line;
  // Further lines of the text are indented: only an event starts a line
  // with its time stamp.
  std::string out;
  out.reserve(line.size() + 64);
  for (size_t from = 0; from < line.size();) {
    size_t at = line.find('\n', from);
    out.append(line, from, at + 1 - from);
    from = at + 1;
    if (from < line.size()) out += kContinuationIndent;
  }
  return out;
}

}  // namespace detail

// ---- process-wide state ---------------------------------------------------------

namespace {

std::atomic<bool> g_initialized{false};
detail::Filter g_filter;  // fixed once g_initialized is set
bool g_colour = true;
std::atomic<bool> g_panic_event{false};
std::mutex g_stdout_mu;

// The file-writer slot.
std::shared_mutex g_slot_mu;
int g_file_fd = -1;
std::atomic<int> g_file_fd_seen{-1};  // lock-free copy for the crash path

// Events logged before the log file is attached: their file text, kept for
// the file until it attaches (or the setup step ends without one).
constexpr size_t kEarlyMaxEvents = 1000;
constexpr size_t kEarlyMaxBytes = 256 * 1024;
std::mutex g_early_mu;
bool g_early_open = true;
std::string g_early;
size_t g_early_events = 0;
size_t g_early_dropped = 0;

// The remembered log directory: set at most once. For the crash path, its
// name, and a descriptor of it as it was judged when the log was attached
// (-1: none), so that a link put on its way later leads no record elsewhere;
// a directory reached through a link that may not be followed is not used
// there at all.
std::mutex g_dir_mu;
std::optional<std::filesystem::path> g_dir;
char g_dir_cstr[4096];
std::atomic<bool> g_dir_set{false};
std::atomic<bool> g_dir_refused{false};
std::atomic<int> g_dir_fd{-1};

struct SpanText {
  std::string plain;
  std::string coloured;
};
thread_local std::vector<SpanText> t_spans;

// Whether this call remembered `dir` (the first call does).
bool remember_dir(const std::filesystem::path& dir) {
  std::lock_guard lock(g_dir_mu);
  if (g_dir) return false;
  g_dir = dir;
  const std::string& s = dir.native();
  if (s.size() < sizeof g_dir_cstr) {
    std::memcpy(g_dir_cstr, s.c_str(), s.size() + 1);
    g_dir_set.store(true, std::memory_order_release);
  }
  return true;
}

// Opens the log directory `dir` for the crash path, at `real` (where it leads,
// with no link in it), without following anything: what is opened must be
// where the way still leads once it is open.
int open_judged_dir(const std::filesystem::path& dir, const std::string& real) {
  int fd = ::open(real.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  const owners::Resolved again = owners::resolve(dir.string());
  struct stat opened{}, now{};
  if (again.refused.empty() && again.error == 0 && again.path == real && ::fstat(fd, &opened) == 0 &&
      ::stat(real.c_str(), &now) == 0 && opened.st_dev == now.st_dev && opened.st_ino == now.st_ino)
    return fd;
  ::close(fd);
  return -1;
}

std::string joined_spans(bool colour) {
  std::string out;
  for (const auto& s : t_spans) out += colour ? s.coloured : s.plain;
  return out;
}

void now(long long& secs, long& micros) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  secs = ts.tv_sec;
  micros = ts.tv_nsec / 1000;
}

// ---- GLib forwarding -------------------------------------------------------------

std::string glib_target(const char* domain) {
  if (!domain || !*domain) return std::string(kGtk);
  std::string d = domain;
  std::string l = detail::lower(d);
  bool web = l.rfind("webkit", 0) == 0 || l.rfind("javascriptcore", 0) == 0 || l.rfind("jsc", 0) == 0 ||
             l.rfind("libsoup", 0) == 0 || l.rfind("soup", 0) == 0;
  std::string target = std::string(web ? kWebkit : kGtk) + "::";
  for (char ch : d) {
    unsigned char u = static_cast<unsigned char>(ch);
    target += (std::isalnum(u) || ch == '_' || ch == '-' || ch == ':') ? ch : '_';
  }
  return target;
}

GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
  const char* domain = nullptr;
  std::string message, file, line;
  for (gsize i = 0; i < n; ++i) {
    std::string_view key = fields[i].key;
    auto text = [&] {
      if (!fields[i].value) return std::string();
      if (fields[i].length < 0) return std::string(static_cast<const char*>(fields[i].value));
      return std::string(static_cast<const char*>(fields[i].value), static_cast<size_t>(fields[i].length));
    };
    if (key == "MESSAGE") message = text();
    else if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    else if (key == "CODE_FILE") file = text();
    else if (key == "CODE_LINE") line = text();
  }
  std::string target = glib_target(domain);
  if ((flags & G_LOG_FLAG_FATAL) || (flags & G_LOG_LEVEL_ERROR)) {
    std::string where = (file.empty() ? std::string("<unknown>") : file) + ":" + (line.empty() ? "0" : line) + ":0";
    panic(message, where);
  }
  Level level = Level::Debug;
  if (flags & G_LOG_LEVEL_CRITICAL) level = Level::Error;
  else if (flags & G_LOG_LEVEL_WARNING) level = Level::Warn;
  else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) level = Level::Info;
  event(level, target, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

namespace detail {
int log_file_fd() { return g_file_fd_seen.load(std::memory_order_acquire); }
bool stdout_colour() { return g_colour; }
bool panic_event_enabled() { return g_panic_event.load(std::memory_order_acquire); }
int log_dir_fd() { return g_dir_fd.load(std::memory_order_acquire); }
const char* remembered_log_dir() {
  return g_dir_set.load(std::memory_order_acquire) && !g_dir_refused.load(std::memory_order_acquire) ? g_dir_cstr
                                                                                                      : nullptr;
}
}  // namespace detail

void init() {
  if (g_initialized.load()) return;
  detail::Filter filter = detail::default_filter();
  if (const char* env = std::getenv("OV_LOG"); env && valid_utf8(env)) {
    if (auto parsed = detail::parse_filter(env)) filter = std::move(*parsed);
  }
  const char* nc = std::getenv("NO_COLOR");
  g_colour = !(nc && *nc && valid_utf8(nc));
  g_filter = std::move(filter);
  g_panic_event.store(g_filter.enabled(Level::Error, kLogging));
  g_initialized.store(true, std::memory_order_release);
  g_log_set_writer_func(glib_writer, nullptr, nullptr);
}

bool enabled(Level level, std::string_view target) {
  if (!g_initialized.load(std::memory_order_acquire)) return false;
  return g_filter.enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  if (!enabled(level, target)) return;
  long long secs;
  long micros;
  now(secs, micros);
  std::string out =
      detail::format_event(level, target, joined_spans(g_colour), message, fields, g_colour, secs, micros);
  {
    std::lock_guard lock(g_stdout_mu);
    (void)fsutil::write_all(STDOUT_FILENO, out);
  }
  auto plain = [&] {
    return g_colour ? detail::format_event(level, target, joined_spans(false), message, fields, false, secs, micros)
                    : out;
  };
  std::shared_lock slot(g_slot_mu);
  if (g_file_fd >= 0) {
    std::string text = plain();
    (void)fsutil::write_all(g_file_fd, text);
    return;
  }
  std::lock_guard early(g_early_mu);
  if (!g_early_open) return;
  std::string text = plain();
  if (g_early_events < kEarlyMaxEvents && g_early.size() + text.size() <= kEarlyMaxBytes) {
    g_early += text;
    ++g_early_events;
  } else {
    ++g_early_dropped;
  }
}

void discard_early_events() {
  std::lock_guard early(g_early_mu);
  g_early_open = false;
  std::string().swap(g_early);
}

Span::Span(Level level, std::string_view target, std::string_view name, std::vector<Field> fields) {
  if (!enabled(level, target)) return;
  std::string f = detail::fields_text(fields);
  std::string n = detail::escape_controls(name);
  SpanText s;
  s.plain = n + (f.empty() ? "" : "{" + f + "}") + ":";
  s.coloured =
      std::string(detail::kBold) + n + detail::kReset +
      (f.empty() ? "" : std::string(detail::kBold) + "{" + detail::kReset + f + detail::kBold + "}" + detail::kReset) +
      detail::kDim + ":" + detail::kReset;
  t_spans.push_back(std::move(s));
  entered_ = true;
}

Span::~Span() {
  if (entered_ && !t_spans.empty()) t_spans.pop_back();
}

// ---- directories and files --------------------------------------------------------

std::optional<std::filesystem::path> log_dir() {
  auto base = data_base_dir();
  if (!base) return std::nullopt;
  return *base / kAppIdentifier / "logs";
}

std::filesystem::path current_log_dir() {
  {
    std::lock_guard lock(g_dir_mu);
    if (g_dir) return *g_dir;
  }
  const char* tmp = std::getenv("TMPDIR");
  return (tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

namespace {

// The last max_bytes bytes of the regular file open at fd, decoded with
// replacement; read by position, so the descriptor's own offset (an appending
// writer's) plays no part. A read error ends the reading and keeps what was read.
std::string tail_of(int fd, std::size_t max_bytes) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  auto size = static_cast<unsigned long long>(st.st_size);
  off_t at = max_bytes < size ? static_cast<off_t>(size - max_bytes) : 0;
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return lossy_utf8(bytes);
}

}  // namespace

std::string read_file_tail(const std::filesystem::path& path, std::size_t max_bytes) {
  // Only a regular file has a tail: a FIFO or a device is never waited on
  // (the open does not block, and the kind is checked on the descriptor).
  // A link of another user's to a file not theirs has none.
  fsutil::Opened opened = fsutil::open_following_links(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, true);
  if (opened.fd < 0) return {};
  std::string tail = tail_of(opened.fd, max_bytes);
  ::close(opened.fd);
  return tail;
}

namespace {

constexpr std::string_view kLogName = "orvanta-parts.log";
constexpr std::string_view kRotatedPrefix = "orvanta-parts-";
constexpr std::string_view kRotatedSuffix = ".log";
constexpr size_t kKeepRotated = 5;
constexpr long long kPanicTrimAbove = 262144;
constexpr size_t kPanicKeep = 65536;

std::string rotation_stamp(const struct stat& st) {
  detail::Civil c = detail::civil_from_unix(st.st_mtim.tv_sec);
  if (c.year >= 0 && c.year <= 9999) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld%02d%02d-%02d%02d%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return buf;
  }
  long long t = static_cast<long long>(std::time(nullptr));
  return std::to_string(t < 0 ? 0 : t);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The date form of a stamp: YYYYMMDD-HHMMSS.
bool date_stamp(std::string_view s) {
  return s.size() == 15 && all_digits(s.substr(0, 8)) && s[8] == '-' && all_digits(s.substr(9));
}

// What orders a rotated log: the name that its stamp alone gives, and the
// number that a later rotation to a stamp already taken added ("-1", "-2"...;
// empty for none). A name of another form is its own base, with no number;
// so is one whose number has more digits than any count of rotations reaches
// (numbering and ordering then agree on every name).
constexpr size_t kMaxNumberDigits = 18;

struct RotatedKey {
  std::string base;
  std::string_view number;
};

RotatedKey rotated_key(std::string_view name) {
  size_t affixes = kRotatedPrefix.size() + kRotatedSuffix.size();
  if (name.size() > affixes && name.substr(0, kRotatedPrefix.size()) == kRotatedPrefix &&
      name.substr(name.size() - kRotatedSuffix.size()) == kRotatedSuffix) {
    std::string_view body = name.substr(kRotatedPrefix.size(), name.size() - affixes);
    size_t dash = body.rfind('-');
    if (!date_stamp(body) && dash != std::string_view::npos) {
      std::string_view stamp = body.substr(0, dash), number = body.substr(dash + 1);
      if (all_digits(number) && number[0] != '0' && number.size() <= kMaxNumberDigits &&
          (date_stamp(stamp) || all_digits(stamp)))
        return {std::string(kRotatedPrefix) + std::string(stamp) + std::string(kRotatedSuffix), number};
    }
  }
  return {std::string(name), {}};
}

std::string rotated_name(const std::string& stamp, unsigned long long number) {
  std::string name = std::string(kRotatedPrefix) + stamp;
  if (number > 0) name += "-" + std::to_string(number);
  return name + std::string(kRotatedSuffix);
}

// The number for a rotation to `stamp`: 0 (the stamp alone) when no rotated
// log has it, else one more than the greatest number among those that have.
unsigned long long next_rotated_number(const std::filesystem::path& dir, const std::string& stamp) {
  auto names = rotated_log_names(dir);
  if (!names) return 0;
  std::string base = rotated_name(stamp, 0);
  unsigned long long next = 0;
  for (const auto& n : *names) {
    RotatedKey key = rotated_key(n);
    if (key.base != base) continue;
    unsigned long long number = key.number.empty() ? 0 : std::stoull(std::string(key.number));
    next = std::max(next, number + 1);
  }
  return next;
}

// Whether the log `current` (`st` its metadata) is a rotated log too, one
// regular file under both names: a move by link that was cut short (the
// process ended between the link and the removal of the old name). Symbolic
// links, in either place, are not followed.
bool rotated_already(const std::filesystem::path& dir, const std::filesystem::path& current, const struct stat& st) {
  struct stat own{};
  if (::lstat(current.c_str(), &own) != 0 || !S_ISREG(own.st_mode) || own.st_dev != st.st_dev ||
      own.st_ino != st.st_ino || own.st_nlink < 2)
    return false;
  auto names = rotated_log_names(dir);
  if (!names) return false;
  for (const auto& n : *names) {
    struct stat other{};
    if (::lstat((dir / n).c_str(), &other) == 0 && S_ISREG(other.st_mode) && other.st_dev == st.st_dev &&
        other.st_ino == st.st_ino)
      return true;
  }
  return false;
}

#ifdef OV_TEST_BUILD
// Test builds: with OV_TEST_LOG_LINK_ROTATION set, a rotation moves the log
// as where the file system refuses a rename that does not replace.
bool test_link_rotation() {
  const char* v = std::getenv("OV_TEST_LOG_LINK_ROTATION");
  return v && *v;
}
#endif

// Renames `from` to `to` unless something has that name (-1 with errno
// EEXIST then). Where the file system refuses such a rename, the file is
// linked under the new name and its old name removed; where it has no links
// either (a directory in place of the log, a file system without them), it
// is renamed when nothing has the new name as it looks.
int rename_without_replacing(const char* from, const char* to) {
  bool refused = false;
#ifdef OV_TEST_BUILD
  refused = test_link_rotation();
#endif
  if (!refused) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
  }
  if (::link(from, to) == 0) {
    if (::unlink(from) == 0) return 0;
    int err = errno;
    (void)::unlink(to);
    errno = err;
    return -1;
  }
  if (errno == EEXIST) return -1;
  struct stat st{};
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return ::rename(from, to);
}

constexpr int kRotateAttempts = 100;

// Moves the previous run's log (`st` its metadata) to its rotated name: the
// stamp of its last change, and when a rotated log has that stamp already
// (quick starts within one second), a number after every such log's. A
// rotated log is never replaced: a name that another start takes in between
// is passed over for the next. A log that has its rotated name already (a
// move cut short after its link) loses its old name only. Whatever the name
// holds is moved, a symbolic link as the link. 0, or the errno of a move that
// failed (a name gone meanwhile is no failure).
int rotate(const std::filesystem::path& dir, const struct stat& st) {
  auto current = dir / std::string(kLogName);
  std::string stamp = rotation_stamp(st);
  if (rotated_already(dir, current, st)) return ::unlink(current.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  unsigned long long least = 0;
  for (int attempt = 0; attempt < kRotateAttempts; ++attempt) {
    unsigned long long number = std::max(least, next_rotated_number(dir, stamp));
    auto target = dir / rotated_name(stamp, number);
    if (rename_without_replacing(current.c_str(), target.c_str()) == 0 || errno == ENOENT) return 0;
    if (errno != EEXIST) return errno;
    least = number + 1;
  }
  return EEXIST;
}

void prune(const std::filesystem::path& dir) {
  auto names = rotated_log_names(dir);
  if (!names || names->size() <= kKeepRotated) return;
  std::sort(names->begin(), names->end(), rotated_log_older);
  for (size_t i = 0; i + kKeepRotated < names->size(); ++i) (void)::unlink((dir / (*names)[i]).c_str());
}

// Only a regular file that the panic hook would write (one of ours there) is
// cut, never a link, and it keeps its owner, group and mode.
void trim_panic_log(const std::filesystem::path& dir, const struct stat& folder) {
  auto path = dir / "panic.log";
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !fsutil::ours_in(st, folder) ||
      st.st_size <= kPanicTrimAbove)
    return;
  std::string tail = read_file_tail(path, kPanicKeep);
  if (tail.empty()) return;  // never empty the file because the tail was unreadable
  (void)fsutil::replace_file_atomically(path, tail, 0600, fsutil::ReplaceOver::kRegularFileKeepingMode);
}

// ---- the log of this run, shared with other running processes ----------------------
//
// Every process that writes "orvanta-parts.log" holds a shared lock (flock) on
// it for as long as it runs: the descriptor stays open until the process ends,
// and a process that ends, however it ends, lets go of it. A start that can
// take the lock exclusively knows that nobody writes the file, so it is the
// previous run's log: it is rotated, and the rotated logs pruned. A start
// that cannot take it appends to the running process's log and leaves it, the
// rotated logs and "panic.log" as they are.

constexpr int kOpenAttempts = 200;

// What the name "orvanta-parts.log" holds, for this run. The log's own is a
// regular file that this process takes for its own in the log directory
// (fsutil::ours_in), or a symbolic link that may be followed (owner_rules.hpp)
// to one. Anything else is not this run's to write, and nothing is written
// to it or through it: another user's log (one that a run as root left in
// the user's own folder, which that user may not write), a link of another
// user's to a file not theirs, a link that leads nowhere, a directory, a
// FIFO, a device. It is moved away like an ended run's log.
enum class LogName { kMissing, kOwn, kNotOwn, kUnknown };

// `seen` gets the status of the name itself (lstat), `end` that of the file
// it leads to (the same for a name that is no link). kUnknown, with errno
// set, when the name cannot be looked at.
LogName judge_log_name(const std::filesystem::path& path, const struct stat& folder, struct stat& seen,
                       struct stat& end) {
  if (::lstat(path.c_str(), &seen) != 0) return errno == ENOENT ? LogName::kMissing : LogName::kUnknown;
  end = seen;
  if (S_ISLNK(seen.st_mode)) {
    const owners::Followed chain = owners::follow_links(path.string());
    if (chain.refused || chain.error != 0 || ::stat(chain.path.c_str(), &end) != 0) return LogName::kNotOwn;
  }
  return S_ISREG(end.st_mode) && fsutil::ours_in(end, folder) ? LogName::kOwn : LogName::kNotOwn;
}

// Whether fd is still the file that `path` leads to, and that is the log's own.
bool own_log_at(const std::filesystem::path& path, int fd, const struct stat& folder) {
  struct stat opened{}, seen{}, end{};
  return ::fstat(fd, &opened) == 0 && judge_log_name(path, folder, seen, end) == LogName::kOwn &&
         opened.st_dev == end.st_dev && opened.st_ino == end.st_ino;
}

// Opens an existing log for appending; for reading too where the file allows
// it, so that the debug bundle can read this run's log through it. A link is
// followed only when `through_link` says that the name was judged to be one
// that may be; otherwise whatever took the name since is not opened (ELOOP).
int open_existing_log(const std::filesystem::path& path, bool through_link) {
  const int flags = O_APPEND | O_NOCTTY | O_CLOEXEC | (through_link ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), O_RDWR | flags);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | flags);
  return fd;
}

#ifdef OV_TEST_BUILD
// Test builds: with OV_TEST_LOG_BY_NAME naming a file, the log is made by name
// as where there are no unnamed files, and locked only once that file exists
// (waited for up to 30 s), so that a test can start another process in between.
const char* test_by_name_gate() {
  const char* gate = std::getenv("OV_TEST_LOG_BY_NAME");
  return gate && *gate ? gate : nullptr;
}

void test_wait_for_gate() {
  const char* gate = test_by_name_gate();
  for (int i = 0; gate && i < 3000 && ::access(gate, F_OK) != 0; ++i) {
    timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}
#endif

// A new log, locked before it takes its name so that no other start can
// find it free and rotate it away: made unnamed in the directory and linked
// into place. It takes the owner and group of the directory before it is
// named, where this process may give them (a run as root in a user's log
// directory makes the user's log). Where the file system has no unnamed files
// (or /proc is missing), it is created by name, given away and locked at
// once. -1 with errno EEXIST when another start made the log first, or took
// the one made by name away.
int create_locked_log(const std::filesystem::path& dir, const std::filesystem::path& path,
                      const struct stat& folder) {
  int fd = -1;
#ifdef OV_TEST_BUILD
  if (!test_by_name_gate())
#endif
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) {
    (void)owners::give_to_folder_owner(fd, folder);  // a failure leaves it this process's: still a log
    (void)::flock(fd, LOCK_SH);  // nobody else can reach it yet: never waits
    (void)::fcntl(fd, F_SETFL, O_APPEND);
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      // Written through a descriptor opened by the name, which the process's
      // open files then show (the unnamed one shows as deleted); its lock is
      // taken before the first one lets go.
      int named = open_existing_log(path, false);
      if (named >= 0 && own_log_at(path, named, folder) && own_log_at(path, fd, folder) &&
          ::flock(named, LOCK_SH | LOCK_NB) == 0) {
        ::close(fd);
        return named;
      }
      if (named >= 0) ::close(named);
      return fd;
    }
    int err = errno;
    ::close(fd);
    if (err == EEXIST) {
      errno = EEXIST;
      return -1;
    }
  }
  fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  (void)owners::give_to_folder_owner(fd, folder);
#ifdef OV_TEST_BUILD
  test_wait_for_gate();
#endif
  // Another start may have found it before the lock, taken it for an ended
  // run's log and moved it away (or be moving it): then look again.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fd;  // no locks on this file system
  } else if (own_log_at(path, fd, folder)) {
    return fd;
  }
  ::close(fd);
  errno = EEXIST;
  return -1;
}

// Opens "orvanta-parts.log" in dir for this run, holding the shared lock on
// it. `tidy` is set when no running process writes the log (this start rotated
// it, or there was none), so that the rotated logs and "panic.log" may be
// pruned and trimmed. A name that is not the log's own (judge_log_name) is
// moved away first, whoever may hold a lock on what it leads to. -1 with
// errno set when the log cannot be opened.
int open_run_log(const std::filesystem::path& dir, const struct stat& folder, bool& tidy) {
  auto path = dir / std::string(kLogName);
  bool rotated = false;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    struct stat seen{}, end{};
    switch (judge_log_name(path, folder, seen, end)) {
      case LogName::kUnknown: return -1;
      case LogName::kNotOwn:
        if (int err = rotate(dir, seen)) {
          errno = err;
          return -1;
        }
        rotated = tidy = true;
        continue;
      case LogName::kMissing: {
        tidy = true;
        int fd = create_locked_log(dir, path, folder);
        if (fd >= 0 || errno != EEXIST) return fd;
        continue;  // another start made it first: share that one
      }
      case LogName::kOwn: break;
    }
    int fd = open_existing_log(path, S_ISLNK(seen.st_mode));
    if (fd < 0) {
      if (errno == ENOENT || errno == ELOOP) continue;  // the name changed since it was looked at
      return -1;
    }
    if (!own_log_at(path, fd, folder)) {
      ::close(fd);
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Nobody writes it. It may have been renamed between the open and the
      // lock (another start rotated it): then look again.
      if (!own_log_at(path, fd, folder)) {
        ::close(fd);
        continue;
      }
      struct stat st{};
      if (!rotated && ::fstat(fd, &st) == 0) {
        (void)rotate(dir, st);
        rotated = tidy = true;
        ::close(fd);
        continue;  // the name is free now (or the rename failed and the file stays)
      }
      // Free again after this start's rotation: the rename failed, or another
      // start made the log by name and has not locked it yet. Share it.
      (void)::flock(fd, LOCK_SH);
      if (own_log_at(path, fd, folder)) return fd;
      ::close(fd);
      continue;
    }
    if (errno != EWOULDBLOCK) return fd;  // no locks on this file system: append, rotate nothing
    // A running process writes it, or another start holds it while it rotates it.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
      if (own_log_at(path, fd, folder)) return fd;
      ::close(fd);
      continue;
    }
    ::close(fd);
    timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  // A start that stays in the middle of its rotation (a stopped process):
  // append to the log the name holds, rotating nothing; only to one of its own.
  struct stat seen{}, end{};
  switch (judge_log_name(path, folder, seen, end)) {
    case LogName::kOwn: {
      int fd = open_existing_log(path, S_ISLNK(seen.st_mode));
      if (fd >= 0 && !own_log_at(path, fd, folder)) {
        ::close(fd);
        errno = EEXIST;
        return -1;
      }
      return fd;
    }
    case LogName::kMissing: {
      int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd >= 0) (void)owners::give_to_folder_owner(fd, folder);
      return fd;
    }
    case LogName::kNotOwn: errno = EEXIST; return -1;
    case LogName::kUnknown: return -1;
  }
  return -1;
}

}  // namespace

std::optional<std::vector<std::string>> rotated_log_names(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n.size() >= kRotatedPrefix.size() + kRotatedSuffix.size() &&
        n.substr(0, kRotatedPrefix.size()) == kRotatedPrefix &&
        n.substr(n.size() - kRotatedSuffix.size()) == kRotatedSuffix && valid_utf8(n))
      names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

bool rotated_log_older(std::string_view a, std::string_view b) {
  RotatedKey ka = rotated_key(a), kb = rotated_key(b);
  if (ka.base != kb.base) return ka.base < kb.base;
  if (ka.number.size() != kb.number.size()) return ka.number.size() < kb.number.size();
  if (ka.number != kb.number) return ka.number < kb.number;
  return a < b;
}

namespace {

// Writes the events kept since start-up to the log file, before any later
// event can reach it: the caller holds the slot's write lock.
void write_early_events(int fd) {
  std::lock_guard early(g_early_mu);
  if (!g_early_open) return;
  (void)fsutil::write_all(fd, g_early);
  if (g_early_dropped > 0 && g_filter.enabled(Level::Warn, kLogging)) {
    long long secs;
    long micros;
    now(secs, micros);
    std::string note = detail::format_event(Level::Warn, kLogging, "", "early log events not kept",
                                            {{"dropped", g_early_dropped}}, false, secs, micros);
    (void)fsutil::write_all(fd, note);
  }
  g_early_open = false;
  std::string().swap(g_early);
}

}  // namespace

bool current_log_read_by_descriptor() {
  std::shared_lock slot(g_slot_mu);
  return g_file_fd >= 0 && (::fcntl(g_file_fd, F_GETFL) & O_ACCMODE) == O_RDWR;
}

std::string current_log_tail(std::size_t max_bytes) {
  {
    std::shared_lock slot(g_slot_mu);
    if (g_file_fd >= 0 && (::fcntl(g_file_fd, F_GETFL) & O_ACCMODE) == O_RDWR) return tail_of(g_file_fd, max_bytes);
  }
  return read_file_tail(current_log_dir() / std::string(kLogName), max_bytes);
}

void attach_log_file(const std::filesystem::path& dir) {
  // Every way out but the attachment itself ends the keeping of early events.
  struct EndKeeping {
    ~EndKeeping() { discard_early_events(); }
  } end_keeping;
  const bool first = remember_dir(dir);
  // A folder reached through a link of another user's to a folder not
  // theirs is not this run's: no log file then, and no crash record there.
  if (const owners::Resolved way = owners::resolve(dir.string()); !way.refused.empty()) {
    if (first) g_dir_refused.store(true, std::memory_order_release);
    error(kLogging, "cannot use the log directory",
          {{"dir", display_path(dir)}, {"error", owners::planted_link_text(way.refused)}});
    return;
  }
  if (auto err = fsutil::make_dirs(dir)) {
    error(kLogging, "cannot create log directory", {{"dir", display_path(dir)}, {"error", *err}});
    return;
  }
  // From here on the folder by the way judged, with no link left in it.
  const owners::Resolved way = owners::resolve(dir.string());
  if (!way.refused.empty() || way.error != 0) {
    if (first && !way.refused.empty()) g_dir_refused.store(true, std::memory_order_release);
    error(kLogging, "cannot use the log directory",
          {{"dir", display_path(dir)},
           {"error", way.refused.empty() ? os_error_text(way.error) : owners::planted_link_text(way.refused)}});
    return;
  }
  const std::filesystem::path real = way.path;
  if (first) g_dir_fd.store(open_judged_dir(dir, way.path), std::memory_order_release);
  (void)::unlink((real / "Orvanta Parts.log").c_str());
  bool tidy = false;
  struct stat folder{};
  int fd = ::stat(real.c_str(), &folder) == 0 ? open_run_log(real, folder, tidy) : -1;
  int open_errno = errno;
  if (tidy) {
    prune(real);
    trim_panic_log(real, folder);
  }
  if (fd < 0) {
    error(kLogging, "failed to open log file", {{"error", os_error_text(open_errno)}});
    return;
  }
  if (!g_initialized.load()) {
    error(kLogging, "logging::init was not called before attach_log_file");
    ::close(fd);
    return;
  }
  std::unique_lock slot(g_slot_mu);
  if (g_file_fd >= 0) ::close(g_file_fd);
  write_early_events(fd);
  g_file_fd = fd;
  g_file_fd_seen.store(fd, std::memory_order_release);
}

}  // namespace ov::logging
