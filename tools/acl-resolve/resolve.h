// Resolving the application's capability and the permission manifests into
// the access table that the page bridge compiles at run time. Run at build
// time by tools/acl-resolve; a capability that names an unknown permission,
// or a window glob or URL pattern that does not compile, fails the build.
//
// A manifest (config/permissions/*.json):
//   {"key": "core:event",
//    "default": {"description": "...", "permissions": ["allow-listen", ...]},
//    "permissions": [{"identifier": "allow-listen", "description": "...",
//                     "commands": {"allow": ["listen"], "deny": []}}, ...],
//    "sets": [{"identifier": "...", "permissions": [...]}]}
// Command names: the manifest "__app-acl__" holds the application's own
// commands, which keep their bare names; "core:<module>" commands become
// "plugin:<module>|<command>"; any other manifest's commands become
// "plugin:<key>|<command>".
//
// A capability (config/capabilities/*.json):
//   {"identifier": "...", "local": true, "remote": {"urls": [...]},
//    "windows": [...], "webviews": [...], "permissions": [...]}
// A permission reference is "<manifest key>:<identifier>" (the longest key
// that fits), or a bare identifier of "__app-acl__". Inside a manifest's set,
// a bare identifier names a permission or set of the same manifest. The text
// "@WEB_ORIGIN@" in a remote URL is replaced with the build's web origin.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/json.h"
#include "support/result.h"

namespace velmaris::acl_resolve {

using Json = velmaris::shell::Json;

inline constexpr std::string_view kAppManifest = "__app-acl__";
inline constexpr std::string_view kOriginPlaceholder = "@WEB_ORIGIN@";

// The command name under which a manifest's command reaches the bridge.
std::string command_name(std::string_view manifest_key, std::string_view command);

// Resolves `capability` against `manifests` into the table
//   {"capability": ..., "allowed": {...}, "denied": {...},
//    "command_scopes": {}, "global_scopes": {}, "manifests": [<keys>]}
// validating every glob and URL pattern it writes.
Result<Json> resolve(const std::vector<Json>& manifests, const Json& capability,
                     std::string_view web_origin);

}  // namespace velmaris::acl_resolve
