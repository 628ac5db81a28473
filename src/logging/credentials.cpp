#include "logging/credentials.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "lib/hex.hpp"
#include "logging/detail.hpp"

namespace ov::logging::detail {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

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

}  // namespace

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

}  // namespace ov::logging::detail
