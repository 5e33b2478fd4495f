// The access table that decides every page call, and the decision itself.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"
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

struct AccessTable {
  std::map<std::string, std::vector<CommandEntry>> allowed;  // sorted by name (byte order)
  std::map<std::string, std::vector<CommandEntry>> denied;
  // Compiles a resolved table (the JSON written by the build-time resolver).
  static Result<AccessTable> from_resolved(const Json& resolved);
};

// Where a call comes from: a page of the embedded-content scheme (local) or a
// remote page with its address.
struct CallOrigin {
  ExecutionContext context = ExecutionContext::Remote;
  std::optional<url::Url> url;
};

// Allows the call (returning the matching entries) or refuses it with
// "Command <name> not allowed by ACL".
Result<std::vector<const CommandEntry*>> decide(const AccessTable& table, std::string_view command,
                                                const CallOrigin& origin,
                                                std::string_view window_label,
                                                std::string_view webview_label);

}  // namespace velmaris::shell
