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

struct AppState {
  Guarded<AppConfig> config;
  Guarded<LibraryMap> libraries;
  Guarded<std::map<std::string, PartDetail>> detail_cache;  // "source:lcsc" -> part detail
  Guarded<std::optional<AuthSession>> session;
};

}  // namespace ov
