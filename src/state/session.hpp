#pragma once
// The signed-in user and session: the record the web site answers for a
// session token, its strict reader and its written form, and the session kept
// in the managed state.
#include <chrono>
#include <optional>
#include <string>

#include "lib/json.hpp"

namespace ov {

struct AuthUser {
  std::string id;
  std::string email;
  std::string name;                  // empty when the site gives none
  std::optional<std::string> image;  // none when absent or null
  bool operator==(const AuthUser&) const = default;
};

// Reads a user from a value of a document: an object ("id" and "email"
// required, "name" and "image" optional, other keys ignored, one of these
// four given twice refused, "image" may be null and "name" may not) or an
// array of two to four values in that order. Throws JsonError naming the
// offending field or form.
AuthUser read_auth_user(const JsonIn& in);

// All four keys in the order id, email, name, image; image null when none.
void to_json(json& j, const AuthUser& user);

// A session as the managed state holds it. The edge token is cached with the
// monotonic instant at which it was stored.
struct EdgeToken {
  std::string token;
  std::chrono::steady_clock::time_point stored_at;
};

struct AuthSession {
  std::string token;  // the session token: the bearer credential of every site request
  AuthUser user;
  std::optional<EdgeToken> edge_jwt;
};

}  // namespace ov
