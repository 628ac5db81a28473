// The application our framework builds: one GTK window with a WebKitGTK view
// that shows the embedded page over the "ov" scheme, the command channel the
// page calls through, events to the page, and the framework facilities. This
// file holds its life cycle and the builder; app_private.hpp lists the files
// of the other concerns.
#include <filesystem>

#include "lib/fsutil.hpp"
#include "platform/app_private.hpp"
#include "platform/shell.hpp"
#include "state/data_dir.hpp"

namespace ov::platform {
namespace {

// The web view's own storage (caches, HSTS, local storage) lives in the
// per-application directories named after the identifier, beside the logs,
// not among the library files. They are made here, not by the web view, so
// that a run as root with a user's HOME makes them that user's (make_dirs);
// what the web view makes inside them is its own doing.
WebKitWebContext* new_web_context(const std::string& identifier) {
  std::string data_dir = (app_data_dir().parent_path() / identifier / "webview").string();
  std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / identifier / "webview").string();
  (void)fsutil::make_dirs(data_dir);  // a failure is the web view's to report
  (void)fsutil::make_dirs(cache_dir);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web_ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return web_ctx;
}

}  // namespace

App::App(StaticContext context, std::vector<Facility> facilities, SetupStep setup, Core* core,
         CommandHandler handler)
    : ctx_(std::move(context)),
      facilities_(facilities.begin(), facilities.end()),
      setup_(std::move(setup)),
      core_(core),
      handler_(std::move(handler)),
      token_(random_token()) {
  loop_ = g_main_loop_new(nullptr, FALSE);
  web_ctx_ = new_web_context(ctx_.identifier);
  register_scheme();
  allow_automation();
  if (core_) core_->handle = this;
}

int App::run() {
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<App*>(self)->start();
        return G_SOURCE_REMOVE;
      },
      this);
  g_main_loop_run(loop_);
  return exit_status_;
}

void App::emit(const std::string& event, const json& payload) {
  on_main_thread([this, event, payload] { emit_event(event, payload); });
}

std::optional<std::string> App::open_url(const std::string& url) { return shell_open(url); }

// Creates the declared window, runs the setup step, loads the page. Runs
// once, when the loop is ready (or earlier, when automation asks for the
// view first).
void App::start() {
  if (started_) return;
  started_ = true;
  logging::guard([&] {
    const WindowConfig& wc = ctx_.windows.at(0);
    create_window(wc);
    if (setup_ && core_) setup_(*core_);
    std::string url = std::string(kOrigin) + wc.url;
    webkit_web_view_load_uri(view_, url.c_str());
  });
  if (!view_) logging::fatal("the window \"main\" could not be created");
}

void App::quit(int status) {
  exit_status_ = status;
  g_main_loop_quit(loop_);
}

// ---- the builder -----------------------------------------------------------

Builder& Builder::plugin(Facility facility) {
  facilities_.push_back(facility);
  return *this;
}
Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}
Builder& Builder::manage(Core& core) {
  if (core_) logging::fatal("the application state is already managed");
  core_ = &core;
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Result<std::unique_ptr<Application>> Builder::build(StaticContext context) {
#ifndef OV_TEST_BUILD
  // Outside test builds nothing may inspect or steer the window from outside.
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
  if (context.windows.empty()) return Error{"no window is declared"};
  g_set_prgname("orvanta-parts");
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return Error{"failed to initialise GTK: cannot open the display"};
  try {
    std::unique_ptr<Application> app =
        std::make_unique<App>(std::move(context), facilities_, setup_, core_, handler_);
    return app;
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

}  // namespace ov::platform
