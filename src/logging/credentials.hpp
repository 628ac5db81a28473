#pragma once
// The credential scan of the logging module: what every logged message and
// field value is cleared of before it is written (detail::sanitize).
#include <string>
#include <string_view>

namespace ov::logging::detail {

// What stands in place of a hidden credential.
inline constexpr std::string_view kRedacted = "<redacted>";

// Whether a field of this name holds a credential: its name ends in token,
// password, passwd, secret, api_key, apikey, authorization or cookie, in any
// case, with "-" and "_" alike.
bool secret_name(std::string_view name);

// Whether a field of this name holds an address: "url", "uri", or a name
// ending in "_url" or "_uri", in any case.
bool url_name(std::string_view name);

// The text with the credentials that slipped into it hidden, and the user
// info, query and fragment of every "scheme://" address left out (the forms
// are listed at detail::sanitize); the rest stays as written.
std::string redact_text(std::string_view raw);

}  // namespace ov::logging::detail
