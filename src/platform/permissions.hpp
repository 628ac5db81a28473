#pragma once
// Which framework commands ("plugin:{facility}|{command}") the page may call.
// The application's own commands are not subject to it.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ov::platform {

struct Grant {
  bool local_only = true;                 // only pages served from our own scheme
  std::vector<std::string> windows;       // window-label patterns
  std::vector<std::string> webviews;      // web-view-label patterns
};

struct PermissionSet {
  std::map<std::string, std::vector<Grant>, std::less<>> commands;

  // True when some grant of `key` covers the caller.
  bool allows(std::string_view key, std::string_view window_label, std::string_view webview_label,
              bool local_page) const;
};

// The set this program is built with: every command of the framework's
// default grants that the page may use, for window "main" only.
PermissionSet default_permission_set();

// The answer to a refused call.
std::string permission_refusal(std::string_view key);

// Glob match of a label against a pattern ("*" any run, "?" one character).
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace ov::platform
