/*
 * Brings the program up in a fixed order: logging, the framework hook, the configuration, the
 * databases it lists, the state hook, and last the static context. A library that cannot be opened
 * is logged and skipped, so startup goes on without it, while a failure to create or join the
 * context thread goes to logging::fatal. start_core hands the filled Core and the context back
 * together in Started.
 */
#include "lib/run.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <cstring>

#include "logging/log.hpp"
#include "logging/panic.hpp"
#include "state/data_dir.hpp"
#include "state/library_file.hpp"

namespace ov {

void open_installed_libraries(const AppConfig& config, LibraryMap& libraries) {
  for (const auto& key : config.installed_libraries) {
    // The key becomes part of a file name below, so a bad one is turned away before a path is
    // built from it.
    if (auto bad = library_key_error(key)) {
      logging::warn(logging::kState, "failed to open installed library",
                    {{"library", key}, {"error", *bad}});
      continue;
    }
    auto path = app_data_dir() / (key + ".sqlite3");
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
      logging::warn(logging::kState, "installed library file missing",
                    {{"library", key}, {"path", path.string()}});
      continue;
    }
    auto db = open_parts_db(path.string());
    if (!db) {
      logging::warn(logging::kState, "failed to open installed library",
                    {{"library", key}, {"error", db.error()}});
      continue;
    }
    insert_library(libraries, key, db.take());  // a replaced database closes here
  }
}

namespace {

// Runs generate_context on a thread with exactly 8 MiB of stack and waits for it.
platform::StaticContext build_context_on_big_stack() {
  struct Job {
    platform::StaticContext result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        // This thread does not come from start_thread, which sets no stack size, so it holds the
        // signal stack guard itself.
        logging::SignalStackGuard signal_stack;
        static_cast<Job*>(p)->result = platform::generate_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) logging::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // The thread writes into job, which lives in this frame, so it must have ended before job is
  // read or the frame goes.
  if (int jr = pthread_join(thread, nullptr); jr != 0)
    logging::fatal(std::string("failed to join the context thread: ") + std::strerror(jr));
  return std::move(job.result);
}

}  // namespace

Started start_core(const std::function<void()>& register_framework,
                   const std::function<void(Core&)>& register_state) {
  logging::install_panic_hook();
  logging::init();
  if (register_framework) register_framework();
  auto core = std::make_unique<Core>();
  {
    AppConfig config = load_config(app_data_dir() / "config.json");
    LibraryMap libraries;
    open_installed_libraries(config, libraries);
    core->state.config.value = std::move(config);
    core->state.libraries.value = std::move(libraries);
  }
  if (register_state) register_state(*core);
  return Started{std::move(core), build_context_on_big_stack()};
}

}  // namespace ov
