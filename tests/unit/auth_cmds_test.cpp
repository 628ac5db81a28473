// The account commands without a keychain: the edge token cache and its
// guard against a session that changed meanwhile, sign-in failures before
// the keychain is reached, and a desktop without any session bus (ovctl in a
// process whose environment names no bus).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/http.hpp"
#include "support/harness.hpp"
#include "support/parts_api.hpp"
#include "support/site.hpp"

namespace {

using namespace std::chrono_literals;
using ov::json;
using ovtest::LocalApp;
using ovtest::Site;

// Plays the browser inside the test process: follows the sign-in page's
// redirect on a thread of its own and keeps the page the app answered.
class ThreadBrowser {
 public:
  ~ThreadBrowser() {
    for (auto& t : threads_) t.join();
  }
  void attach(LocalApp& app) {
    app.set_open_url([this](const std::string& url) -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      threads_.emplace_back([this, url] {
        auto r = ov::http::get(url);
        std::lock_guard lock(mu_);
        page_ = r ? r.value().body : "ERROR " + r.error();
      });
      return std::nullopt;
    });
  }
  std::string page() {
    for (auto& t : threads_) t.join();
    threads_.clear();
    std::lock_guard lock(mu_);
    return page_;
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
  std::string page_;
};

ov::AuthSession session_for(const std::string& token) {
  return ov::AuthSession{token, ov::AuthUser{"user-1", "demo@orvanta.example", "Demo", std::nullopt}, std::nullopt};
}

TEST(AuthToken, MintsOnceAndAnswersTheCachedTokenWhileTheSessionLasts) {
  Site site({"st_a"});
  LocalApp app("http://127.0.0.1:1", {{"OV_SITE_BASE", site.base()}});
  app.core.state.session.value = session_for("st_a");
  auto first = app.call("auth_token");
  ASSERT_TRUE(first.ok) << first.error();
  ASSERT_TRUE(first.value.is_string());
  auto second = app.call("auth_token");
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(site.state()["mints"], 1);

  // A failed mint leaves the session (and no cache) as it was.
  app.core.state.session.value->edge_jwt.reset();
  site.set_rules({{"/api/auth/token", {{"status", 401}}}});
  auto refused = app.call("auth_token");
  EXPECT_EQ(refused.error(), "token mint failed: HTTP 401 Unauthorized");
  ASSERT_TRUE(app.core.state.session.value);
  EXPECT_EQ(app.core.state.session.value->token, "st_a");
  EXPECT_FALSE(app.core.state.session.value->edge_jwt);
}

TEST(AuthToken, ATokenMintedForAnOlderSessionIsNotStoredInANewerOne) {
  Site site({"st_old", "st_new"});
  LocalApp app("http://127.0.0.1:1", {{"OV_SITE_BASE", site.base()}});
  app.core.state.session.value = session_for("st_old");
  // The mint answers late; meanwhile a sign-out and a new sign-in put another session in place.
  site.set_rules({{"/api/auth/token", {{"stall_secs", 1.5}}}});
  auto pending = app.start("auth_token", json::object());
  for (int i = 0; i < 200; ++i) {
    auto reqs = site.state()["requests"];
    if (std::find(reqs.begin(), reqs.end(), "GET /api/auth/token") != reqs.end()) break;
    std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard lock(app.core.state.session.mutex);
    app.core.state.session.value = session_for("st_new");
  }
  site.set_rules(json::object());
  auto old_answer = LocalApp::wait(pending);
  ASSERT_TRUE(old_answer.ok) << old_answer.error();
  ASSERT_TRUE(app.core.state.session.value);
  EXPECT_EQ(app.core.state.session.value->token, "st_new");
  EXPECT_FALSE(app.core.state.session.value->edge_jwt) << "the old session's token landed in the new session";
  auto fresh = app.call("auth_token");
  ASSERT_TRUE(fresh.ok) << fresh.error();
  EXPECT_NE(fresh.value, old_answer.value);
}

TEST(AuthSignIn, FailuresBeforeTheKeychainLeaveTheSessionAlone) {
  Site site;
  struct Row {
    const char* name;
    json rules;
    std::map<std::string, std::string> env;
    bool browser;  // whether the browser comes back
    std::string error;
  } rows[] = {
      {"site knows no user", {{"/api/auth/get-session", {{"status", 401}}}}, {}, true,
       "sign-in did not establish a session"},
      {"site answers nonsense", {{"/api/auth/get-session", {{"body", "{\"user\":{\"id\":1}}"}}}}, {}, true,
       "invalid type: integer, expected a string"},
      {"site sends a wrong state", {{"/auth/desktop", {{"state", "0000"}}}}, {{"OV_SIGNIN_TIMEOUT_SECS", "2"}}, true,
       "sign-in state mismatch — please retry"},
      {"site leaves out the token", {{"/auth/desktop", {{"omit", "token"}}}}, {}, true, "no token in callback"},
      {"no browser comes back", json::object(), {{"OV_SIGNIN_TIMEOUT_SECS", "1"}}, false, "sign-in timed out"},
      // The callback's path is the site's choice: the sign-in goes on to ask
      // the site (which here knows no user) instead of waiting out its time.
      {"site calls back on another path",
       {{"/auth/desktop", {{"callback_path", "/auth/done"}}}, {"/api/auth/get-session", {{"status", 401}}}},
       {{"OV_SIGNIN_TIMEOUT_SECS", "3"}}, true, "sign-in did not establish a session"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
#ifndef OV_TEST_BUILD
    if (r.env.count("OV_SIGNIN_TIMEOUT_SECS")) continue;  // only test builds shorten the 300 s
#endif
    site.set_rules(r.rules);
    auto env = r.env;
    env["OV_SITE_BASE"] = site.base();
    LocalApp app("http://127.0.0.1:1", env);
    app.core.state.session.value = session_for("st_before");
    ThreadBrowser browser;
    if (r.browser) browser.attach(app);
    auto answer = app.call("auth_sign_in");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), r.error);
    if (r.browser) {
      std::string page = browser.page();
      EXPECT_NE(page.find("Sign-in to Orvanta Parts failed"), std::string::npos) << page;
      EXPECT_EQ(page.find("Signed in"), std::string::npos) << page;
    }
    ASSERT_TRUE(app.core.state.session.value);
    EXPECT_EQ(app.core.state.session.value->token, "st_before");
  }
  // A token that would add a header to the request to the site, cut the
  // keychain's copy or is not plain ASCII is refused before either sees it.
  const char* const bad_tokens[] = {"st_a%0D%0AX-Injected:%201", "st_a%0Ab", "st_a%00b", "st_a%20b", "st_a+b",
                                    "st_%C3%A9", "st_%FF"};
  for (const char* raw : bad_tokens) {
    SCOPED_TRACE(raw);
    site.set_rules({{"/auth/desktop", {{"raw_token", raw}}}});
    LocalApp app("http://127.0.0.1:1", {{"OV_SITE_BASE", site.base()}, {"OV_SIGNIN_TIMEOUT_SECS", "3"}});
    app.core.state.session.value = session_for("st_before");
    ThreadBrowser browser;
    browser.attach(app);
    const size_t asked_before = site.state()["requests"].size();
    auto answer = app.call("auth_sign_in");
    EXPECT_EQ(answer.error(),
              "the sign-in callback's token is not usable: it holds control characters, spaces or non-ASCII "
              "characters");
    EXPECT_NE(browser.page().find("Sign-in to Orvanta Parts failed"), std::string::npos);
    ASSERT_TRUE(app.core.state.session.value);
    EXPECT_EQ(app.core.state.session.value->token, "st_before");
    json requests = site.state()["requests"];
    for (size_t i = asked_before; i < requests.size(); ++i)
      EXPECT_EQ(requests[i].get<std::string>().find("/api/auth/"), std::string::npos) << requests[i];
  }
  LocalApp app("http://127.0.0.1:1", {{"OV_SITE_BASE", site.base()}});
  app.set_open_url([](const std::string&) { return std::optional<std::string>("failed to start xdg-open: gone"); });
  EXPECT_EQ(app.call("auth_sign_in").error(), "failed to start xdg-open: gone");
}

// An answer of the site that does not read: the error names where and what
// went wrong, and neither the answer nor the log (ovctl's standard error)
// carries a byte of the body, which may hold a credential.
TEST(AuthSignIn, AnUnreadableSiteAnswerNeverShowsItsBytes) {
  Site site;
  const std::string secret = "st_5ec7e70123456789abcdef0123456789";
  struct Row {
    std::string body;  // of get-session
    std::string reason;  // a part of the answer
  } rows[] = {
      {R"({"user": {"id": "u", "email": "a@b", "name": ")" + secret, "line 1, column"},
      {R"({"user": {"id": "u", "email": "a@b", "token": ")" + secret + "\\", "line 1, column"},
      {R"({"user": ")" + secret + R"("})", "invalid type: string, expected struct AuthUser"},
      {R"({"user": {"id": )" + secret + "}}", "line 1, column"},
      {R"({"user": null} )" + secret, "line 1, column"},
      {R"({"user": {"id": ")" + secret + R"(", "id": 1}})", "duplicate field `id`"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    site.set_rules({{"/api/auth/get-session", {{"body", r.body}}}});
    ovtest::FakeBrowser browser;
    ovtest::Sandbox box;
    auto res = box.call("auth_sign_in", "{}", {{"OV_SITE_BASE", site.base()}, {"PATH", browser.path_env()}});
    EXPECT_EQ(res.status, 1) << res.out << res.err;
    EXPECT_NE(res.out.find(r.reason), std::string::npos) << res.out;
    EXPECT_NE(res.err.find("auth_sign_in failed"), std::string::npos) << res.err;
    EXPECT_EQ(res.out.find("5ec7e7"), std::string::npos) << res.out;
    EXPECT_EQ(res.err.find("5ec7e7"), std::string::npos) << res.err;
    EXPECT_NE(browser.wait_page().find("Sign-in to Orvanta Parts failed"), std::string::npos);
  }
}

// No session bus at all: no address, no display to start one from, and a
// runtime directory without a bus socket.
TEST(AuthNoBus, EveryCommandAnswersAndNothingCrashes) {
  Site site;
  ovtest::FakeBrowser browser;
  ovtest::Sandbox box;
  std::filesystem::create_directories(box.root() / "run");
  std::map<std::string, std::optional<std::string>> env = {
      {"OV_SITE_BASE", site.base()},        {"PATH", browser.path_env()},
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},    {"XDG_RUNTIME_DIR", (box.root() / "run").string()},
  };
  auto sign_in = box.call("auth_sign_in", "{}", env);
  EXPECT_EQ(sign_in.status, 1) << sign_in.err;
  EXPECT_EQ(sign_in.out.rfind("ERR: could not store the session in the desktop keychain: ", 0), 0u) << sign_in.out;
  std::string page = browser.wait_page();
  EXPECT_NE(page.find("Sign-in to Orvanta Parts failed"), std::string::npos) << page;
  auto tokens = site.state()["tokens"];
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(sign_in.out.find(tokens[0].get<std::string>()), std::string::npos);
  EXPECT_EQ(sign_in.err.find(tokens[0].get<std::string>()), std::string::npos);

  auto session = box.call("auth_session", "{}", env);
  EXPECT_EQ(session.status, 0) << session.err;
  EXPECT_EQ(session.out, "null\n");
  auto token = box.call("auth_token", "{}", env);
  EXPECT_EQ(token.out, "null\n");
  // A sign-out that cannot reach the keychain does not claim that the entry is gone.
  auto out = box.call("auth_sign_out", "{}", env);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.out.rfind("ERR: Signed out of this window, but could not remove the session from the desktop "
                          "keychain: ",
                          0),
            0u)
      << out.out;
  EXPECT_NE(out.err.find("signed out, but the keychain entry stays"), std::string::npos) << out.err;
}

}  // namespace
