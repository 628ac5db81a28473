#pragma once
// Structured log events: a level, a target (the module path), a message and
// named fields. Events pass the filter set up by init() and go to standard
// output and, once attached, to the log file.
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

// A span: events logged on this thread while it lives carry its name and fields.
class Span {
 public:
  Span(Level level, std::string_view target, std::string_view name, std::vector<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  bool entered_ = false;
};

// Sets up the filter and the standard-output layer from OV_LOG and NO_COLOR.
void init();

}  // namespace ov::logging
