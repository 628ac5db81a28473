// The KiCad commands: the installation found from the per-user configuration
// directory, and a first look at a project directory. Nothing here reads a
// KiCad file; directories are listed and names tested for existence.
#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/bodies.hpp"
#include "commands/kicad_find.hpp"
#include "lib/dirs.hpp"
#include "lib/utf8.hpp"

namespace ov::cmd {
namespace {

namespace fs = std::filesystem;

// The extension of a file name is the text after its last dot; a name whose
// only dot is its first character (".kicad_pro") has none.
bool is_project_file(const std::string& name) {
  static const std::string kExt = ".kicad_pro";
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot, std::string::npos, kExt) == 0;
}

// Follows symbolic links; any kind of file counts.
bool path_exists(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

bool dir_exists(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry names of dir in listing order ("." and ".." left out); nullopt
// when it cannot be listed.
std::optional<std::vector<std::string>> list_names(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

}  // namespace

json detect_kicad(Core&, const Args&) {
  auto info = find_kicad();
  if (!info) return nullptr;
  // The two directories are paths written as text: a home path that is not
  // UTF-8 cannot be written, so the answer is an error, not a mangled path.
  if (!valid_utf8(home_dir().native())) throw CommandError("path contains invalid UTF-8 characters");
  return kicad_info_to_json(*info);
}

json list_kicad_projects(Core&, const Args& a) {
  fs::path dir = a.text("dir");
  json out = json::array();
  if (!dir_exists(dir)) return out;
  auto names = list_names(dir);
  if (!names) return out;
  for (const auto& name : *names) {
    // Joined as a path, so "dir/" gives "dir/name" with one separator.
    if (is_project_file(name)) out.push_back(display_path(dir / name));
  }
  return out;
}

json validate_kicad_project(Core&, const Args& a) {
  fs::path dir = a.text("dir");
  json out = json::object();
  std::optional<std::string> project_name;
  bool sym = false, fp = false;
  if (dir_exists(dir)) {
    if (auto names = list_names(dir)) {
      for (const auto& name : *names) {
        if (!is_project_file(name)) continue;
        project_name = lossy_utf8(name.substr(0, name.rfind('.')));
        break;
      }
    }
    sym = path_exists(dir / "sym-lib-table");
    fp = path_exists(dir / "fp-lib-table");
  }
  out["valid"] = project_name.has_value();
  out["project_name"] = project_name ? json(*project_name) : json(nullptr);
  out["has_sym_table"] = sym;
  out["has_fp_table"] = fp;
  return out;
}

}  // namespace ov::cmd
