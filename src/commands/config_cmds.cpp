#include <algorithm>

#include "commands/bodies.hpp"
#include "state/config.hpp"
#include "state/config_lock.hpp"

namespace ov::cmd {

namespace {
constexpr size_t kMaxRecentProjects = 10;
}

json get_app_config(Core& core, const Args&) {
  AppConfig copy;
  {
    std::lock_guard lock(core.state.config.mutex);
    copy = core.state.config.value;
    core.state.config.page_view = copy;
  }
  return config_to_json(copy);
}

// The page sends the whole record with its own change in it. Only the fields
// in which it differs from what the page last saw are written, over the file
// as it is now, so that what another process changed in the meantime stays.
// Adopted only when the write succeeded.
json save_app_config(Core& core, const Args& a) {
  AppConfig sent = a.config("config");
  auto& slot = core.state.config;
  const auto file = config_file_path();
  ConfigDirLock held(file.parent_path());  // another process's lock is waited for without the mutex
  std::lock_guard lock(slot.mutex);
  const AppConfig seen = slot.page_view.value_or(slot.value);
  auto done = change_config(held, file, slot.value, slot.unsaved,
                            [&](AppConfig& c) { apply_changed_fields(c, sent, seen); });
  if (done.error) throw CommandError(*done.error);
  slot.value = std::move(done.record);
  slot.unsaved.clear();
  slot.page_view = std::move(sent);
  return nullptr;
}

// The change stays in memory even when the write fails; the next successful
// save writes it.
json add_recent_project(Core& core, const Args& a) {
  std::string dir = a.text("dir");
  std::optional<std::string> err;
  {
    err = record_config_change(core.state.config, [dir](AppConfig& c) {
      auto& recent = c.recent_projects;
      recent.erase(std::remove(recent.begin(), recent.end(), dir), recent.end());
      recent.insert(recent.begin(), dir);
      if (recent.size() > kMaxRecentProjects) recent.resize(kMaxRecentProjects);
    });
  }
  if (err) throw CommandError(*err);
  return nullptr;
}

}  // namespace ov::cmd
