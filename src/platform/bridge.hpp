#pragma once
#include <string>

namespace ov::platform {

// The script injected at document start into the top frame of our page: the
// command channel (`window.__OV__.invoke`), the event facility, the folder
// chooser, the link handler of the shell facility and the window drag region.
// `token` ties the channel's messages to this script.
std::string bridge_script(const std::string& token);

// Name of the script message handler the bridge posts to.
inline constexpr const char* kChannelName = "ov";

// Name of the script message handler a press on the window drag region posts
// the token to (no answer).
inline constexpr const char* kDragName = "ov_drag";

}  // namespace ov::platform
