#pragma once
// Private to the window layer: the one application object the builder makes,
// shared by the files that each implement one concern of it:
//   application.cpp     construction, the event loop, start and quit, the builder
//   window.cpp          the window, its web view and the navigation policy
//   scheme.cpp          the embedded assets served over the "ov" scheme
//   channel.cpp         the command channel from the page, and events to it
//   drag.cpp            the window drag region: a move started from the page
//   framework_cmds.cpp  the framework's own commands ("plugin:...") and their table
//   dialog.cpp          the file and folder chooser
//   updater_cmds.cpp    the updater facility: check, download and install
//   restart.cpp         starting the program anew
//   automation.cpp      WebDriver automation (test builds only)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args.hpp"
#include "lib/json.hpp"
#include "logging/panic.hpp"
#include "platform/app.hpp"
#include "platform/updater.hpp"

namespace ov::platform {

inline constexpr const char* kScheme = "ov";
inline constexpr std::string_view kOrigin = "ov://localhost/";
inline constexpr std::string_view kTarget = "orvanta_parts_lib::platform";

// JSON text safe to splice into a script: ASCII only, bad UTF-8 replaced.
inline std::string script_json(const json& v) { return v.dump(-1, ' ', true, json::error_handler_t::replace); }

// True for an address of the embedded page.
inline bool is_our_page(const char* uri) { return uri && std::string_view(uri).starts_with(kOrigin); }

// A fresh random token that ties the page's command messages to the bridge
// script this window injected (channel.cpp).
std::string random_token();

// The number of a page call that waits for its answer.
using CallId = std::uint64_t;

class App final : public Application, public AppHandle {
 public:
  App(StaticContext context, std::vector<Facility> facilities, SetupStep setup, Core* core,
      CommandHandler handler);

  int run() override;

  // AppHandle: callable from any thread.
  void emit(const std::string& event, const json& payload) override;
  std::optional<std::string> open_url(const std::string& url) override;

 private:
  // A page call waiting for its answer; the context is the one its message
  // arrived in (answers are built there).
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  // One row of the framework's command table (framework_cmds.cpp).
  struct FrameworkCommand;

  // ---- life cycle (application.cpp)
  void start();
  void quit(int status);
  // Runs fn on the main loop's thread, under the panic guard.
  template <class F>
  static void on_main_thread(F fn) {
    auto* job = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          logging::guard([&] { (*static_cast<std::function<void()>*>(p))(); });
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  // ---- the window and its policy (window.cpp)
  void create_window(const WindowConfig& wc);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self);

  // ---- embedded assets (scheme.cpp)
  void register_scheme();
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request);

  // ---- command channel and events (channel.cpp)
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  gboolean receive(JSCValue* value, WebKitScriptMessageReply* reply);
  void take_message(CallId id, JSCValue* value);
  std::optional<Pending> take_reply(CallId id);
  static void release(const Pending& p);
  void answer(CallId id, const std::string& json_text);
  void answer(CallId id, const json& value);
  void fail(CallId id, const std::string& text);
  void emit_event(const std::string& event, const json& payload);
  // Sends one message to a channel the page passed as an argument.
  void send_to_channel(std::uint64_t channel, const json& message);

  // ---- the window drag region (drag.cpp)
  static void on_drag_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  void drag_message(JSCValue* value);
  void begin_move_drag();

  // ---- framework commands (framework_cmds.cpp)
  static const FrameworkCommand kFrameworkCommands[];
  static const FrameworkCommand* find_framework_command(const std::string& name);
  bool has(Facility f) const { return facilities_.count(f) > 0; }
  void framework_command(CallId id, const std::string& name, const json& args);
  void event_listen(CallId id, const Args& a);
  void event_unlisten(CallId id, const Args& a);
  void event_emit(CallId id, const Args& a);
  void app_name(CallId id, const Args& a);
  void app_version(CallId id, const Args& a);
  void app_identifier(CallId id, const Args& a);
  void shell_open_command(CallId id, const Args& a);
  void process_restart(CallId id, const Args& a);
  void process_exit(CallId id, const Args& a);

  // ---- the file and folder chooser (dialog.cpp)
  void open_dialog(CallId id, const Args& a);

  // ---- the updater facility (updater_cmds.cpp)
  void updater_check(CallId id, const Args& a);
  void updater_download_and_install(CallId id, const Args& a);
  std::optional<std::string> updater_unavailable() const;

  // ---- restart (restart.cpp)
  void restart(CallId id);
  void finish_restart(CallId id, bool idle);

  // ---- automation (automation.cpp; does nothing outside test builds)
  void allow_automation();
#ifdef OV_TEST_BUILD
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static void automation_started(WebKitAutomationSession* session, gpointer self);
#endif

  StaticContext ctx_;
  std::set<Facility> facilities_;
  SetupStep setup_;
  Core* core_;
  CommandHandler handler_;
  std::string token_;
  std::string label_ = "main";
  bool automation_ = false;
  bool started_ = false;
  int exit_status_ = 0;
  GMainLoop* loop_ = nullptr;
  WebKitWebContext* web_ctx_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  CallId next_call_ = 1;
  std::map<CallId, Pending> pending_;
  std::map<std::string, std::set<std::int64_t>> listeners_;
  // Updates found by "check", by resource id, for "download_and_install".
  std::map<std::uint64_t, update::Release> updates_;
  std::uint64_t next_rid_ = 1;
  bool installing_ = false;
  bool restarting_ = false;
};

}  // namespace ov::platform
