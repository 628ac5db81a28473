#include "app/run.hpp"
#include "lib/utf8.hpp"
#include "logging/log.hpp"

namespace ov {

// The setup step: attaches the log file (rotation, pruning, trimming) when
// the log directory is known, then logs the start banner. Never fails.
void setup_app(Core& core) {
  if (auto dir = logging::log_dir()) logging::attach_log_file(*dir);
  else logging::discard_early_events();
  std::string libraries;
  {
    std::lock_guard lock(core.state.config.mutex);
    for (const auto& key : core.state.config.value.installed_libraries) {
      if (!libraries.empty()) libraries += ", ";
      libraries += key;
    }
  }
  logging::info(logging::kLib, "orvanta-parts started",
                {{"version", OV_VERSION},
                 {"os", "linux"},
                 {"arch", "x86_64"},
                 {"libraries", libraries},
                 {"log_dir", display_path(logging::current_log_dir())}});
}

}  // namespace ov
