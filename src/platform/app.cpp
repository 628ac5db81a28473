#include <cstdio>
#include <unistd.h>

#include "commands/dispatch.hpp"
#include "lib/run.hpp"
#include "logging/panic.hpp"
#include "platform/app.hpp"

namespace ov {

void run() {
  using platform::Facility;
  platform::Builder builder;
  Started started = start_core(
      [&] {
        builder = platform::Builder::with_defaults();
        builder.plugin(Facility::Dialog)
            .plugin(Facility::Shell)
            .plugin(Facility::Updater)
            .plugin(Facility::Process)
            .setup([](Core& core) { setup_app(core); });
      },
      [&](Core& core) {
        builder.manage(core).invoke_handler([](Core& core, Invocation inv) {
          return handle_command(core, std::move(inv));
        });
      });
  auto app = builder.build(std::move(started.context));
  if (!app) logging::fatal("error while running the application: " + app.error());
  int status = app.value()->run();
  // Nothing is saved or closed on the way out; worker threads may still be
  // busy, so no destructors run.
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace ov
