// The access table that decides every page call, and the decision itself.
//
// The table is resolved from the permission manifests and the capability in
// config/ when the program is built (tools/acl-resolve); the resolved JSON is
// compiled into the bridge library and turned into an AccessTable once per
// launch with AccessTable::from_resolved. The table never changes afterwards
// and is only read, from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/json.h"
#include "support/glob.h"
#include "support/result.h"
#include "support/url.h"
#include "support/url_pattern.h"

namespace velmaris::shell {

enum class ExecutionContext { Local, Remote };

struct CommandEntry {
  ExecutionContext context = ExecutionContext::Local;
  std::optional<url::UrlPattern> url;  // remote entries only
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::optional<std::uint64_t> scope;
};

using CommandTable = std::map<std::string, std::vector<CommandEntry>, std::less<>>;

struct AccessTable {
  CommandTable allowed;  // sorted by name (byte order)
  CommandTable denied;
  // Compiles a resolved table (the JSON written by the build-time resolver):
  //   {"allowed": {<command>: [<entry>...]}, "denied": {...},
  //    "command_scopes": {}, "global_scopes": {}}
  // where an entry is {"context": "local"} or {"context": "remote",
  // "url": <URL pattern>} plus "windows", "webviews" (glob lists) and an
  // optional "scope" (unsigned integer). Any pattern that does not compile,
  // or any member of the wrong shape, is an error naming the command.
  static Result<AccessTable> from_resolved(const Json& resolved);
  // The table resolved for this build, compiled.
  static Result<AccessTable> embedded();
};

// The resolved table of this build as JSON text (compiled into the program).
std::string_view resolved_access_table_json();

// Where a call comes from: a page of the embedded-content scheme (local) or a
// remote page with its address.
struct CallOrigin {
  ExecutionContext context = ExecutionContext::Remote;
  std::optional<url::Url> url;
};

// Allows the call (returning the matching entries) or refuses it with
// "Command <name> not allowed by ACL".
//
// 1. A matching entry in the denied table refuses the call.
// 2. A command missing from the allowed table is refused.
// 3. An entry matches when one of its window globs matches the window label
//    or one of its web-view globs matches the web-view label, and its context
//    fits the origin: local entries match local calls only; remote entries
//    match remote calls whose address their URL pattern accepts.
// 4. No matching entry refuses the call.
Result<std::vector<const CommandEntry*>> decide(const AccessTable& table, std::string_view command,
                                                const CallOrigin& origin,
                                                std::string_view window_label,
                                                std::string_view webview_label);

// The refusal text for `command`.
std::string acl_refusal(std::string_view command);

}  // namespace velmaris::shell
