// Start-up: the steps from the panic hook to the running window, each a named
// function below, in the order `run` takes them. `start_core` takes the same
// steps for the test harnesses, with hooks where `run` talks to the window
// layer, and stops before the window.
#include "app/run.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "commands/dispatch.hpp"
#include "commands/import_cmd.hpp"
#include "download/download.hpp"
#include "lib/fsutil.hpp"
#include "lib/process_entry.hpp"
#include "logging/log.hpp"
#include "lib/threads.hpp"
#include "logging/panic.hpp"
#include "platform/app.hpp"
#include "platform/updater.hpp"
#include "platform/web_process.hpp"
#include "state/config_lock.hpp"
#include "state/library_file.hpp"

namespace ov {

void open_installed_libraries(const AppConfig& config, LibraryMap& libraries) {
  for (const auto& key : config.installed_libraries) {
    if (auto bad = library_key_error(key)) {
      logging::warn(logging::kState, "failed to open installed library",
                    {{"library", key}, {"error", *bad}});
      continue;
    }
    auto path = library_file_path(key);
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

// The panic hook comes first, so that any later failure is recorded; then
// logging, so that the later steps' events (the library warnings) are logged.
void start_logging() {
  logging::install_panic_hook();
  logging::init();
}

// The application builder with the four facilities, in this order, and the
// setup step.
platform::Builder framework_builder() {
  using platform::Facility;
  platform::Builder builder = platform::Builder::with_defaults();
  builder.plugin(Facility::Dialog)
      .plugin(Facility::Shell)
      .plugin(Facility::Updater)
      .plugin(Facility::Process)
      .setup([](Core& core) { setup_app(core); });
  return builder;
}

// Temporary files that a config write or a download killed half-way left in
// the data directory, and the folders of imports that were running when the
// program ended; those that a running instance still holds stay. The files
// are looked at under the lock that a change of config.json holds and under
// which a download makes its file, so that none is found made and not yet
// locked; the lock is not waited for: while another process holds it, the
// files stay for a later start.
void remove_stale_temporaries(const std::filesystem::path& dir) {
  if (ConfigDirLock held(dir, std::chrono::milliseconds(0)); held) {
    auto removed = fsutil::remove_stale_replacement_files(dir, "config.json");
    for (auto& path : remove_stale_download_files(dir)) removed.push_back(std::move(path));
    for (const auto& path : removed)
      logging::info(logging::kState, "removed stale temporary file", {{"path", path.string()}});
  }
  clear_stale_import_dirs();
}

// AppState: the configuration from the data directory (which this creates)
// and every installed library that opens.
std::unique_ptr<Core> load_state() {
  auto core = std::make_unique<Core>();
  std::filesystem::path config_file = config_file_path();
  remove_stale_temporaries(config_file.parent_path());
  AppConfig config = load_config(config_file);
  LibraryMap libraries;
  open_installed_libraries(config, libraries);
  core->state.config.value = std::move(config);
  core->state.libraries.value = std::move(libraries);
  return core;
}

// The builder takes the state as the managed state, and the dispatcher as
// the command handler.
void hand_over_state(platform::Builder& builder, Core& core) {
  builder.manage(core).invoke_handler([](Core& core, Invocation inv) { return handle_command(core, std::move(inv)); });
}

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
        SignalStackGuard signal_stack;
        static_cast<Job*>(p)->result = platform::generate_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) logging::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  if (int jr = pthread_join(thread, nullptr); jr != 0)
    logging::fatal(std::string("failed to join the context thread: ") + std::strerror(jr));
  return std::move(job.result);
}

// Initialises the window system and builds the application; a failure is fatal.
std::unique_ptr<platform::Application> build_application(platform::Builder& builder,
                                                         platform::StaticContext context) {
  auto app = builder.build(std::move(context));
  if (!app) logging::fatal("error while running the application: " + app.error());
  return app.take();
}

// Nothing is saved or closed on the way out; worker threads may still be
// busy, so no destructors run.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

Started start_core(const std::function<void()>& register_framework,
                   const std::function<void(Core&)>& register_state) {
  start_logging();
  if (register_framework) register_framework();
  std::unique_ptr<Core> core = load_state();
  if (register_state) register_state(*core);
  return Started{std::move(core), build_context_on_big_stack()};
}

void run() {
  // Changing the environment is safe only while no other thread may read it:
  // before logging and the libraries' loads start theirs.
  platform::prepare_web_process_environment();
  start_logging();
  // The tree an update of the previous run moved aside.
  if (const std::string& program = launch().program; !program.empty())
    if (update::remove_previous_tree(std::filesystem::path(program).parent_path()))
      logging::info(logging::kLib, "removed the previous installation after an update");
  platform::Builder builder = framework_builder();
  std::unique_ptr<Core> core = load_state();
  hand_over_state(builder, *core);
  platform::StaticContext context = build_context_on_big_stack();
  std::unique_ptr<platform::Application> app = build_application(builder, std::move(context));
  end_process(app->run());  // the event loop runs until the window closes or the page asks to exit
}

}  // namespace ov
