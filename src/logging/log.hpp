#pragma once
// Structured log events: a level, a target (the module path), a message and
// named fields. Events pass the one filter set up by init() (from OV_LOG) and
// go to standard output (coloured unless NO_COLOR is non-empty) and, once
// attach_log_file() has run, to "orvanta-parts.log" (never coloured).
//
// Text form of one event (one line, unless the message holds line feeds):
//   2025-01-02T03:04:05.123456Z  WARN outer{key=v}:inner: orvanta_parts_lib::state: message library=x path=/y
// Each further line of a message or a field value is indented by two spaces,
// so that every line starting with a time stamp is an event of its own and
// no logged text can pass for another one. Control characters other than
// line feed and tab are written escaped ("\x1b"), so logged text can never
// drive a terminal. Credentials never
// reach either output: fields named like one (token, authorization,
// password, secret, api_key, cookie...) are written "<redacted>", and the
// message and every field value hide credential values, JWTs and the user
// info, query and fragment of addresses (detail::sanitize says which forms).
//
// Events logged before attach_log_file() are kept in memory (the first 1,000
// events, at most 256 KiB of text) and written to the log file first when it
// attaches, so the start-up warnings reach the file and the debug bundle.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace ov::logging {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Field {
  std::string name;
  json value;  // a string, number or flag
};

// Targets used by the modules of the native side.
inline constexpr std::string_view kLib = "orvanta_parts_lib";
inline constexpr std::string_view kState = "orvanta_parts_lib::state";
inline constexpr std::string_view kCommands = "orvanta_parts_lib::commands";
inline constexpr std::string_view kDb = "orvanta_parts_lib::db";
inline constexpr std::string_view kDownload = "orvanta_parts_lib::download";
inline constexpr std::string_view kAuth = "orvanta_parts_lib::auth";
inline constexpr std::string_view kLogging = "orvanta_parts_lib::logging";
// Messages forwarded from the page.
inline constexpr std::string_view kFrontend = "frontend";
// GLib/GTK/WebKit messages arrive as "gtk::<log domain>" or "webkit::<log domain>".
inline constexpr std::string_view kGtk = "gtk";
inline constexpr std::string_view kWebkit = "webkit";

// True when an event of this level and target would be written.
bool enabled(Level level, std::string_view target);

void event(Level level, std::string_view target, std::string_view message,
           std::vector<Field> fields = {});

inline void error(std::string_view target, std::string_view msg, std::vector<Field> f = {}) {
  event(Level::Error, target, msg, std::move(f));
}
inline void warn(std::string_view target, std::string_view msg, std::vector<Field> f = {}) {
  event(Level::Warn, target, msg, std::move(f));
}
inline void info(std::string_view target, std::string_view msg, std::vector<Field> f = {}) {
  event(Level::Info, target, msg, std::move(f));
}
inline void debug(std::string_view target, std::string_view msg, std::vector<Field> f = {}) {
  event(Level::Debug, target, msg, std::move(f));
}

// A span: events logged on this thread while it lives carry its name and
// fields ("name{a=1 b=x}:" before the target). Spans nest; a span that the
// filter rejects is not shown.
class Span {
 public:
  Span(Level level, std::string_view target, std::string_view name, std::vector<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  bool entered_ = false;
};

// Sets up the filter and the standard-output layer from OV_LOG and NO_COLOR,
// and forwards GLib's structured log (GTK, GDK, WebKit...) into the same
// filter. Called once at start-up; a second call does nothing.
void init();

// The per-application log directory: the data base directory (XDG_DATA_HOME
// when absolute, else ~/.local/share) / application identifier / "logs".
// nullopt when no home directory is known (no fallback to the current dir).
std::optional<std::filesystem::path> log_dir();

// The remembered log directory (set by attach_log_file), else the temporary
// directory (TMPDIR when set and non-empty, else "/tmp").
std::filesystem::path current_log_dir();

// The last max_bytes bytes of a file as text (invalid UTF-8 replaced by
// U+FFFD); the empty text when the file cannot be read or is not a regular
// file (a FIFO or a device is neither waited on nor read), or when the name is
// a link of another user's to a file not theirs (lib/owner_rules.hpp).
std::string read_file_tail(const std::filesystem::path& path, std::size_t max_bytes);

// Opens and attaches "orvanta-parts.log", the events kept since start-up
// first. The process holds a shared lock (flock) on the file for as long as
// it runs. A start that finds no running process holding it rotates the
// previous run's log first ("orvanta-parts-" + the UTC date and time of its
// last change + ".log", with "-1", "-2"... before ".log" when rotated logs
// have that time already: a rotation never replaces one), then prunes the
// rotated logs to the five newest and trims "panic.log"; a start that finds
// one appends to that process's log and rotates, prunes and trims nothing
// (each event is one write, so the lines of the two never mix). Never fails: each failure is logged and ends the step
// early (the kept events are then dropped).
void attach_log_file(const std::filesystem::path& dir);

// The last max_bytes bytes of the log this process writes, as text (invalid
// UTF-8 replaced): read through the process's own descriptor, so that it is
// this run's file whatever the name "orvanta-parts.log" holds by now; when no
// log file is attached, that name in current_log_dir().
std::string current_log_tail(std::size_t max_bytes);

// Whether current_log_tail reads through the process's own descriptor (a log
// file is attached, and open for reading too), not by name.
bool current_log_read_by_descriptor();

// The names in `dir` of rotated logs ("orvanta-parts-" ... ".log", valid
// UTF-8), in listing order; nullopt when the directory cannot be listed.
std::optional<std::vector<std::string>> rotated_log_names(const std::filesystem::path& dir);

// Whether the rotated log named `a` is older than the one named `b`: by
// name in byte order, where a name that a later rotation of the same second
// got ("orvanta-parts-20250102-030405-1.log", "-2"...; a number of up to
// eighteen digits, without a leading zero) comes after the name of the stamp
// alone and after every smaller number. Pruning keeps the five
// that this orders last; the last is the previous session's log.
bool rotated_log_older(std::string_view a, std::string_view b);

// Ends the keeping of early events without a log file (the setup step when
// there is no log directory); they stay on standard output only.
void discard_early_events();

}  // namespace ov::logging
