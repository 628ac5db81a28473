// The window drag region: a primary-button press on a page element marked
// "data-drag-region" (the toolbar's free area; its controls are children
// and never count) makes the bridge post this window's token to the
// "ov_drag" script message handler, and the window starts an interactive
// move from where the pointer is. With a window manager the move is its
// own; without one GDK moves the window itself until the button goes up.
#include "logging/log.hpp"
#include "platform/app_private.hpp"
#include "platform/bridge.hpp"

namespace ov::platform {

void App::on_drag_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  logging::guard([&] { static_cast<App*>(self)->drag_message(webkit_javascript_result_get_js_value(result)); });
}

void App::drag_message(JSCValue* value) {
  if (!window_ || !view_ || !is_our_page(webkit_web_view_get_uri(view_))) return;
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  bool ours = text && token_ == text;
  g_free(text);
  if (ours) begin_move_drag();
}

void App::begin_move_drag() {
  GdkWindow* toplevel = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!toplevel) return;
  GdkDisplay* display = gdk_window_get_display(toplevel);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return;
  gint x = 0, y = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_screen_get_root_window(gdk_window_get_screen(toplevel)), pointer, &x, &y, &mask);
  // The press arrives here after the page has seen it: a click that is over
  // already must not start a move that would follow the pointer from now on.
  if (!(mask & GDK_BUTTON1_MASK)) return;
  logging::info(kTarget, "window move started", {{"x", static_cast<std::int64_t>(x)}, {"y", static_cast<std::int64_t>(y)}});
  gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
}

}  // namespace ov::platform
