#pragma once
// What a running application is made of: the managed state, the runtime, and
// the handle through which command bodies reach the window (events, browser).
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/runtime.hpp"
#include "state/state.hpp"

namespace ov {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event with a JSON payload to the page.
  virtual void emit(const std::string& event, const json& payload) = 0;
  // Opens an address in the system browser; the error text on failure.
  virtual std::optional<std::string> open_url(const std::string& url) = 0;
};

struct Core {
  AppState state;
  Runtime runtime;
  AppHandle* handle = nullptr;  // set once the window (or the harness) exists
};

}  // namespace ov
