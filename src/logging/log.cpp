#include "logging/log.hpp"

#include <cstdio>
#include <mutex>

namespace ov::logging {
namespace {
std::mutex g_out;
const char* level_name(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "";
}
}  // namespace

void init() {}

bool enabled(Level level, std::string_view) { return level <= Level::Info; }

void event(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  if (!enabled(level, target)) return;
  std::string line = std::string(level_name(level)) + " " + std::string(target) + ": " + std::string(message);
  for (auto& f : fields) {
    line += " " + f.name + "=" + (f.value.is_string() ? f.value.get<std::string>() : dump_json(f.value));
  }
  line += "\n";
  std::lock_guard lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Span::Span(Level, std::string_view, std::string_view, std::vector<Field>) {}
Span::~Span() = default;

}  // namespace ov::logging
