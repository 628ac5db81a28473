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
#include "lib/hex.hpp"
#include "lib/result.hpp"
#include "lib/utf8.hpp"
#include "logging/detail.hpp"
#include "logging/panic.hpp"

namespace ov::logging {
namespace detail {
namespace {

// ---- secrets ------------------------------------------------------------------

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A name that holds a credential, in any case, with "-" and "_" alike:
// anything ending in token, password, passwd, secret, api_key, apikey,
// authorization or cookie (access_token, client_secret, set-cookie, X-Api-Key...).
bool secret_name(std::string_view name) {
  std::string n = lower(name);
  std::replace(n.begin(), n.end(), '-', '_');
  for (std::string_view suffix : {"token", "password", "passwd", "secret", "api_key", "apikey", "authorization",
                                  "cookie"})
    if (ends_with(n, suffix)) return true;
  return false;
}

// A field whose value is an address: "url", "uri", or ending in "_url"/"_uri".
bool url_name(std::string_view name) {
  std::string n = lower(name);
  return n == "url" || n == "uri" || ends_with(n, "_url") || ends_with(n, "_uri");
}

constexpr std::string_view kRedacted = "<redacted>";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '-'; }
bool is_b64url(char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '-'; }
bool is_token68(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}
bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_scheme_char(char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '.' || c == '-'; }

// Where an address written in text ends.
bool ends_url(char c) {
  return is_blank(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' || c == '\\' || c == '(' ||
         c == ')' || c == '{' || c == '}' || c == '|' || c == '^';
}

// Where an unquoted credential value ends.
bool ends_value(char c) {
  return is_blank(c) || c == '&' || c == '"' || c == '\'' || c == '#' || c == ',' || c == ';' || c == '<' ||
         c == '>' || c == ')' || c == ']' || c == '}' || c == '\\';
}

// Every "scheme://" address in text keeps its scheme, host (with port) and
// path; user info ("user:pw@"), query and fragment are left out.
std::string strip_urls(std::string_view text) {
  std::string out;
  size_t done = 0;  // text[0, done) is in out
  size_t from = 0;
  while (true) {
    size_t sep = text.find("://", from);
    if (sep == std::string_view::npos) break;
    from = sep + 3;
    size_t start = sep;
    while (start > done && is_scheme_char(text[start - 1])) --start;
    while (start < sep && !is_alpha(text[start])) ++start;
    if (start == sep) continue;
    size_t end = from;
    while (end < text.size() && !ends_url(text[end])) ++end;
    while (end > from && std::string_view(".,;:!").find(text[end - 1]) != std::string_view::npos) --end;
    size_t host_end = from;
    while (host_end < end && text[host_end] != '/' && text[host_end] != '?' && text[host_end] != '#') ++host_end;
    size_t host = from;
    if (size_t at = text.substr(from, host_end - from).rfind('@'); at != std::string_view::npos) host = from + at + 1;
    size_t path_end = host_end;
    while (path_end < end && text[path_end] != '?' && text[path_end] != '#') ++path_end;
    out.append(text.substr(done, from - done));
    out.append(text.substr(host, path_end - host));
    done = end;
    from = end;
  }
  out.append(text.substr(done));
  return out;
}

// A JWT at i: "eyJ", then three base64url segments joined by "." (the last
// may be empty). Returns its end, or i when there is none.
size_t jwt_end(std::string_view t, size_t i) {
  if (t.substr(i, 3) != "eyJ") return i;
  size_t j = i;
  for (int seg = 0; seg < 3; ++seg) {
    size_t s = j;
    while (j < t.size() && is_b64url(t[j])) ++j;
    if (seg < 2 && (j == s || j >= t.size() || t[j] != '.')) return i;
    if (seg < 2) ++j;
  }
  return j;
}

// The authorization schemes whose credential is one word, in any case.
bool bare_scheme_word(std::string_view w) {
  std::string l = lower(w);
  return l == "bearer" || l == "basic" || l == "token";
}

// An authorization scheme word.
bool scheme_word(std::string_view w) {
  std::string l = lower(w);
  return bare_scheme_word(w) || l == "digest" || l == "negotiate";
}

// A word after "bearer", "basic" or "token" that looks like a credential
// rather than prose ("the bearer of news", "basic idea", "token expired"):
// six or more token characters with a digit, one of + / = _ ~, or a capital
// after a small letter.
bool credential_like(std::string_view v) {
  if (v.size() < 6) return false;
  char prev = 0;
  for (char c : v) {
    if (is_digit(c) || c == '+' || c == '/' || c == '=' || c == '_' || c == '~') return true;
    if (c >= 'A' && c <= 'Z' && prev >= 'a' && prev <= 'z') return true;
    prev = c;
  }
  return false;
}

// The end of a token68 value at j ("abc+/.~-" followed by any "=").
size_t token68_end(std::string_view t, size_t j) {
  while (j < t.size() && is_token68(t[j])) ++j;
  while (j < t.size() && t[j] == '=') ++j;
  return j;
}

// What to hide of the value at j of a credential key that `sep` (":" or
// "=") follows: [begin, end). Of a quoted value only its inside is hidden.
struct Value {
  size_t begin, end;
};

std::optional<Value> credential_value(std::string_view t, size_t j, char sep, std::string_view name) {
  if (j >= t.size()) return std::nullopt;
  std::string_view quote;
  if (t.substr(j, 2) == "\\\"") quote = "\\\"";
  else if (t[j] == '"' || t[j] == '\'') quote = t.substr(j, 1);
  if (!quote.empty()) {
    size_t begin = j + quote.size();
    size_t close = begin;
    while (close < t.size()) {
      if (quote.size() == 1 && t[close] == '\\' && close + 1 < t.size()) {
        close += 2;
        continue;
      }
      if (t.substr(close, quote.size()) == quote) break;
      ++close;
    }
    if (close >= t.size()) close = t.size();
    if (close == begin) return std::nullopt;
    return Value{begin, close};
  }
  if (t[j] == '{' || t[j] == '[') return std::nullopt;  // its own keys are looked at one by one
  std::string n = lower(name);
  std::replace(n.begin(), n.end(), '-', '_');
  if (sep == ':' && ends_with(n, "cookie")) {
    // A cookie header: every cookie of the line.
    size_t e = j;
    while (e < t.size() && t[e] != '\n' && t[e] != '\r') ++e;
    return e > j ? std::optional<Value>(Value{j, e}) : std::nullopt;
  }
  size_t begin = j;
  if (ends_with(n, "authorization")) {
    // "Bearer x", "Basic x": the scheme stays, its credential goes.
    size_t w = j;
    while (w < t.size() && is_alpha(t[w])) ++w;
    size_t v = w;
    while (v < t.size() && is_space(t[v])) ++v;
    if (w > j && v > w && v < t.size() && scheme_word(t.substr(j, w - j))) begin = v;
  }
  size_t e = begin;
  while (e < t.size() && !ends_value(t[e])) ++e;
  if (e == begin) return std::nullopt;
  return Value{begin, e};
}

// The spans of t that hold credentials (see redact_text), in order.
std::vector<Value> credential_spans(std::string_view t) {
  std::vector<Value> hidden;
  size_t i = 0;
  // Text is looked at word by word (a word: a run of letters, digits, "_"
  // and "-"); every skip below ends before a character that starts no word,
  // so no word is entered in its middle.
  while (i < t.size()) {
    if (!is_name_char(t[i]) || (i > 0 && is_name_char(t[i - 1]))) {
      ++i;
      continue;
    }
    size_t name_end = i;
    while (name_end < t.size() && is_name_char(t[name_end])) ++name_end;
    // A JWT, also after dashes ("--id=-eyJ..."). It never starts inside a
    // dotted run, so each character is looked at by at most one attempt.
    size_t first = i;
    while (first < name_end && t[first] == '-') ++first;
    if (size_t e = i > 0 && t[i - 1] == '.' ? first : jwt_end(t, first); e > first) {
      hidden.push_back({first, e});
      i = e;
      continue;
    }
    std::string_view name = t.substr(i, name_end - i);
    i = name_end;
    if (secret_name(name)) {
      size_t j = name_end;
      if (t.substr(j, 2) == "\\\"") j += 2;
      else if (j < t.size() && (t[j] == '"' || t[j] == '\'')) ++j;
      while (j < t.size() && is_space(t[j])) ++j;
      // "=" also percent-encoded, as a query written into a path has it, or
      // encoded twice ("%253D"), as an address inside a query parameter has
      // it: the value is then hidden up to where the text itself ends it.
      size_t encoded_eq = 0;
      if (t.substr(j, 3) == "%3D" || t.substr(j, 3) == "%3d") encoded_eq = 3;
      else if (t.substr(j, 5) == "%253D" || t.substr(j, 5) == "%253d") encoded_eq = 5;
      if (j < t.size() && (t[j] == '=' || t[j] == ':' || encoded_eq)) {
        char sep = encoded_eq ? '=' : t[j];
        j += encoded_eq ? encoded_eq : 1;
        while (j < t.size() && is_space(t[j])) ++j;
        if (auto v = credential_value(t, j, sep, name)) {
          hidden.push_back(*v);
          i = v->end;
          continue;
        }
      }
    }
    if (bare_scheme_word(name)) {
      size_t j = name_end;
      while (j < t.size() && is_space(t[j])) ++j;
      bool header_spelling = name == "Bearer";
      size_t e = j;
      if (j > name_end && header_spelling) {
        while (e < t.size() && !ends_value(t[e])) ++e;
      } else if (j > name_end) {
        e = token68_end(t, j);
      }
      if (e > j && (header_spelling || credential_like(t.substr(j, e - j)))) {
        hidden.push_back({j, e});
        i = e;
      }
    }
  }
  return hidden;
}

// The text with its percent-encoding undone until none is left ("%25253D"
// is "="), and where each of its characters begins in the text: the
// characters of the decoded text come from consecutive, adjoining pieces of
// the text, so `from` has one more entry, the text's end. One pass: every
// "%XY" that decoding makes is decoded as soon as its last character is
// there (no "%XY" overlaps another, so the order does not matter).
struct Decoded {
  std::string text;
  std::vector<size_t> from;
};

Decoded percent_decoded(std::string_view t) {
  Decoded d;
  d.text.reserve(t.size());
  d.from.reserve(t.size() + 1);
  for (size_t i = 0; i < t.size(); ++i) {
    d.text.push_back(t[i]);
    d.from.push_back(i);
    size_t n = d.text.size();
    int hi = 0, lo = 0;
    while (n >= 3 && d.text[n - 3] == '%' && (hi = hex_value(d.text[n - 2])) >= 0 &&
           (lo = hex_value(d.text[n - 1])) >= 0) {
      d.text.resize(n - 2);
      d.text[n - 3] = static_cast<char>(hi * 16 + lo);
      d.from.resize(n - 2);
      n -= 2;
    }
  }
  d.from.push_back(t.size());
  return d;
}

// Hides credentials that slipped into a text:
// - the value of a credential key (secret_name) in the forms key=value,
//   key: value, "key": "value" and key='value', and header values such as
//   "Authorization: Bearer <x>" or "Cookie: <every cookie of the line>";
// - "Bearer <x>" in the header's spelling, and bearer, basic or token in any
//   case before a credential-like word, so prose such as "the bearer of news"
//   stays as written;
// - JWTs (three base64url segments joined by ".", starting "eyJ");
// - the user info, query and fragment of every "scheme://" address.
// The first three also in every spelling that undoing percent-encoding, once
// or more often, turns into one ("token%3A x", "token%20%3D%20x",
// "token%25253Dx"): the text is looked at as written and as decoded, and what
// either hides is hidden in the text as written; the rest of it stays as
// written.
std::string redact_text(std::string_view raw) {
  std::string stripped = strip_urls(raw);
  std::string_view t = stripped;
  std::vector<Value> hidden = credential_spans(t);
  if (t.find('%') != std::string_view::npos) {
    Decoded d = percent_decoded(t);
    if (d.text.size() != t.size()) {
      for (const Value& v : credential_spans(d.text)) hidden.push_back({d.from[v.begin], d.from[v.end]});
      std::sort(hidden.begin(), hidden.end(), [](const Value& a, const Value& b) { return a.begin < b.begin; });
    }
  }
  std::string out;
  out.reserve(t.size());
  size_t done = 0;  // t[0, done) is in out
  for (size_t k = 0; k < hidden.size();) {
    size_t begin = hidden[k].begin, end = hidden[k].end;
    // Spans that overlap are hidden as one.
    for (++k; k < hidden.size() && hidden[k].begin < end; ++k) end = std::max(end, hidden[k].end);
    if (begin < done) begin = done;
    out.append(t.substr(done, begin - done));
    out.append(kRedacted);
    done = std::max(done, end);
  }
  out.append(t.substr(done));
  return out;
}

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

// The remembered log directory: set at most once.
std::mutex g_dir_mu;
std::optional<std::filesystem::path> g_dir;
char g_dir_cstr[4096];
std::atomic<bool> g_dir_set{false};

struct SpanText {
  std::string plain;
  std::string coloured;
};
thread_local std::vector<SpanText> t_spans;

void remember_dir(const std::filesystem::path& dir) {
  std::lock_guard lock(g_dir_mu);
  if (g_dir) return;
  g_dir = dir;
  const std::string& s = dir.native();
  if (s.size() < sizeof g_dir_cstr) {
    std::memcpy(g_dir_cstr, s.c_str(), s.size() + 1);
    g_dir_set.store(true, std::memory_order_release);
  }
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
const char* remembered_log_dir() {
  return g_dir_set.load(std::memory_order_acquire) ? g_dir_cstr : nullptr;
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
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string tail = tail_of(fd, max_bytes);
  ::close(fd);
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

// Moves the previous run's log (`st` its metadata) to its rotated name.
void rotate(const std::filesystem::path& dir, const struct stat& st) {
  auto current = dir / std::string(kLogName);
  auto target = dir / (std::string(kRotatedPrefix) + rotation_stamp(st) + std::string(kRotatedSuffix));
  (void)::rename(current.c_str(), target.c_str());
}

void prune(const std::filesystem::path& dir) {
  auto names = rotated_log_names(dir);
  if (!names || names->size() <= kKeepRotated) return;
  std::sort(names->begin(), names->end());
  for (size_t i = 0; i + kKeepRotated < names->size(); ++i) (void)::unlink((dir / (*names)[i]).c_str());
}

void trim_panic_log(const std::filesystem::path& dir) {
  auto path = dir / "panic.log";
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= kPanicTrimAbove) return;
  std::string tail = read_file_tail(path, kPanicKeep);
  if (tail.empty()) return;  // never empty the file because the tail was unreadable
  (void)fsutil::replace_file_atomically(path, tail, 0600);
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

// Whether fd is still the file that `path` names (after links).
bool names_same_file(const std::filesystem::path& path, int fd) {
  struct stat a{}, b{};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens an existing log for appending; for reading too where the file allows
// it, so that the debug bundle can read this run's log through it.
int open_existing_log(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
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
// into place. Where the file system has no unnamed files (or /proc is
// missing), it is created by name and locked at once. -1 with errno EEXIST
// when another start made the log first, or took the one made by name away.
int create_locked_log(const std::filesystem::path& dir, const std::filesystem::path& path) {
  int fd = -1;
#ifdef OV_TEST_BUILD
  if (!test_by_name_gate())
#endif
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) {
    (void)::flock(fd, LOCK_SH);  // nobody else can reach it yet: never waits
    (void)::fcntl(fd, F_SETFL, O_APPEND);
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      // Written through a descriptor opened by the name, which the process's
      // open files then show (the unnamed one shows as deleted); its lock is
      // taken before the first one lets go.
      int named = open_existing_log(path);
      if (named >= 0 && names_same_file(path, named) && names_same_file(path, fd) &&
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
  fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
#ifdef OV_TEST_BUILD
  test_wait_for_gate();
#endif
  // Another start may have found it before the lock, taken it for an ended
  // run's log and moved it away (or be moving it): then look again.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fd;  // no locks on this file system
  } else if (names_same_file(path, fd)) {
    return fd;
  }
  ::close(fd);
  errno = EEXIST;
  return -1;
}

// Opens "orvanta-parts.log" in dir for this run, holding the shared lock on
// it. `tidy` is set when no running process writes the log (this start rotated
// it, or there was none), so that the rotated logs and "panic.log" may be
// pruned and trimmed. -1 with errno set when the log cannot be opened.
int open_run_log(const std::filesystem::path& dir, bool& tidy) {
  auto path = dir / std::string(kLogName);
  bool rotated = false;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd = open_existing_log(path);
    if (fd < 0 && errno == EISDIR && !rotated) {
      // A directory in its place, which nobody writes: moved away like a log.
      struct stat st{};
      if (::stat(path.c_str(), &st) == 0) rotate(dir, st);
      rotated = tidy = true;
      continue;
    }
    if (fd < 0) {
      if (errno != ENOENT) return -1;
      tidy = true;
      fd = create_locked_log(dir, path);
      if (fd >= 0 || errno != EEXIST) return fd;
      continue;  // another start made it first: share that one
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Nobody writes it. It may have been renamed between the open and the
      // lock (another start rotated it): then look again.
      if (!names_same_file(path, fd)) {
        ::close(fd);
        continue;
      }
      struct stat st{};
      if (!rotated && ::fstat(fd, &st) == 0) {
        rotate(dir, st);
        rotated = tidy = true;
        ::close(fd);
        continue;  // the name is free now (or the rename failed and the file stays)
      }
      // Free again after this start's rotation: the rename failed, or another
      // start made the log by name and has not locked it yet. Share it.
      (void)::flock(fd, LOCK_SH);
      if (names_same_file(path, fd)) return fd;
      ::close(fd);
      continue;
    }
    if (errno != EWOULDBLOCK) return fd;  // no locks on this file system: append, rotate nothing
    // A running process writes it, or another start holds it while it rotates it.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
      if (names_same_file(path, fd)) return fd;
      ::close(fd);
      continue;
    }
    ::close(fd);
    timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  // A start that stays in the middle of its rotation (a stopped process): append
  // to whatever the name holds, rotating nothing.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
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
  remember_dir(dir);
  if (auto err = fsutil::make_dirs(dir)) {
    error(kLogging, "cannot create log directory", {{"dir", display_path(dir)}, {"error", *err}});
    return;
  }
  (void)::unlink((dir / "Orvanta Parts.log").c_str());
  bool tidy = false;
  int fd = open_run_log(dir, tidy);
  int open_errno = errno;
  if (tidy) {
    prune(dir);
    trim_panic_log(dir);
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
