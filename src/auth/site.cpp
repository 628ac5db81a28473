/*
 * Talks to the web site over HTTP on behalf of a session token. Each of the three calls first
 * refuses a token that usable_session_token rejects, then builds its request with site_request and
 * waits for http::send. The two that need an answer read the JSON body through read_body and turn
 * its failures into error values, while the sign-out drops the result. Nothing is kept between
 * calls, and the base address is read from the environment anew each time.
 */
#include "auth/site.hpp"

#include <cstdlib>

#include "download/http.hpp"

namespace ov::auth {
namespace {

// The site's answers are small; anything deeper or longer is not one of them.
constexpr std::size_t kMaxBody = 1u << 20;
constexpr JsonReadRules kBodyRules{.max_depth = 64, .repeated_keys = true, .max_bytes = kMaxBody};

// path must begin with "/", as the base address has none at its end. The token goes into the
// header unchecked, so callers must test it beforehand.
http::Request site_request(const char* method, const char* path, const std::string& session_token) {
  http::Request r;
  r.method = method;
  r.url = site_base_url() + path;
  r.headers = {"authorization: Bearer " + session_token};
  r.max_body = kMaxBody;
  return r;
}

bool success(long status) { return status >= 200 && status <= 299; }

constexpr const char* kUnusableToken =
    "the session token holds control characters, spaces or non-ASCII characters: it is not sent";

// Still throws JsonError, so one catch in the caller handles both; only a failure to read the
// document gets the prefix, not a later complaint about a field.
JsonDocument read_body(const std::string& body) {
  try {
    return read_json_document(body, kBodyRules);
  } catch (const JsonError& e) {
    throw JsonError(std::string("error decoding response body: ") + e.what());
  }
}

}  // namespace

bool usable_session_token(std::string_view token) {
  for (unsigned char c : token)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

std::string site_base_url() {
  std::string base;
  if (const char* env = std::getenv("OV_SITE_BASE"); env && *env) base = env;
  else base = OV_SITE_BASE_DEFAULT;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// state is inserted without escaping, which suits the hexadecimal text of new_state_nonce.
std::string sign_in_page_url(unsigned port, const std::string& state) {
  return site_base_url() + "/auth/desktop?port=" + std::to_string(port) + "&state=" + state;
}

SessionLookup read_session_body(const std::string& body) {
  JsonContentHidden hidden;  // the body may hold the token itself
  SessionLookup out;
  try {
    JsonDocument doc = read_body(body);
    JsonIn root(doc);
    const json& v = root.value();
    if (!v.is_object()) return out;
    auto it = v.find("user");
    if (it == v.end()) return out;
    // Comes before the null test, so a repeated "user" fails even when its value is null.
    if (root.repeats("user")) throw JsonError("duplicate field `user`");
    if (it->is_null()) return out;
    out.user = read_auth_user(root.member("user", *it));
    out.kind = SessionLookup::Kind::User;
  } catch (const JsonError& e) {
    out.kind = SessionLookup::Kind::Failed;
    out.error = e.what();
  }
  return out;
}

SessionLookup fetch_session_user(const std::string& session_token) {
  if (!usable_session_token(session_token)) return {SessionLookup::Kind::Failed, {}, kUnusableToken};
  auto response = http::send(site_request("GET", "/api/auth/get-session", session_token));
  if (!response) return {SessionLookup::Kind::Failed, {}, response.error()};
  // The default result is NoUser: a 500 gives the same outcome as a 401.
  if (!success(response.value().status)) return {};
  return read_session_body(response.value().body);
}

Result<std::string> mint_edge_token(const std::string& session_token) {
  if (!usable_session_token(session_token)) return Error{kUnusableToken};
  auto response = http::send(site_request("GET", "/api/auth/token", session_token));
  if (!response) return Error{response.error()};
  long status = response.value().status;
  if (!success(status)) return Error{"token mint failed: HTTP " + http::status_text(status)};
  JsonContentHidden hidden;  // the body holds the new token
  try {
    JsonDocument doc = read_body(response.value().body);
    JsonIn root(doc);
    const json& v = root.value();
    // A repeated, absent or non-string "token" falls through to the error at the end.
    if (v.is_object() && !root.repeats("token")) {
      auto it = v.find("token");
      if (it != v.end() && it->is_string()) return it->get<std::string>();
    }
  } catch (const JsonError& e) {
    return Error{e.what()};
  }
  return Error{"no token in /api/auth/token response"};
}

void post_sign_out(const std::string& session_token) {
  if (!usable_session_token(session_token)) return;
  auto ignored = http::send(site_request("POST", "/api/auth/sign-out", session_token));
  (void)ignored;
}

}  // namespace ov::auth
