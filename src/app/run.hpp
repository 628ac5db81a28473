#pragma once
// Start-up: the process's whole life after main. `run` is the program; the
// test harnesses (ovctl, the log probe) use `start_core` and `setup_app` to
// run the same start-up without a window.
#include <functional>
#include <memory>

#include "platform/context.hpp"
#include "state/core.hpp"

namespace ov {

// Start-up up to the point where the window would be built: panic hook,
// logging, data directory, configuration, installed libraries, AppState and
// the static context. The harness stops here; the app goes on to build and
// run the window.
struct Started {
  std::unique_ptr<Core> core;
  platform::StaticContext context;
};
// `register_framework` runs right after logging is set up, before the data
// directory and the configuration are read (where `run` registers the window
// layer's facilities). `register_state` runs once AppState is built, before
// the static context is (where `run` hands the state and the command handler
// to the window layer).
Started start_core(const std::function<void()>& register_framework = {},
                   const std::function<void(Core&)>& register_state = {});

// Opens every installed library of the configuration into the map.
void open_installed_libraries(const AppConfig& config, LibraryMap& libraries);

// The setup step: attaches the log file (with rotation) and logs the banner.
void setup_app(Core& core);

// The whole program: start-up, window, event loop. Never returns.
[[noreturn]] void run();

}  // namespace ov
