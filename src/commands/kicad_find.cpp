/*
 * Picks one KiCad version directory under the user's configuration directory and derives the
 * matching library directory from its name. Directory entries are filtered, given a number and
 * sorted, and the front one fills a KicadInfo, which to_json turns into the answer for the page.
 */
#include "commands/kicad_find.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "lib/dirs.hpp"
#include "lib/utf8.hpp"

namespace ov {
namespace {

// The whole name read as a decimal floating-point number; 0 when it is not one.
// from_chars, unlike strtod, ignores the locale: "9.0" is nine even where the
// decimal separator is a comma.
double version_number(const std::string& name) {
  for (char ch : name) {
    // Keeps out words such as "inf" and "nan", which from_chars would read as numbers; a NaN would
    // break the ordering the sort relies on.
    if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == 'e' || ch == 'E' || ch == '+' || ch == '-')) return 0;
  }
  const char* begin = name.data();
  const char* end = begin + name.size();
  double v = 0;
  auto [ptr, ec] = std::from_chars(begin, end, v, std::chars_format::general);
  // Trailing text or a value out of range gives 0, so "9.0.1" ranks below "8.0".
  if (ec != std::errc() || ptr != end) return 0;
  return v;
}

}  // namespace

std::optional<KicadInfo> find_kicad() {
  auto home = home_dir();
  if (home.empty()) return std::nullopt;
  auto kicad = home / ".config/kicad";
  struct stat st{};
  if (::stat(kicad.c_str(), &st) != 0) return std::nullopt;
  DIR* d = ::opendir(kicad.c_str());
  if (!d) return std::nullopt;
  struct Candidate {
    std::string name;
    double number;
  };
  std::vector<Candidate> candidates;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] < '0' || name[0] > '9' || name.find('.') == std::string::npos) continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not report the entry type; lstat then decides, and still refuses
    // symbolic links.
    if (e->d_type == DT_UNKNOWN) {
      struct stat es{};
      is_dir = ::lstat((kicad / name).c_str(), &es) == 0 && S_ISDIR(es.st_mode);
    }
    if (!is_dir) continue;
    candidates.push_back({name, version_number(name)});
  }
  ::closedir(d);
  if (candidates.empty()) return std::nullopt;
  // Compared as numbers, "10.0" comes before "9.0", which a text comparison would reverse.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.number > b.number; });
  const std::string& name = candidates.front().name;
  KicadInfo info;
  info.path = "/usr/bin/kicad";
  info.version = lossy_utf8(name);
  // Both paths use the raw name, not the converted version text, so they still match the bytes on
  // disk.
  info.config_path = kicad / name;
  info.lib_path = home / ("Documents/KiCad/" + name);
  info.config_dir = display_path(info.config_path);
  info.lib_dir = display_path(info.lib_path);
  return info;
}

void to_json(json& j, const KicadInfo& info) {
  j = {{"path", info.path}, {"version", info.version}, {"config_dir", info.config_dir}, {"lib_dir", info.lib_dir}};
}

}  // namespace ov
