// Restart, for the process facility (used after an update).
#include <chrono>

#include "lib/process_entry.hpp"
#include "lib/spawn.hpp"
#include "logging/log.hpp"
#include "platform/app_private.hpp"
#include "state/busy.hpp"

namespace ov::platform {
namespace {

// Running imports and library downloads may end first, for at most as long
// as an import's tool may run; after that the restart goes ahead.
constexpr std::chrono::seconds kWaitForWork{120};

}  // namespace

// Starts the program anew from the path it was started from (an update has
// put the new program there) with the same arguments, and ends this instance
// once no import or download runs any more.
void App::restart(CallId id) {
  if (launch().program.empty()) return fail(id, "cannot find the program to restart");
  if (restarting_) return fail(id, "the program is restarting already");
  restarting_ = true;
  if (auto busy = busy_count(); busy > 0)
    logging::info(kTarget, "restart waits for running work to end", {{"running", static_cast<std::uint64_t>(busy)}});
  when_idle(kWaitForWork, [this, id](bool idle) { on_main_thread([this, id, idle] { finish_restart(id, idle); }); });
}

void App::finish_restart(CallId id, bool idle) {
  if (!idle)
    logging::warn(kTarget, "restarting while work still runs",
                  {{"running", static_cast<std::uint64_t>(busy_count())}});
  const Launch& l = launch();
  std::vector<std::string> argv{l.program};
  argv.insert(argv.end(), l.args.begin(), l.args.end());
  if (auto err = spawn_detached(argv)) {
    restarting_ = false;
    return fail(id, "cannot restart " + l.program + ": " + *err);
  }
  logging::info(kTarget, "restarting", {{"program", l.program}});
  answer(id, json(nullptr));
  quit(0);
}

}  // namespace ov::platform
