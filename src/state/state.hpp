#pragma once
// The one managed state of the application. Each member has its own lock;
// no code path holds two of them at once, and none across a network request.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "db/db.hpp"
#include "state/part_detail.hpp"
#include "lib/json.hpp"
#include "state/config.hpp"
#include "state/session.hpp"

namespace ov {

template <class T>
struct Guarded {
  std::mutex mutex;
  T value;
};

// The configuration, and the record the page last saw of it: the one that
// "get_app_config" last answered or "save_app_config" last took. A whole
// record from the page changes the fields in which it differs from that one.
struct ConfigSlot : Guarded<AppConfig> {
  std::optional<AppConfig> page_view;
};

struct AppState {
  ConfigSlot config;
  Guarded<LibraryMap> libraries;
  Guarded<std::map<std::string, PartDetail>> detail_cache;  // "source:lcsc" -> part detail
  Guarded<std::optional<AuthSession>> session;
};

}  // namespace ov
