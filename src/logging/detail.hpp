#pragma once
// Internals of the logging module shared by log.cpp, panic.cpp and the tests.
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"

namespace ov::logging::detail {

// The text with its ASCII letters in lower case.
inline std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// One filter directive: a level alone (empty target) or target=level.
// Level 0 is "off".
struct Directive {
  std::string target;
  int level = 0;
};

struct Filter {
  std::vector<Directive> directives;
  bool enabled(Level level, std::string_view target) const;
};

// Parses OV_LOG strictly: pieces split at ",", empty pieces skipped; any piece
// that is not a directive gives nullopt (the caller then uses the default).
std::optional<Filter> parse_filter(std::string_view text);

// level info, with the window-system and web-view layers at warn.
Filter default_filter();

// Escapes control characters other than line feed and tab ("\x1b"); invalid
// UTF-8 becomes U+FFFD; C1 controls and the line and paragraph separators
// (U+2028, U+2029) are escaped too ("\u{9b}").
std::string escape_controls(std::string_view text);

// What stands before each further line of an event's text.
inline constexpr std::string_view kContinuationIndent = "  ";

// What every logged message and field value goes through: credentials
// hidden, then control characters escaped. Hidden ("<redacted>") are:
// - the value of a key whose name ends in token, password, passwd, secret,
//   api_key, apikey, authorization or cookie (any case, "-" or "_"), as
//   key=value, key: value, "key": "value" (also JSON inside a JSON string)
//   or key='value'; after an authorization key a scheme word (Bearer, Basic,
//   Token...) stays; after "cookie:"/"set-cookie:" the rest of the line goes;
// - the word after "Bearer ", and after bearer, basic or token in any case
//   when it looks like a credential (prose such as "the bearer of" stays);
// - JWTs: "eyJ..." base64url segments joined by two dots;
// - these three also in any spelling that undoing percent-encoding (to any
//   depth: "token%25253Dx") turns into one, such as "token%3Ax" or
//   "token%20%3D%20x"; the rest of such a text is written as it stands;
// - in every "scheme://" address the user info, query and fragment: only
//   scheme, host (and port) and path are written.
std::string sanitize(std::string_view text);

// One formatted event line, ending with a line feed. `spans` is the text of
// the enclosing spans ("a{x=1}:b:"), empty when there are none.
std::string format_event(Level level, std::string_view target, std::string_view spans,
                         std::string_view message, const std::vector<Field>& fields, bool colour,
                         long long unix_seconds, long micros);

// Time stamp "YYYY-MM-DDTHH:MM:SS.uuuuuuZ" into buf (at least 32 bytes);
// async-signal-safe. Returns the length.
int format_timestamp(char* buf, long long unix_seconds, long micros);

// Civil date of a Unix time in UTC; async-signal-safe.
struct Civil {
  long long year;
  int month, day, hour, minute, second;
};
Civil civil_from_unix(long long unix_seconds);

// For the crash path, which may take no lock: the descriptor of the attached
// log file (-1 when none), whether standard output is coloured, whether the
// panic report event passes the filter, a descriptor (O_PATH) of the log
// directory as it was judged when the log was attached (-1 when none), and
// the remembered log directory (nullptr when none, or when it is reached
// through a link that may not be followed).
int log_file_fd();
bool stdout_colour();
bool panic_event_enabled();
int log_dir_fd();
const char* remembered_log_dir();

}  // namespace ov::logging::detail
