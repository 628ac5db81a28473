// The web site client against the local stand-in: what get-session and the
// token mint make of each kind of answer, the sign-in page address, and the
// written form of the user.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "auth/site.hpp"
#include "support/site.hpp"

namespace {

using ov::json;
using ov::auth::SessionLookup;
using Kind = SessionLookup::Kind;

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv runs, because the pointer getenv returns
  // may no longer be valid once the variable changes. Objects on one variable must end in the
  // reverse order of their making, as block scopes give, or an inner value would be put back last.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was not set before is removed, not set to an empty text, since the code
    // under test could tell the two apart.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  // Empty optional: the variable did not exist. An existing variable with an empty value is held
  // as an empty string and restored as such.
  std::optional<std::string> old_;
};

// Besides being the one token the site is started with, this text is what the tests search error
// messages for, so it must not occur in any expected error text.
const std::string kToken = "st_known";

TEST(SiteClient, SessionAnswers) {
  ovtest::Site site({kToken});
  // The base ends in a slash here, unlike in the other tests, so every row also covers joining
  // such a base with the request path.
  ScopedEnv base("OV_SITE_BASE", site.base() + "/");
  // One second against the 30 of the stall row: the client gives up long before the site would
  // answer, which keeps the test short.
  ScopedEnv stall("OV_HTTP_STALL_SECS", "1");
  struct Row {
    const char* name;
    json rule;  // for /api/auth/get-session; null: the site's own answer
    Kind kind;
    // Compared exactly for User and as a substring for Failed; NoUser rows leave it empty and it
    // is not looked at.
    std::string detail;  // the user's id, or a part of the error text
  } rows[] = {
      {"known token", nullptr, Kind::User, "user-1"},
      {"401", {{"status", 401}}, Kind::NoUser, ""},
      {"403 with a user body", {{"status", 403}}, Kind::NoUser, ""},
      {"500", {{"status", 500}, {"body", "oops"}}, Kind::NoUser, ""},
      {"bad JSON", {{"body", "{\"user\": {\"id\": "}}, Kind::Failed, "error decoding response body"},
      {"body null", {{"body", "null"}}, Kind::NoUser, ""},
      {"body an array", {{"body", "[1,2]"}}, Kind::NoUser, ""},
      {"no user key", {{"body", "{\"session\":{}}"}}, Kind::NoUser, ""},
      {"user null", {{"body", "{\"user\":null}"}}, Kind::NoUser, ""},
      {"user a text", {{"body", "{\"user\":\"u\"}"}}, Kind::Failed, "invalid type: string, expected struct AuthUser"},
      {"cut short in the token", {{"body", "{\"user\":{\"id\":\"" + kToken}}, Kind::Failed,
       "error decoding response body: parse error at line 1, column 24: syntax error while parsing value - "
       "invalid string: missing closing quote"},
      {"the token as a bare word", {{"body", "{\"user\":{\"id\":" + kToken + "}}"}}, Kind::Failed,
       "error decoding response body: parse error at line 1, column 15: syntax error while parsing value - "
       "invalid literal"},
      {"the token after the value", {{"body", "{\"user\":null}\n" + kToken}}, Kind::Failed,
       "parse error at line 2, column 1: syntax error while parsing value - invalid literal; expected end of input"},
      {"id a number", {{"body", "{\"user\":{\"id\":5,\"email\":\"a@b\"}}"}}, Kind::Failed, "invalid type: integer"},
      {"name null", {{"body", "{\"user\":{\"id\":\"u\",\"email\":\"a@b\",\"name\":null}}"}}, Kind::Failed,
       "invalid type: null"},
      {"no email", {{"body", "{\"user\":{\"id\":\"u\"}}"}}, Kind::Failed, "missing field `email`"},
      {"id twice", {{"body", "{\"user\":{\"id\":\"u\",\"id\":\"v\",\"email\":\"a@b\"}}"}}, Kind::Failed,
       "duplicate field `id`"},
      {"user twice", {{"body", "{\"user\":null,\"user\":{\"id\":\"u\",\"email\":\"a@b\"}}"}}, Kind::Failed,
       "duplicate field `user`"},
      {"unknown key twice", {{"body", "{\"user\":{\"id\":\"u\",\"email\":\"a@b\",\"x\":1,\"x\":2}}"}}, Kind::User,
       "u"},
      {"array form", {{"body", "{\"user\":[\"u\",\"a@b\"]}"}}, Kind::User, "u"},
      {"array of one", {{"body", "{\"user\":[\"u\"]}"}}, Kind::Failed, "invalid length 1"},
      {"array of five", {{"body", "{\"user\":[\"u\",\"a\",\"n\",null,1]}"}}, Kind::Failed, "invalid length 5"},
      {"a stall", {{"stall_secs", 30}}, Kind::Failed, "error sending request for url"},
      {"a body beyond 1 MiB", {{"body", std::string(1u << 21, ' ') + "{}"}}, Kind::Failed,
       "error decoding response body: longer than 1048576 bytes"},
  };
  for (const auto& r : rows) {
    // Built anew for each row, so a row with a null rule sends an empty rule set instead of the
    // previous row's answer.
    json rules = json::object();
    if (!r.rule.is_null()) rules["/api/auth/get-session"] = r.rule;
    site.set_rules(rules);
    SessionLookup got = ov::auth::fetch_session_user(kToken);
    // The kinds are compared as ints so that a failure prints numbers. EXPECT lets the remaining
    // rows run after a mismatch.
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(r.kind)) << r.name << ": " << got.error;
    if (r.kind == Kind::User) {
      EXPECT_EQ(got.user.id, r.detail) << r.name;
    } else if (r.kind == Kind::Failed) {
      EXPECT_NE(got.error.find(r.detail), std::string::npos) << r.name << ": " << got.error;
    }
    // The error must not repeat the token even where the body contains it. In the row cut short in
    // the token, 15 characters come before it and it takes 8, so the parser stops at column 24,
    // right behind it, and the message may give that position but not the text read.
    EXPECT_EQ(got.error.find(kToken), std::string::npos) << r.name;
  }
  // Without this the rule of the last row, the oversized body, could still answer, and the unknown
  // token would not meet the site's own check.
  site.set_rules(json::object());
  EXPECT_EQ(static_cast<int>(ov::auth::fetch_session_user("st_unknown").kind), static_cast<int>(Kind::NoUser));
}

TEST(SiteClient, UserWithOnlyIdAndEmailIsWrittenWithEmptyNameAndNullImage) {
  // The body is parsed directly, with no request. It puts email before id and adds an unknown key,
  // so neither the order of keys nor extra keys may matter.
  SessionLookup got = ov::auth::read_session_body(R"({"user":{"email":"a@b","id":"u","extra":[1]}})");
  ASSERT_EQ(static_cast<int>(got.kind), static_cast<int>(Kind::User)) << got.error;
  // The written text is compared, so key order counts: id comes first although the input began
  // with email. A missing name becomes an empty text, while a name given as null is refused in the
  // rows above.
  EXPECT_EQ(json(got.user).dump(), R"({"id":"u","email":"a@b","name":"","image":null})");
  // In the array form the position decides the field: id, email, name, image.
  got = ov::auth::read_session_body(R"({"user":["u","a@b","N","https://i/x.png"]})");
  EXPECT_EQ(json(got.user).dump(), R"({"id":"u","email":"a@b","name":"N","image":"https://i/x.png"})");
}

TEST(SiteClient, TokenMintAnswers) {
  ovtest::Site site({kToken});
  ScopedEnv base("OV_SITE_BASE", site.base());
  ScopedEnv stall("OV_HTTP_STALL_SECS", "1");
  struct Row {
    const char* name;
    json rule;
    bool ok;
    // An empty text in a row with ok set is a real expectation: an empty token from the site is
    // passed on as a success.
    std::string want;  // the token, or a part of the error text
  } rows[] = {
      {"401", {{"status", 401}}, false, "token mint failed: HTTP 401 Unauthorized"},
      {"403", {{"status", 403}}, false, "token mint failed: HTTP 403 Forbidden"},
      {"500", {{"status", 500}}, false, "token mint failed: HTTP 500 Internal Server Error"},
      {"599", {{"status", 599}}, false, "token mint failed: HTTP 599 <unknown status code>"},
      {"bad JSON", {{"body", "tok"}}, false, "error decoding response body"},
      {"cut short in the new token", {{"body", "{\"token\":\"eyJ" + kToken}}, false,
       "error decoding response body: parse error at line 1, column 22: syntax error while parsing value - "
       "invalid string: missing closing quote"},
      {"token a number", {{"body", "{\"token\":5}"}}, false, "no token in /api/auth/token response"},
      {"no token key", {{"body", "{\"jwt\":\"x\"}"}}, false, "no token in /api/auth/token response"},
      {"not an object", {{"body", "[\"x\"]"}}, false, "no token in /api/auth/token response"},
      {"token twice", {{"body", "{\"token\":\"a\",\"token\":\"b\"}"}}, false, "no token in /api/auth/token response"},
      {"empty token", {{"body", "{\"token\":\"\"}"}}, true, ""},
      {"a token", {{"body", "{\"token\":\"e.1\",\"x\":null}"}}, true, "e.1"},
      {"a stall", {{"stall_secs", 30}}, false, "error sending request for url"},
  };
  for (const auto& r : rows) {
    site.set_rules({{"/api/auth/token", r.rule}});
    auto got = ov::auth::mint_edge_token(kToken);
    // ASSERT, because the branch below reads the value or the error according to r.ok, and the
    // result must really hold that one.
    ASSERT_EQ(got.ok(), r.ok) << r.name << ": " << got.error();
    if (r.ok) {
      EXPECT_EQ(got.value(), r.want) << r.name;
    } else {
      EXPECT_NE(got.error().find(r.want), std::string::npos) << r.name << ": " << got.error();
      // One row's body ends inside a new token that has kToken within it, so this also shows that
      // a cut-off minted token is not quoted in the error.
      EXPECT_EQ(got.error().find(kToken), std::string::npos) << r.name << ": " << got.error();
    }
  }
}

TEST(SiteClient, RequestsCarryTheBearerHeaderAloneAndFollowRedirects) {
  ovtest::Site site({kToken});
  ScopedEnv stall("OV_HTTP_STALL_SECS", "1");
  {
    // A site that moved: every address answers a redirect to its new place.
    ScopedEnv base("OV_SITE_BASE", site.base() + "/old");
    // The first redirect gives only a path and no status, the second a full address with status
    // 301, so both ways of naming the new place must be followed.
    site.set_rules({{"/old/api/auth/get-session", {{"location", "/api/auth/get-session"}}},
                    {"/old/api/auth/token", {{"location", site.base() + "/api/auth/token"}, {"status", 301}}}});
    SessionLookup got = ov::auth::fetch_session_user(kToken);
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(Kind::User)) << got.error;
    EXPECT_EQ(got.user.id, "user-1");
    auto minted = ov::auth::mint_edge_token(kToken);
    ASSERT_TRUE(minted) << minted.error();
    // rfind from position 0 matches only at the start, so this is a prefix test; the rest of the
    // minted token is left open.
    EXPECT_EQ(minted.value().rfind("edge_1_", 0), 0u) << minted.value();
  }
  site.set_rules(json::object());
  ScopedEnv base("OV_SITE_BASE", site.base());
  ov::auth::post_sign_out(kToken);
  json state = site.state();
  const json& requests = state["requests"];
  const json& headers = state["headers"];
  // The two lists are read by the same index below, so header set i must belong to request i;
  // unequal lengths would make that pairing meaningless.
  ASSERT_EQ(requests.size(), headers.size());
  int checked = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    std::string req = requests[i].get<std::string>();
    // The redirected addresses under /old contain this text too, so both the first requests and
    // the ones they led to are checked for the header.
    if (req.find("/api/auth/") == std::string::npos) continue;
    SCOPED_TRACE(req);
    ++checked;
    // A missing header reads as an empty text and fails the comparison instead of throwing.
    EXPECT_EQ(headers[i].value("authorization", ""), "Bearer " + kToken);
    // No body is sent, so nothing may announce one.
    EXPECT_FALSE(headers[i].contains("content-type")) << headers[i].dump();
    EXPECT_FALSE(headers[i].contains("expect")) << headers[i].dump();
  }
  // The count also guards against a loop that skipped every request and so checked nothing.
  EXPECT_EQ(checked, 5);  // two redirects, the two requests they led to, the sign-out
}

// A token that cannot travel as it is (one stored before the callback was
// checked, say) never reaches the site: no request goes out with it.
TEST(SiteClient, ATokenThatWouldBreakTheHeaderIsNeverSent) {
  ovtest::Site site({kToken});
  ScopedEnv base("OV_SITE_BASE", site.base());
  const std::string refused = "the session token holds control characters, spaces or non-ASCII characters";
  // The NUL case needs its length of 6 spelled out: built from the literal alone, the string would
  // end at the NUL and become the acceptable token st_a.
  const std::string bad[] = {kToken + "\r\nx-injected: 1", kToken + "\n", std::string("st_a\0b", 6), "st a",
                             "st_\x7f", "st_\xC3\xA9", "st_\t"};
  for (std::size_t i = 0; i < std::size(bad); ++i) {
    SCOPED_TRACE(i);
    const std::string& token = bad[i];
    SessionLookup got = ov::auth::fetch_session_user(token);
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(Kind::Failed));
    EXPECT_NE(got.error.find(refused), std::string::npos) << got.error;
    auto minted = ov::auth::mint_edge_token(token);
    ASSERT_FALSE(minted);
    EXPECT_NE(minted.error().find(refused), std::string::npos) << minted.error();
    // The sign-out returns nothing to test, so its refusal shows only in the site's record read
    // after the loop.
    ov::auth::post_sign_out(token);
  }
  json state = site.state();
  for (const json& req : state["requests"])
    EXPECT_EQ(req.get<std::string>().find("/api/auth/"), std::string::npos) << req;
  EXPECT_EQ(state["sign_outs"], 0);
  // A token of every character a token may hold goes out as it is.
  EXPECT_TRUE(ov::auth::usable_session_token("AZaz09-._~+/="));
}

TEST(SiteClient, SignOutAndAddresses) {
  ovtest::Site site({kToken});
  {
    ScopedEnv base("OV_SITE_BASE", site.base());
    EXPECT_EQ(ov::auth::sign_in_page_url(4242, "0123456789abcdef0123456789abcdef"),
              site.base() + "/auth/desktop?port=4242&state=0123456789abcdef0123456789abcdef");
    ov::auth::post_sign_out(kToken);
    json state = site.state();
    EXPECT_EQ(state["sign_outs"], 1);
    // The site was started with this one token, so forgetting it leaves an empty list.
    EXPECT_EQ(state["tokens"], json::array());  // the site forgot the session
  }
  {
    // Nothing listens there: the sign-out still ends normally.
    ScopedEnv base("OV_SITE_BASE", "http://127.0.0.1:1");
    // There is no result to compare; the case passes if the call returns without throwing or
    // crashing.
    ov::auth::post_sign_out(kToken);
  }
  ::unsetenv("OV_SITE_BASE");
  // The variable is removed first because the blocks above restored whatever value the test run
  // began with, and that value would otherwise hide the built-in default.
  EXPECT_EQ(ov::auth::site_base_url(), OV_SITE_BASE_DEFAULT);
}

}  // namespace
