// BuildContext: every build-time setting, produced once per launch and
// handed whole to the shell.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/acl.h"
#include "shell/bridge/json.h"
#include "shell/semver.h"
#include "support/result.h"

namespace velmaris::shell {

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// One embedded file of the local page assets.
struct Asset {
  std::string_view data;  // the file's bytes, as stored in the program
  bool brotli = false;    // data is Brotli-compressed (RFC 7932)
};
// Keyed by path ("/index.html").
using Assets = std::map<std::string, Asset, std::less<>>;

struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none
  bool freeze_prototype = false;
  std::vector<std::string> capabilities;
  bool asset_protocol = false;  // file-access scheme for pages
  std::map<std::string, std::string> headers;
};

struct BuildContext {
  // Identity.
  std::string product_name;
  std::string version;  // text as configured
  std::string identifier;
  std::string web_origin;
  PackageInfo package_info;
  // Window and page settings.
  std::vector<Json> windows;  // windows declared by the configuration (none)
  bool with_global_object = false;
  SecurityConfig security;
  // Build and packaging.
  std::string frontend_dist;
  std::vector<std::string> icon_files;
  // Facility settings, by facility name.
  std::map<std::string, Json, std::less<>> plugins;
  Assets assets;
  Icon default_window_icon;
  std::optional<Icon> app_icon, tray_icon;
  AccessTable acl;
  // Scripts added to the top-level frame of every page, in order, when the
  // global object is on (bridge, then each facility's page script).
  std::vector<std::string> global_scripts;
};

}  // namespace velmaris::shell
