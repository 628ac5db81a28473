/*
 * Tests the default permission set in two ways: by walking its stored grants, and by asking
 * allows() about single commands. A command gets through only when its key is in the set, the
 * window matches and the page is local; the tests vary one of these at a time. The wording of a
 * refusal and the glob matching of window labels are checked separately.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/permissions.hpp"

using namespace ov::platform;

TEST(PlatformPermissions, HoldsTheHundredCommandsForWindowMainOnly) {
  const PermissionSet set = default_permission_set();
  EXPECT_EQ(set.commands.size(), 100u);
  for (const auto& [key, grants] : set.commands) {
    EXPECT_TRUE(key.starts_with("plugin:") && key.find('|') != std::string::npos) << key;
    // Stops the test here, because the loop over an empty list of grants would pass without
    // checking anything.
    ASSERT_FALSE(grants.empty()) << key;
    for (const auto& g : grants) {
      EXPECT_TRUE(g.local_only) << key;
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(g.webviews.empty()) << key;
    }
    // These two commands carry two grants and the others one, so a merged or doubled grant shows
    // up here.
    size_t expected = (key == "plugin:dialog|open" || key == "plugin:shell|open") ? 2 : 1;
    EXPECT_EQ(grants.size(), expected) << key;
  }
}

TEST(PlatformPermissions, AllowsWhatThePageCallsAndRefusesTheRest) {
  const PermissionSet set = default_permission_set();
  const char* allowed[] = {
      "plugin:event|listen",   "plugin:event|unlisten", "plugin:dialog|open",
      "plugin:shell|open",     "plugin:updater|check",  "plugin:updater|download_and_install",
      "plugin:process|restart", "plugin:resources|close", "plugin:window|title",
      "plugin:app|version",    "plugin:app|name",       "plugin:app|identifier",
      "plugin:window|is_maximized", "plugin:webview|internal_toggle_devtools",
  };
  // Each command is asked for three times: as the page does, then with only the labels changed,
  // then with only the local flag changed.
  for (const char* key : allowed) {
    EXPECT_TRUE(set.allows(key, "main", "main", true)) << key;
    EXPECT_FALSE(set.allows(key, "other", "other", true)) << key << " from another window";
    EXPECT_FALSE(set.allows(key, "main", "main", false)) << key << " from a remote page";
  }
  // Keys match exactly: a trailing space, a capital letter or a missing half is refused. The
  // separate download and install commands are refused although download_and_install is allowed.
  const char* refused[] = {
      "plugin:updater|download", "plugin:updater|install", "plugin:window|set_title",
      "plugin:window|set_size", "plugin:window|set_position", "plugin:window|hide", "plugin:window|close",
      "plugin:window|create", "plugin:webview|create_webview", "plugin:shell|execute", "plugin:shell|spawn",
      "plugin:fs|read_file", "plugin:dialog|open ", "plugin:Dialog|open", "plugin:dialog", "dialog|open",
      "get_app_config", "",
  };
  for (const char* key : refused) EXPECT_FALSE(set.allows(key, "main", "main", true)) << key;
}

TEST(PlatformPermissions, RefusalNamesTheCommand) {
  auto text = permission_refusal("plugin:updater|download");
  EXPECT_NE(text.find("plugin:updater|download"), std::string::npos);
  EXPECT_NE(text.find("permission set does not allow"), std::string::npos);
}

TEST(PlatformPermissions, WindowPatternsAreGlobs) {
  // A pattern has to cover the whole label: "main" does not match "main2". "*" also stands for no
  // characters at all, while "?" needs exactly one, so "m?in" matches "main" but not "mn".
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true},   {"main", "main2", false}, {"main", "mai", false}, {"main", "", false},
      {"*", "anything", true},  {"*", "", true},          {"ma*", "main", true},  {"m?in", "main", true},
      {"m?in", "mn", false},    {"*in", "main", true},    {"*x*", "main", false}, {"", "", true},
  };
  for (const auto& [pattern, label, want] : cases)
    EXPECT_EQ(label_matches(pattern, label), want) << pattern << " vs " << label;
}
