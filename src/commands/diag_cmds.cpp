#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "commands/bodies.hpp"
#include "commands/kicad_find.hpp"
#include "lib/spawn.hpp"
#include "lib/fsutil.hpp"
#include "lib/owner_rules.hpp"
#include "lib/utf8.hpp"
#include "logging/log.hpp"

namespace ov::cmd {
namespace {

// A text in double quotes with backslash escapes for quote, backslash and
// control characters (C0, DEL and the C1 range U+0080 to U+009F).
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(s[i]);
    // A C1 control is encoded as C2 80 .. C2 9F.
    if (ch == 0xC2 && i + 1 < s.size()) {
      unsigned char next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        char buf[12];
        std::snprintf(buf, sizeof buf, "\\u{%x}", next);
        out += buf;
        ++i;
        continue;
      }
    }
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", ch);
          out += buf;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  return out + "\"";
}

// A log name reached through a link of another user's to a file not theirs
// (its own name, or a folder on the way): its file is not shown (it may be
// any file of this user's that the link's owner chose), and the bundle says
// so in its place, naming that link.
std::optional<std::string> left_out(const std::filesystem::path& path) {
  const owners::Followed chain = owners::follow_links(path.string());
  if (!chain.refused) return std::nullopt;
  return "left out: " + owners::planted_link_text(chain.refused_link);
}

constexpr size_t kPanicTail = 32768;
constexpr size_t kCurrentTail = 64000;
constexpr size_t kPreviousTail = 16384;

}  // namespace

json frontend_log(Core&, const Args& a) {
  std::string level = a.text("level");
  std::string message = a.text("message");
  logging::Level lv = logging::Level::Info;
  if (level == "warn") lv = logging::Level::Warn;
  else if (level == "error") lv = logging::Level::Error;
  logging::event(lv, logging::kFrontend, message);
  return nullptr;
}

json open_log_dir(Core&, const Args&) {
  auto dir = logging::current_log_dir();
  if (auto err = fsutil::make_dirs(dir)) throw CommandError(*err);
  if (auto err = spawn_detached({"xdg-open", dir.string()})) throw CommandError(*err);
  return nullptr;
}

json get_debug_bundle(Core& core, const Args&) {
  std::string out = "=== Orvanta Parts debug bundle ===\n";
  out += "app version: " OV_VERSION "\n";
  out += "os: linux x86_64\n";
  out += "log dir: " + display_path(logging::current_log_dir()) + "\n";
  if (auto kicad = find_kicad()) out += "kicad: " + kicad->version + " at " + kicad->path + "\n";
  else out += "kicad: NOT DETECTED\n";
  {
    std::lock_guard lock(core.state.config.mutex);
    const AppConfig& c = core.state.config.value;
    out += "installed libraries: [";
    for (size_t i = 0; i < c.installed_libraries.size(); ++i)
      out += (i ? ", " : "") + quoted(c.installed_libraries[i]);
    out += "]\nlibrary versions: {";
    bool first = true;
    for (const auto& [k, v] : c.library_versions) {
      out += (first ? "" : ", ") + quoted(k) + ": " + quoted(v);
      first = false;
    }
    out += "}\n";
    out += std::string("auto-update app/db: ") + (c.auto_update_app ? "true" : "false") + "/" +
           (c.auto_update_db ? "true" : "false") + "\n";
  }
  auto dir = logging::current_log_dir();
  struct stat st{};
  if (::stat((dir / "panic.log").c_str(), &st) == 0) {
    if (auto left = left_out(dir / "panic.log")) out += "\n=== panic.log (recent) ===\n" + *left + "\n";
    else if (std::string tail = logging::read_file_tail(dir / "panic.log", kPanicTail); !tail.empty())
      out += "\n=== panic.log (recent) ===\n" + tail + "\n";
  }
  // The log this process writes, which other running processes may share
  // (a second start appends to the log of the first).
  out += "\n=== log tail (current session) ===\n";
  if (auto left = logging::current_log_read_by_descriptor() ? std::nullopt : left_out(dir / "orvanta-parts.log"))
    out += *left + "\n";
  else
    out += logging::current_log_tail(kCurrentTail) + "\n";
  if (auto names = logging::rotated_log_names(dir); names && !names->empty()) {
    std::string newest = *std::max_element(names->begin(), names->end(), logging::rotated_log_older);
    if (auto left = left_out(dir / newest)) out += "\n=== log tail (previous session) ===\n" + *left + "\n";
    else if (std::string tail = logging::read_file_tail(dir / newest, kPreviousTail); !tail.empty())
      out += "\n=== log tail (previous session) ===\n" + tail + "\n";
  }
  return out;
}

}  // namespace ov::cmd
