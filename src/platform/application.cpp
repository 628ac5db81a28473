// The application our framework builds: one GTK window with a WebKitGTK view
// that shows the embedded page over the "ov" scheme, the command channel the
// page calls through, events to the page, and the framework facilities.
#include <gtk/gtk.h>
#include <limits.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>

#include "commands/args.hpp"
#include "lib/spawn.hpp"
#include "logging/log.hpp"
#include "logging/panic.hpp"
#include "platform/app.hpp"
#include "platform/bridge.hpp"
#include "platform/shell.hpp"
#include "state/data_dir.hpp"

namespace ov::platform {
namespace {

constexpr const char* kScheme = "ov";
constexpr std::string_view kOrigin = "ov://localhost/";
constexpr std::string_view kTarget = "orvanta_parts_lib::platform";
constexpr const char* kAutomationName = "orvanta-parts";

// JSON text safe to splice into a script: ASCII only, bad UTF-8 replaced.
std::string script_json(const json& v) { return v.dump(-1, ' ', true, json::error_handler_t::replace); }

std::string random_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the command channel: " + os_error_text(errno));
    }
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

bool is_our_page(const char* uri) { return uri && std::string_view(uri).starts_with(kOrigin); }

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

class App final : public Application, public AppHandle {
 public:
  App(StaticContext context, std::vector<Facility> facilities, SetupStep setup, Core* core,
      CommandHandler handler)
      : ctx_(std::move(context)),
        facilities_(facilities.begin(), facilities.end()),
        setup_(std::move(setup)),
        core_(core),
        handler_(std::move(handler)),
        token_(random_token()) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    // The web view's own storage (caches, HSTS, local storage) lives in the
    // per-application directories named after the identifier, beside the
    // logs, not among the library files.
    std::string data_dir = (app_data_dir().parent_path() / ctx_.identifier / "webview").string();
    std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / ctx_.identifier / "webview").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    web_ctx_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(web_ctx_, kScheme, &App::on_scheme_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_ctx_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
#ifdef OV_TEST_BUILD
    // Test builds only: WebDriver may drive the window. The driver starts us
    // with the address of its inspector server in the environment.
    automation_ = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (automation_) {
      webkit_web_context_set_automation_allowed(web_ctx_, TRUE);
      g_signal_connect(web_ctx_, "automation-started", G_CALLBACK(&App::on_automation_started), this);
    }
#endif
    if (core_) core_->handle = this;
  }

  int run() override {
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<App*>(self)->start();
          return G_SOURCE_REMOVE;
        },
        this);
    g_main_loop_run(loop_);
    return exit_status_;
  }

  // AppHandle: callable from any thread.
  void emit(const std::string& event, const json& payload) override {
    on_main_thread([this, event, payload] { emit_event(event, payload); });
  }
  std::optional<std::string> open_url(const std::string& url) override { return shell_open(url); }

 private:
  // A page call waiting for its answer; the context is the one its message
  // arrived in (answers are built there).
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  // ---- start-up -------------------------------------------------------------

  // Creates the declared window, runs the setup step, loads the page. Runs
  // once, when the loop is ready (or earlier, when automation asks for the
  // view first).
  void start() {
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

  void create_window(const WindowConfig& wc) {
    label_ = wc.label;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, wc.title.c_str());
    gtk_window_set_default_size(window_, wc.width, wc.height);
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, wc.resizable);
    if (!ctx_.icon.rgba.empty()) {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(ctx_.icon.rgba.data()),
                                                 GDK_COLORSPACE_RGB, TRUE, 8, ctx_.icon.width,
                                                 ctx_.icon.height, ctx_.icon.width * 4, nullptr, nullptr);
      gtk_window_set_icon(window_, icon);
      g_object_unref(icon);
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<App*>(self)->window_ = nullptr;
                       static_cast<App*>(self)->quit(0);
                     }),
                     this);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string bridge = bridge_script(token_);
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                      nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kChannelName, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + kChannelName;
    g_signal_connect(ucm, signal.c_str(), G_CALLBACK(&App::on_message), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    if (g_getenv("OV_WEB_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_ctx_, "user-content-manager",
                                         ucm, "settings", settings, "is-controlled-by-automation",
                                         automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&App::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       return nullptr;  // no new windows
                     }),
                     nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer self) {
                       // A new document: the old one's listeners are gone with it.
                       if (ev == WEBKIT_LOAD_COMMITTED) static_cast<App*>(self)->listeners_.clear();
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                       logging::error(kTarget, "the web process ended",
                                      {{"reason", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                                  : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                      ? "memory limit"
                                                      : "terminated"}});
                     }),
                     nullptr);
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) -> gboolean {
                       logging::warn(kTarget, "page load failed",
                                     {{"address", uri ? uri : ""}, {"error", error ? error->message : ""}});
                       return FALSE;
                     }),
                     nullptr);
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* app = static_cast<App*>(self);
                       if (app->window_) gtk_widget_destroy(GTK_WIDGET(app->window_));
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  void quit(int status) {
    exit_status_ = status;
    g_main_loop_quit(loop_);
  }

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

  // ---- embedded assets ------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    logging::guard([&] { static_cast<App*>(self)->serve(request); });
  }

  void serve(WebKitURISchemeRequest* request) {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path ? raw_path : "";
    auto fail = [&](const std::string& text) {
      logging::warn(kTarget, "asset request refused", {{"uri", uri}, {"error", text}});
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
    };
    if (!uri.starts_with(kOrigin)) return fail("unknown host");
    const AssetEntry* entry = find_asset(ctx_.assets, path);
    if (!entry) return fail("asset not found: " + path);
    auto bytes = decompress_asset(*entry);
    if (!bytes) return fail("asset damaged: " + path);
    auto* owned = new std::string(std::move(*bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    gsize size = g_bytes_get_size(gbytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    std::string type(content_type_for(path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Also as a header, so the page's fetch() sees it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // ---- navigation -----------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    return logging::guard([&] { return decide_policy(view, decision, type, self); });
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      logging::warn(kTarget, "new window refused", {{"address", uri ? uri : ""}});
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_our_page(uri)) return FALSE;
      logging::warn(kTarget, "navigation refused", {{"address", uri ? uri : ""}});
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  // ---- command channel ------------------------------------------------------

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
    return logging::guard([&] { return static_cast<App*>(self)->receive(value, reply); });
  }

  gboolean receive(JSCValue* value, WebKitScriptMessageReply* reply) {
    App* app = this;
    std::uint64_t id = app->next_call_++;
    app->pending_[id] = Pending{webkit_script_message_reply_ref(reply),
                                JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    try {
      app->take_message(id, value);
    } catch (const std::exception& e) {
      app->fail(id, e.what());
    } catch (...) {
      app->fail(id, "the command failed with an unknown error");
    }
    return TRUE;
  }

  void take_message(std::uint64_t id, JSCValue* value) {
    if (!view_ || !is_our_page(webkit_web_view_get_uri(view_)))
      return fail(id, "commands are only taken from the application's own page");
    if (!jsc_value_is_string(value)) return fail(id, "invalid command message: expected the JSON text of a call");
    char* text = jsc_value_to_string(value);
    json msg;
    try {
      msg = json::parse(text ? text : "");
    } catch (const std::exception& e) {
      g_free(text);
      return fail(id, std::string("invalid command message: not JSON: ") + e.what());
    }
    g_free(text);
    if (!msg.is_object()) return fail(id, "invalid command message: not a JSON object");
    auto token = msg.find("token");
    if (token == msg.end() || !token->is_string() || token->get<std::string>() != token_)
      return fail(id, "invalid command message: it does not come from the application's page");
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string() || cmd->get<std::string>().empty())
      return fail(id, "invalid command message: no command name");
    std::string name = cmd->get<std::string>();
    // Arguments that are not an object are handed on as they are: the
    // decoder then finds none of the command's keys.
    json args = json::object();
    if (auto a = msg.find("args"); a != msg.end()) args = std::move(*a);

    if (name.starts_with("plugin:")) return framework_command(id, name, args);

    if (!handler_ || !core_) return fail(id, command_not_found(name));
    Invocation inv{name, std::move(args), [this, id](Result<std::string> reply) {
                     on_main_thread([this, id, reply = std::move(reply)] {
                       if (reply)
                         answer(id, reply.value());
                       else
                         fail(id, reply.error());
                     });
                   }};
    if (!handler_(*core_, std::move(inv))) fail(id, command_not_found(name));
  }

  std::optional<Pending> take_reply(std::uint64_t id) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return std::nullopt;  // answered already
    Pending p = it->second;
    pending_.erase(it);
    return p;
  }

  static void release(const Pending& p) {
    webkit_script_message_reply_unref(p.reply);
    g_object_unref(p.context);
  }

  void answer(std::uint64_t id, const std::string& json_text) {
    auto p = take_reply(id);
    if (!p) return;
    JSCValue* v = jsc_value_new_from_json(p->context, json_text.c_str());
    if (v) {
      webkit_script_message_reply_return_value(p->reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(p->reply, "the answer is not valid JSON");
    }
    release(*p);
  }

  void answer(std::uint64_t id, const json& value) { answer(id, script_json(value)); }

  void fail(std::uint64_t id, const std::string& text) {
    auto p = take_reply(id);
    if (!p) return;
    webkit_script_message_reply_return_error_message(p->reply, text.c_str());
    release(*p);
  }

  // ---- framework commands ---------------------------------------------------

  bool has(Facility f) const { return facilities_.count(f) > 0; }

  static std::string not_supported(const std::string& name) {
    return name + " is not supported by this application";
  }

  void framework_command(std::uint64_t id, const std::string& name, const json& args) {
    // The page was checked to be ours, so the caller is the local page of
    // window "main" (its web view carries the same label).
    if (!ctx_.permissions.allows(name, label_, label_, true)) return fail(id, permission_refusal(name));
    try {
      Args a(name, args);
      if (name == "plugin:event|listen") {
        std::string event = a.text("event");
        std::int64_t handler = a.integer("handler");
        if (!valid_event_name(event)) return fail(id, "invalid event name: " + event);
        listeners_[event].insert(handler);
        return answer(id, json(handler));
      }
      if (name == "plugin:event|unlisten") {
        std::string event = a.text("event");
        std::int64_t handler = a.integer("eventId");
        if (auto it = listeners_.find(event); it != listeners_.end()) {
          it->second.erase(handler);
          if (it->second.empty()) listeners_.erase(it);
        }
        return answer(id, json(nullptr));
      }
      if (name == "plugin:event|emit") {
        std::string event = a.text("event");
        if (!valid_event_name(event)) return fail(id, "invalid event name: " + event);
        const json* payload = a.find("payload");
        emit_event(event, payload ? *payload : json(nullptr));
        return answer(id, json(nullptr));
      }
      if (name == "plugin:app|name") return answer(id, json(ctx_.product_name));
      if (name == "plugin:app|version") return answer(id, json(ctx_.package.version));
      if (name == "plugin:app|identifier") return answer(id, json(ctx_.identifier));
      if (name == "plugin:shell|open" && has(Facility::Shell)) {
        std::string path = a.text("path");
        if (auto with = a.opt_text("with")) return fail(id, "opening with a chosen program is not supported");
        if (auto err = shell_open(path)) return fail(id, *err);
        return answer(id, json(nullptr));
      }
      if (name == "plugin:dialog|open" && has(Facility::Dialog)) return open_dialog(id, a);
      if (name == "plugin:process|restart" && has(Facility::Process)) return restart(id);
      if (name == "plugin:process|exit" && has(Facility::Process)) {
        auto code = a.opt_integer("code").value_or(0);
        answer(id, json(nullptr));
        return quit(static_cast<int>(code));
      }
      return fail(id, not_supported(name));
    } catch (const std::exception& e) {
      return fail(id, e.what());
    }
  }

  void emit_event(const std::string& event, const json& payload) {
    auto it = listeners_.find(event);
    if (!view_ || it == listeners_.end() || it->second.empty()) return;
    json ids = json::array();
    for (auto h : it->second) ids.push_back(h);
    std::string js = "window.__OV__&&window.__OV__.__deliver(" + script_json(json(event)) + "," + script_json(ids) +
                     "," + script_json(payload) + ");";
    webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // plugin:dialog|open {options: {directory, multiple, title, defaultPath, filters}}
  void open_dialog(std::uint64_t id, const Args& a) {
    json options = json::object();
    if (const json* o = a.find("options"); o && !o->is_null()) {
      if (!o->is_object()) a.fail("options", "invalid type: " + describe_json_value(*o) + ", expected a map");
      options = *o;
    }
    Args opt(a.command(), options);
    auto flag = [&](const char* key) {
      const json* v = opt.find(key);
      if (!v || v->is_null()) return false;
      return opt.flag(key);
    };
    bool directory = flag("directory");
    bool multiple = flag("multiple");
    auto title = opt.opt_text("title");
    auto default_path = opt.opt_text("defaultPath");

    GtkFileChooserAction action = directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string heading = title ? *title : (directory ? "Select Folder" : "Open File");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(heading.c_str(), window_, action,
                                                                directory ? "_Select" : "_Open", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    if (default_path && !default_path->empty()) {
      if (g_file_test(default_path->c_str(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(fc, default_path->c_str());
      else
        gtk_file_chooser_set_filename(fc, default_path->c_str());
    }
    if (const json* filters = opt.find("filters"); filters && filters->is_array()) {
      for (const auto& f : *filters) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (auto n = f.find("name"); n != f.end() && n->is_string())
          gtk_file_filter_set_name(filter, n->get<std::string>().c_str());
        if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
          for (const auto& e : *exts)
            if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
        }
        gtk_file_chooser_add_filter(fc, filter);
      }
    }
    struct Job {
      App* app;
      std::uint64_t id;
      bool multiple;
    };
    auto* job = new Job{this, id, multiple};
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
          auto* job = static_cast<Job*>(p);
          logging::guard([&] {
            json result = nullptr;  // cancelled
            if (response == GTK_RESPONSE_ACCEPT) {
              GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
              json list = json::array();
              for (GSList* l = files; l; l = l->next) list.push_back(static_cast<const char*>(l->data));
              g_slist_free_full(files, g_free);
              if (job->multiple)
                result = std::move(list);
              else if (!list.empty())
                result = list[0];
            }
            job->app->answer(job->id, result);
          });
          g_object_unref(dialog);
        }),
        job, [](gpointer p, GClosure*) { delete static_cast<Job*>(p); }, GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  // Starts the program anew (the file at our path, which an update may have
  // replaced) and ends this instance.
  void restart(std::uint64_t id) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return fail(id, "cannot find the program to restart: " + os_error_text(errno));
    std::string exe(buf, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    if (auto err = spawn_detached({exe})) return fail(id, "cannot restart " + exe + ": " + *err);
    logging::info(kTarget, "restarting", {{"program", exe}});
    answer(id, json(nullptr));
    quit(0);
  }

  // ---- automation (test builds) ---------------------------------------------
#ifdef OV_TEST_BUILD
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    logging::guard([&] { automation_started(session, self); });
  }
  static void automation_started(WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kAutomationName);
    webkit_application_info_set_version(info, 0, 3, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                       return logging::guard([&] {
                         auto* app = static_cast<App*>(self);
                         app->start();
                         return GTK_WIDGET(app->view_);
                       });
                     }),
                     self);
  }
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
  std::uint64_t next_call_ = 1;
  std::map<std::uint64_t, Pending> pending_;
  std::map<std::string, std::set<std::int64_t>> listeners_;
};

}  // namespace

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
