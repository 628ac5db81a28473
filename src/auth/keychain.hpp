#pragma once
// The one keychain entry of the session: a Secret Service item (through
// libsecret) with the attributes service = the application identifier and
// username = "session-token", whose secret is the session token. All calls are
// synchronous and end within a time limit of their own.
#include <optional>
#include <string>

namespace ov::auth {

inline constexpr const char* kKeychainUser = "session-token";

// The stored session token, or none: nothing stored, a locked keychain, or
// no keychain service at all all count as none.
std::optional<std::string> load_session_token();

// Stores the token, replacing any earlier one. The error text when it cannot:
// "could not store the session in the desktop keychain: " and the reason.
std::optional<std::string> store_session_token(const std::string& token);

// Removes the entry. Nothing stored counts as success. The error text when
// the entry stays: "could not remove the session from the desktop keychain: "
// and the reason (among them a locked keychain, which hides its items).
std::optional<std::string> delete_session_token();

}  // namespace ov::auth
