#pragma once
#include <string_view>

namespace ov {

// The application identifier, a reverse-domain name. The window layer's
// static context carries it, and it names the per-application directories
// under the user's data and cache directories (the log files, the web view's
// storage).
inline constexpr std::string_view kAppIdentifier = "com.orvanta.parts";

}  // namespace ov
