#pragma once
// The static context the application is built from: configuration, embedded
// page assets, window icon and permission set. Built once at start-up,
// read-only afterwards.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_id.hpp"
#include "lib/json.hpp"
#include "platform/assets.hpp"
#include "platform/permissions.hpp"

namespace ov::platform {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a path of the asset set
  std::string title = "Orvanta Parts";
  int width = 1200;
  int height = 800;
  int min_width = 800;
  int min_height = 600;
  bool resizable = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
  json to_json() const;  // {"endpoints": [...], "pubkey": "..."}
};

struct Icon {
  int width = 0;
  int height = 0;
  std::string_view rgba;  // 8-bit RGBA rows, width * height * 4 bytes
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct StaticContext {
  std::string product_name = "Orvanta Parts";
  std::string version = OV_VERSION;
  std::string identifier{kAppIdentifier};
  std::vector<WindowConfig> windows;
  UpdaterConfig updater;
  std::span<const AssetEntry> assets;
  Icon icon;
  PackageInfo package;
  PermissionSet permissions;
};

StaticContext generate_context();

// True for a semantic version "MAJOR.MINOR.PATCH" with an optional
// "-pre-release" and "+build" part.
bool is_semver(std::string_view text);

}  // namespace ov::platform
