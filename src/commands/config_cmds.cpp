#include <algorithm>

#include "commands/bodies.hpp"
#include "state/config.hpp"

namespace ov::cmd {

namespace {
constexpr size_t kMaxRecentProjects = 10;
}

json get_app_config(Core& core, const Args&) {
  AppConfig copy;
  {
    std::lock_guard lock(core.state.config.mutex);
    copy = core.state.config.value;
  }
  return config_to_json(copy);
}

// Written first, adopted only when the write succeeded.
json save_app_config(Core& core, const Args& a) {
  AppConfig next = a.config("config");
  std::lock_guard lock(core.state.config.mutex);
  if (auto err = save_config(config_file_path(), next)) throw CommandError(*err);
  core.state.config.value = std::move(next);
  return nullptr;
}

// The change stays in memory even when the write fails; the next successful
// save writes it.
json add_recent_project(Core& core, const Args& a) {
  std::string dir = a.text("dir");
  std::optional<std::string> err;
  {
    std::lock_guard lock(core.state.config.mutex);
    auto& recent = core.state.config.value.recent_projects;
    recent.erase(std::remove(recent.begin(), recent.end(), dir), recent.end());
    recent.insert(recent.begin(), dir);
    if (recent.size() > kMaxRecentProjects) recent.resize(kMaxRecentProjects);
    err = save_config(config_file_path(), core.state.config.value);
  }
  if (err) throw CommandError(*err);
  return nullptr;
}

}  // namespace ov::cmd
