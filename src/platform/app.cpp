#include <cstdlib>

#include "lib/run.hpp"
#include "logging/panic.hpp"

namespace ov {

void run() {
  Started started = start_core();
  setup_app(*started.core);
  logging::fatal("running the application failed: no window layer in this build");
}

}  // namespace ov
