#pragma once
// The client of the maker's web site: the address of the browser sign-in
// page, the user of a session token, the short-lived API token (the edge
// token) and the end of a session. Every request carries the session token as
// a bearer authorization header, has the HTTP client's connect and low-speed
// limits, and keeps no state between calls.
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "state/session.hpp"

namespace ov::auth {

// The site origin without a trailing "/": OV_SITE_BASE when set and not
// empty, else the origin compiled into the program (OV_SITE_BASE_DEFAULT).
std::string site_base_url();

// Whether a session token can travel as it is: printable ASCII only (no
// control characters, no spaces, nothing beyond ASCII), so that it can neither
// add to nor cut the authorization header, nor be cut where it is stored. The
// empty token passes. A request is never sent with a token that fails.
bool usable_session_token(std::string_view token);

// origin + "/auth/desktop?port=PORT&state=STATE".
std::string sign_in_page_url(unsigned port, const std::string& state);

// What get-session said about a session token.
struct SessionLookup {
  enum class Kind { User, NoUser, Failed } kind = Kind::NoUser;
  AuthUser user;      // for User
  std::string error;  // for Failed: the HTTP client's or the JSON reader's text
};

// GET /api/auth/get-session. A status outside 200 to 299, a body that is not
// an object, an object without "user" or with "user" null: no user. A body
// that is not JSON, or a "user" that does not read as AuthUser: failed.
SessionLookup fetch_session_user(const std::string& session_token);

// The user read from a get-session body already known to carry status 2xx
// (the part of fetch_session_user after the request).
SessionLookup read_session_body(const std::string& body);

// GET /api/auth/token: the "token" string of the answer (an empty one too),
// or "token mint failed: HTTP 401 Unauthorized", "no token in
// /api/auth/token response", or the HTTP client's text.
Result<std::string> mint_edge_token(const std::string& session_token);

// POST /api/auth/sign-out with an empty body; waits for it to end and drops
// its outcome.
void post_sign_out(const std::string& session_token);

}  // namespace ov::auth
