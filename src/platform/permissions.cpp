/*
 * Decides whether a caller may use a named framework command. Constant tables are expanded into a
 * map from full command key to grants, and a lookup then tests the caller's labels against each
 * grant's patterns. Access is by listing only: an unknown key is refused, and so is a caller that
 * no grant covers.
 */
#include "platform/permissions.hpp"

#include <initializer_list>

namespace ov::platform {
namespace {

struct FacilityRow {
  const char* facility;
  std::initializer_list<const char*> commands;
};

// The entries are joined into full keys later, "dialog" and "open" giving "plugin:dialog|open". A
// listing only permits a call. One without a row in the framework's command table, such as
// "plugin:menu|append", passes the permission check and is then answered as not supported.
const FacilityRow kAllowed[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
             "supports_multiple_windows", "version", "framework_version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
              "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
              "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
              "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
              "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
              "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download_and_install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
};

// Granted by two permissions at once: two identical grants.
const char* const kDoublyGranted[] = {"plugin:dialog|open", "plugin:shell|open"};

}  // namespace

// Works without recursion by remembering the last "*" and where its run ends. For "m*n" against
// "main", the star first takes nothing, "n" fails on "a" and on "i", each failure lengthens the
// run by one, and then "n" matches the end.
bool label_matches(std::string_view pattern, std::string_view label) {
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (star != std::string_view::npos) {
      // Only the latest star needs another try, since a longer run for an earlier one could not
      // match more.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match an empty run, so "main*" matches "main". Other leftover pattern text
  // means the label was too short.
  return p == pattern.size();
}

bool PermissionSet::allows(std::string_view key, std::string_view window_label,
                           std::string_view webview_label, bool local_page) const {
  auto it = commands.find(key);
  if (it == commands.end()) return false;
  for (const auto& grant : it->second) {
    // A local-only grant is skipped for other pages, not treated as a refusal, so a later grant
    // may still cover them.
    if (grant.local_only && !local_page) continue;
    // A match on either the window or the web view is enough, and an empty pattern list matches
    // nothing.
    for (const auto& w : grant.windows)
      if (label_matches(w, window_label)) return true;
    for (const auto& v : grant.webviews)
      if (label_matches(v, webview_label)) return true;
  }
  return false;
}

PermissionSet default_permission_set() {
  PermissionSet set;
  const Grant main_window{true, {"main"}, {}};
  for (const auto& row : kAllowed) {
    for (const char* cmd : row.commands) {
      set.commands[std::string("plugin:") + row.facility + "|" + cmd].push_back(main_window);
    }
  }
  // Adds a second, equal grant to keys the loop has already filled. The answer of allows stays the
  // same, as one matching grant is enough.
  for (const char* key : kDoublyGranted) set.commands[key].push_back(main_window);
  return set;
}

std::string permission_refusal(std::string_view key) {
  return std::string(key) + " not allowed: the permission set does not allow this command";
}

}  // namespace ov::platform
