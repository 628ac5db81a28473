/*
 * Binds the user record to JSON. One field table drives the strict reader, its order also being
 * that of the array form, and to_json writes the same four keys.
 */
#include "state/session.hpp"

namespace ov {
namespace {

constexpr JsonField<AuthUser> kUserFields[] = {
    {"id", true, [](AuthUser& u, const JsonIn& v) { u.id = read_json_string(v.value()); }},
    {"email", true, [](AuthUser& u, const JsonIn& v) { u.email = read_json_string(v.value()); }},
    {"name", false, [](AuthUser& u, const JsonIn& v) { u.name = read_json_string(v.value()); }},
    {"image", false, [](AuthUser& u, const JsonIn& v) { u.image = read_json_opt_string(v.value()); }},
};
// The 2 is the shortest array accepted: id and email, which are required and so come first.
constexpr JsonRecord<AuthUser> kUser{"AuthUser", kUserFields, 2};

}  // namespace

AuthUser read_auth_user(const JsonIn& in) { return read_json_record(in, kUser); }

void to_json(json& j, const AuthUser& u) {
  j = {{"id", u.id}, {"email", u.email}, {"name", u.name}, {"image", json_or_null(u.image)}};
}

}  // namespace ov
