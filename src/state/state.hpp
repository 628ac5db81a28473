#pragma once
// The one managed state of the application. Each member has its own lock;
// no code path holds two of them at once, and none across a network request.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "state/part_detail.hpp"
#include "lib/json.hpp"
#include "state/config.hpp"
#include "state/config_lock.hpp"
#include "state/session.hpp"

namespace ov {

template <class T>
struct Guarded {
  std::mutex mutex;
  T value;
};

// The configuration. `unsaved` holds the changes in `value` that could not
// be written, in their order: the next change that is written makes them
// again over the file as it is then, each where the file still holds what
// it touched when it was made (see ConfigEdit).
struct ConfigSlot : Guarded<AppConfig> {
  std::vector<ConfigEdit> unsaved;
};

// Makes one change of this process's record and writes it, together with any
// earlier change whose write failed, over "config.json" as it is now. The
// record keeps the change also when the write fails (its error text is the
// answer), and the next change that is written carries it; a kept change
// that was not made again is gone from both. Waits for another process's
// lock before it takes slot.mutex, which the caller must not hold: no reader
// of the record waits for another process.
inline std::optional<std::string> record_config_change(ConfigSlot& slot, ConfigEdit change) {
  const auto file = config_file_path();
  ConfigDirLock held(file.parent_path());
  std::lock_guard lock(slot.mutex);
  auto done = change_config(held, file, slot.value, slot.unsaved, change);
  slot.value = std::move(done.record);
  if (done.error) {
    for (auto at = done.dropped.rbegin(); at != done.dropped.rend(); ++at)
      slot.unsaved.erase(slot.unsaved.begin() + static_cast<std::ptrdiff_t>(*at));
    slot.unsaved.push_back(std::move(change));
  } else {
    slot.unsaved.clear();
  }
  return std::move(done.error);
}

struct AppState {
  ConfigSlot config;
  Guarded<LibraryMap> libraries;
  Guarded<std::map<std::string, PartDetail>> detail_cache;  // "source:lcsc" -> part detail
  Guarded<std::optional<AuthSession>> session;
};

}  // namespace ov
