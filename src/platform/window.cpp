// The window "main": a GTK window holding the web view, the bridge script and
// the channel's message handler injected into it, and the view's policy (no
// new windows, no navigation away from the embedded page).
#include "logging/log.hpp"
#include "platform/app_private.hpp"
#include "platform/bridge.hpp"

namespace ov::platform {

// Builds in dependency order: the content manager with its script and handlers, then the settings,
// then the view that takes both at construction, and shows the window last. web_ctx_, token_,
// automation_ and ctx_ are read here, so they must be set before the call.
void App::create_window(const WindowConfig& wc) {
  label_ = wc.label;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, wc.title.c_str());
  gtk_window_set_default_size(window_, wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  // Only the minimum size flag is passed, so GTK ignores the zeroed rest of the geometry.
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, wc.resizable);
  if (!ctx_.icon.rgba.empty()) {
    // The pixbuf wraps the icon's bytes without copying them and has no free function, so
    // ctx_.icon.rgba must stay alive and unchanged while the window uses the icon. Rows are
    // tightly packed at four bytes a pixel: an icon 32 wide has a stride of 128.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(ctx_.icon.rgba.data()),
                                               GDK_COLORSPACE_RGB, TRUE, 8, ctx_.icon.width,
                                               ctx_.icon.height, ctx_.icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  // Clearing window_ first keeps later code, such as the "close" handler below, from touching a
  // destroyed widget; then the application is told to quit with code 0.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<App*>(self)->window_ = nullptr;
                     static_cast<App*>(self)->quit(0);
                   }),
                   this);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string bridge = bridge_script(token_);
  // Injected at document start, the bridge is in place before the page's own scripts run; top
  // frame only means that embedded frames do not get it or the token it was built with.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                    nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  // No view uses this manager yet, so no message can arrive between registering the handler and
  // connecting its signal.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kChannelName, nullptr);
  // The signal's detail after "::" is the handler's name, so each callback gets the messages of
  // its own channel only.
  std::string signal = std::string("script-message-with-reply-received::") + kChannelName;
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(&App::on_message), this);
  // Registered without a reply, unlike the channel above: the page gets no answer to a drag
  // message.
  webkit_user_content_manager_register_script_message_handler(ucm, kDragName);
  std::string drag_signal = std::string("script-message-received::") + kDragName;
  g_signal_connect(ucm, drag_signal.c_str(), G_CALLBACK(&App::on_drag_message), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The variable's presence decides, not its value: OV_WEB_CONSOLE=0 turns the output on too.
  if (g_getenv("OV_WEB_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  // The context and the content manager can only be given at construction, hence g_object_new with
  // properties instead of setters afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_ctx_, "user-content-manager",
                                       ucm, "settings", settings, "is-controlled-by-automation",
                                       automation_ ? TRUE : FALSE, nullptr));
  // The view holds its own references by now, so the local ones are dropped.
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&App::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no new windows
                   }),
                   nullptr);
  // Clearing waits for the commit, because a load that is refused or fails earlier leaves the old
  // document, and its listeners, in place.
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
                     // FALSE leaves the failure to WebKit's default handling; this handler only
                     // logs it.
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* app = static_cast<App*>(self);
                     // Destroying the window runs the "destroy" handler above, which ends the
                     // application.
                     if (app->window_) gtk_widget_destroy(GTK_WIDGET(app->window_));
                   }),
                   this);
  // The container takes over the view's floating reference, so the window owns the view from here
  // on.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// ---- navigation -------------------------------------------------------------

gboolean App::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer self) {
  return logging::guard([&] { return decide_policy(view, decision, type, self); });
}

// TRUE tells WebKit that the decision was made here, FALSE leaves it to WebKit's default.
gboolean App::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer) {
  // Refused whatever the address, even for our own page.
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
  // What is left, such as a decision about a response, gets WebKit's default.
  return FALSE;
}

}  // namespace ov::platform
