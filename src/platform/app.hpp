#pragma once
// Our webview application framework: a builder that collects the facilities,
// the setup step, the managed core and the command handler, and the
// application it builds: one GTK window with a WebKitGTK view showing the
// embedded page, the command channel, events and the permission set.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "lib/result.hpp"
#include "platform/context.hpp"
#include "state/core.hpp"

namespace ov::platform {

enum class Facility { Dialog, Shell, Updater, Process };

using SetupStep = std::function<void(Core&)>;
using CommandHandler = std::function<bool(Core&, Invocation)>;

class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop on this (the main) thread; creates the declared
  // windows once it is running, then runs the setup step. Returns the
  // loop's exit status.
  virtual int run() = 0;
};

class Builder {
 public:
  static Builder with_defaults() { return Builder{}; }
  Builder& plugin(Facility facility);
  Builder& setup(SetupStep step);
  Builder& manage(Core& core);
  Builder& invoke_handler(CommandHandler handler);

  // Initialises the window system and builds the application; the error text
  // when that fails (no display, for example).
  Result<std::unique_ptr<Application>> build(StaticContext context);

 private:
  std::vector<Facility> facilities_;
  SetupStep setup_;
  Core* core_ = nullptr;
  CommandHandler handler_;
};

}  // namespace ov::platform
