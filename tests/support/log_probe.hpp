#pragma once
// Helpers of the logging and diagnostics tests.
#include <filesystem>
#include <string>

#include "support/harness.hpp"

namespace ovtest {

// The test-only crash probe, built beside ovctl.
inline std::string log_probe_path() {
  return (std::filesystem::path(OV_OVCTL_PATH).parent_path() / "ov-log-probe").string();
}

// The log directory of a sandbox: XDG_DATA_HOME / identifier / "logs".
inline std::filesystem::path sandbox_log_dir(const Sandbox& sb) {
  return sb.root() / "data" / "com.orvanta.parts" / "logs";
}

}  // namespace ovtest
