#pragma once
// The static context the application is built from: configuration, embedded
// page assets and permission set. Built once at start-up, read-only afterwards.
#include <string>

namespace ov::platform {

struct StaticContext {
  std::string product_name = "Orvanta Parts";
  std::string version = OV_VERSION;
  std::string identifier = "com.orvanta.parts";
};

StaticContext generate_context();

}  // namespace ov::platform
