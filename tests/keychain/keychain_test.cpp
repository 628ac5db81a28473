// The account commands on a real desktop keychain: gnome-keyring on a
// private session bus (tests/keychain/run.sh starts both for every case),
// the local web site stand-in, and a stand-in browser first on PATH. Each
// state is checked with secret-tool, which reads the same entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/harness.hpp"
#include "support/parts_api.hpp"
#include "support/site.hpp"

namespace {

using ov::json;
using ovtest::FakeBrowser;
using ovtest::ProcResult;
using ovtest::Sandbox;
using ovtest::Site;
namespace fs = std::filesystem;

// The user as the commands print it, compared byte for byte: the key order and the null image are
// part of what is tested.
const std::string kUser = R"({"id":"user-1","email":"demo@orvanta.example","name":"Demo User","image":null})";

void require_keyring() {
  if (!std::getenv("OV_KEYRING_SESSION")) GTEST_FAIL() << "run through tests/keychain/run.sh (it starts the keyring)";
}

// The two attribute pairs that name the entry go last on each command line, so lookup and store
// address the same one: {"lookup"} runs as secret-tool lookup service com.orvanta.parts username
// session-token. For a store, input carries the secret, which stays out of the arguments.
ProcResult secret_tool(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv = {"secret-tool"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"service", "com.orvanta.parts", "username", "session-token"});
  return ovtest::run_process(argv, {}, input, 20);
}

// The stored secret, or nullopt when secret-tool finds none.
std::optional<std::string> stored() {
  auto r = secret_tool({"lookup"});
  if (r.status != 0) return std::nullopt;
  return r.out;
}

void store(const std::string& token) {
  auto r = secret_tool({"store", "--label=test"}, token);
  ASSERT_EQ(r.status, 0) << r.err;
}

// Locks the login collection through the Secret Service itself ("secret-tool
// lock" waits for a prompt that never comes).
void lock_keyring() {
  // The last argument is an array of object paths in GVariant text, here with the login collection
  // alone.
  auto r = ovtest::run_process({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                                "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                                "['/org/freedesktop/secrets/collection/login']"},
                               {}, "", 20);
  ASSERT_EQ(r.status, 0) << r.err;
}

std::map<std::string, std::optional<std::string>> env_for(const Site& site, const FakeBrowser& browser) {
  return {{"OV_SITE_BASE", site.base()}, {"PATH", browser.path_env()}, {"DISPLAY", std::nullopt}};
}

// Every file under dir that holds needle.
std::vector<std::string> files_holding(const fs::path& dir, const std::string& needle) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    if (ovtest::read_file(e.path()).find(needle) != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

// Follows one session from sign-in to sign-out. Each box.call is a process of its own, so what a
// later call knows of the session comes from the keychain. Both secrets are collected on the way
// and searched for after the sign-out, when the steps that handled them have written their logs.
TEST(Keychain, SignInRestoreTokenSignOutAndNoTokenInLogsOrBundle) {
  require_keyring();
  Site site;
  FakeBrowser browser;
  Sandbox box;
  auto env = env_for(site, browser);

  auto sign_in = box.call("auth_sign_in", "{}", env);
  ASSERT_EQ(sign_in.status, 0) << sign_in.out << sign_in.err;
  EXPECT_EQ(sign_in.out, kUser + "\n");
  EXPECT_NE(browser.wait_page().find("Signed in to Orvanta Parts"), std::string::npos) << browser.wait_page();
  auto tokens = site.state()["tokens"];
  ASSERT_EQ(tokens.size(), 1u);
  const std::string token = tokens[0];
  EXPECT_EQ(stored(), token);

  // A new process finds the session in the keychain.
  auto restored = box.call("auth_session", "{}", env);
  EXPECT_EQ(restored.out, kUser + "\n") << restored.err;
  EXPECT_NE(restored.err.find("session restored from keychain"), std::string::npos);

  // Without a session in memory every call mints; the edge token then must not leak either.
  auto edge = box.call("auth_token", "{}", env);
  ASSERT_EQ(edge.status, 0) << edge.err;
  // The output is a JSON string; parsing takes off the quotes and the newline, so that the later
  // searches look for the bare token.
  const std::string edge_token = json::parse(edge.out).get<std::string>();
  EXPECT_EQ(site.state()["mints"], 1);

  {
    // One process: restored from the keychain, then one mint for two calls.
    ovtest::LocalApp app("http://127.0.0.1:1", {{"OV_SITE_BASE", site.base()}});
    auto user = app.call("auth_session");
    ASSERT_TRUE(user.ok) << user.error();
    EXPECT_EQ(user.value.dump(), kUser);
    auto first = app.call("auth_token");
    auto second = app.call("auth_token");
    ASSERT_TRUE(first.ok && second.ok) << first.error() << second.error();
    EXPECT_EQ(first.value, second.value);
    // The separate auth_token process made mint 1 and first made mint 2; second got the cached
    // token, or the count would be 3.
    EXPECT_EQ(site.state()["mints"], 2);
    EXPECT_EQ(app.call("auth_session").value.dump(), kUser);  // from memory
  }

  auto out = box.call("auth_sign_out", "{}", env);
  EXPECT_EQ(out.out, "null\n") << out.err;
  // Sign-out has to reach both ends: the keychain entry is gone, and the site has dropped the
  // token after one request.
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(site.state()["sign_outs"], 1);
  EXPECT_EQ(site.state()["tokens"], json::array());

  auto bundle = box.call("get_debug_bundle", "{}", env);
  ASSERT_EQ(bundle.status, 0);
  EXPECT_EQ(bundle.out.rfind("\"=== Orvanta Parts debug bundle ===", 0), 0u) << bundle.out.substr(0, 200);
  // Shows that the log is in the bundle; without it, finding no secret there would prove little.
  EXPECT_NE(bundle.out.find("signed out"), std::string::npos) << "the bundle carries the log tail";
  for (const std::string& secret : {token, edge_token}) {
    EXPECT_EQ(bundle.out.find(secret), std::string::npos);
    EXPECT_EQ(files_holding(box.root(), secret), std::vector<std::string>{});
    for (const auto* r : {&sign_in, &restored, &edge, &out}) EXPECT_EQ(r->err.find(secret), std::string::npos);
  }
  EXPECT_EQ(box.call("auth_session", "{}", env).out, "null\n");
}

// A rejection by the site clears the entry, a failed request does not. st_stale is unknown to the
// site, so it is refused and removed; st_known meets a site that cannot be reached, which says
// nothing about the token, so the entry must stay.
TEST(Keychain, RejectedSecretIsClearedAndAnUnreachableSiteKeepsIt) {
  require_keyring();
  Site site({"st_known"});
  FakeBrowser browser;
  Sandbox box;
  auto env = env_for(site, browser);
  store("st_stale");
  auto stale = box.call("auth_session", "{}", env);
  EXPECT_EQ(stale.out, "null\n") << stale.err;
  EXPECT_NE(stale.err.find("keychain session token no longer valid — cleared"), std::string::npos) << stale.err;
  EXPECT_EQ(stored(), std::nullopt);

  store("st_known");
  env["OV_SITE_BASE"] = "http://127.0.0.1:1";
  auto unreachable = box.call("auth_session", "{}", env);
  EXPECT_EQ(unreachable.out.rfind("ERR: error sending request for url (http://127.0.0.1:1/api/auth/get-session)", 0),
            0u)
      << unreachable.out;
  EXPECT_EQ(stored(), "st_known");
  env["OV_SITE_BASE"] = site.base();
  // The kept entry restores the session as soon as the site answers, with no new sign-in.
  EXPECT_EQ(box.call("auth_session", "{}", env).out, kUser + "\n");
}

// A locked keyring reads as no session, with null and no error, while the commands that must
// change the entry report the failure. The first sign-in comes before the lock because it has to
// store the entry.
TEST(Keychain, LockedKeyringGivesNoSecretAndSignOutSaysTheEntryStays) {
  require_keyring();
  Site site;
  FakeBrowser browser;
  Sandbox box;
  auto env = env_for(site, browser);
  ASSERT_EQ(box.call("auth_sign_in", "{}", env).status, 0);
  // Proves that the entry exists, so the null answers below come from the lock and not from a
  // missing entry.
  ASSERT_TRUE(stored());
  lock_keyring();

  EXPECT_EQ(box.call("auth_session", "{}", env).out, "null\n");
  EXPECT_EQ(box.call("auth_token", "{}", env).out, "null\n");
  auto out = box.call("auth_sign_out", "{}", env);
  EXPECT_EQ(out.out, "ERR: Signed out of this window, but could not remove the session from the desktop keychain: "
                     "the keychain is locked\n")
      << out.err;
  auto again = box.call("auth_sign_in", "{}", env);
  EXPECT_EQ(again.out.rfind("ERR: could not store the session in the desktop keychain: ", 0), 0u) << again.out;
}

TEST(Keychain, SignInWithHeadlessChromiumAsTheBrowser) {
  require_keyring();
  // A machine without Chromium skips the case instead of failing it.
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no /usr/bin/chromium";
  Site site;
  FakeBrowser browser("chromium");
  Sandbox box;
  auto sign_in = box.call("auth_sign_in", "{}", env_for(site, browser));
  ASSERT_EQ(sign_in.status, 0) << sign_in.out << sign_in.err;
  EXPECT_EQ(sign_in.out, kUser + "\n");
  EXPECT_NE(browser.wait_page().find("Signed in to Orvanta Parts"), std::string::npos) << browser.wait_page();
  EXPECT_EQ(stored(), site.state()["tokens"][0].get<std::string>());
}

}  // namespace
