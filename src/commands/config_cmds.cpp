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
  }
  return config_to_json(copy);
}

// The page sends the whole record with its own change in it, and names the
// fields it changed ("changed"): only those are written, over the file as it
// is now, so that what another process changed in the meantime stays. A
// caller that sends no such list (or null) saves and takes the whole record.
// Taken only when the write succeeded; a failed save changes nothing in memory.
json save_app_config(Core& core, const Args& a) {
  AppConfig sent = a.config("config");
  std::optional<ConfigFields> changed = a.config_fields("changed");
  auto& slot = core.state.config;
  const auto file = config_file_path();
  ConfigDirLock held(file.parent_path());  // another process's lock is waited for without the mutex
  std::lock_guard lock(slot.mutex);
  ConfigEdit edit([&](AppConfig& c) {
    if (changed) copy_config_fields(c, sent, *changed);
    else c = sent;
  });
  auto done = change_config(held, file, slot.value, slot.unsaved, edit);
  if (done.error) throw CommandError(*done.error);
  slot.value = std::move(done.record);
  slot.unsaved.clear();
  return nullptr;
}

// The change stays in memory even when the write fails; the next change
// that is written writes it. Kept, it is made again over whatever the file
// holds then: it puts the directory first and leaves every other entry in its
// order, whatever the list held, so it takes back nothing that another
// process did (a list of ten loses its last entry, as to any new project).
json add_recent_project(Core& core, const Args& a) {
  std::string dir = a.text("dir");
  std::optional<std::string> err;
  {
    err = record_config_change(core.state.config, ConfigEdit([dir](AppConfig& c) {
                                 auto& recent = c.recent_projects;
                                 recent.erase(std::remove(recent.begin(), recent.end(), dir), recent.end());
                                 recent.insert(recent.begin(), dir);
                                 if (recent.size() > kMaxRecentProjects) recent.resize(kMaxRecentProjects);
                               }));
  }
  if (err) throw CommandError(*err);
  return nullptr;
}

}  // namespace ov::cmd
