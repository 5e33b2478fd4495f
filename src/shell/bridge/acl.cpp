// Compiling the resolved access table and deciding page calls.
#include "shell/bridge/acl.h"

#include <utility>

namespace velmaris::embedded {
// `extern` gives this constant external linkage; the defining source must declare it extern too,
// or a namespace-scope const stays private to that source.
extern const std::string_view resolved_access_table;
}

namespace velmaris::shell {
namespace {

// A null list, which is also what compile_entry passes for a missing member, gives no globs. The
// first item that is not a string or does not compile fails the whole list, so a table is never
// built with a pattern silently dropped.
Result<std::vector<Glob>> compile_globs(const Json& list, std::string_view what,
                                        std::string_view command) {
  std::vector<Glob> globs;
  if (list.is_null()) return globs;
  if (!list.is_array())
    return make_error("access table: `" + std::string(what) + "` of command `" +
                      std::string(command) + "` is not a list");
  for (const auto& item : list) {
    if (!item.is_string())
      return make_error("access table: a `" + std::string(what) + "` pattern of command `" +
                        std::string(command) + "` is not a string");
    auto glob = Glob::compile(item.get<std::string>());
    if (!glob)
      return make_error("access table: bad " + std::string(what) + " pattern `" +
                        item.get<std::string>() + "` for command `" + std::string(command) +
                        "`: " + glob.error());
    globs.push_back(std::move(*glob));
  }
  return globs;
}

// Checks the context first, since it decides whether a URL pattern is required. An unknown context
// is an error and does not fall back to either kind.
Result<CommandEntry> compile_entry(const Json& entry, std::string_view command) {
  if (!entry.is_object())
    return make_error("access table: an entry of command `" + std::string(command) +
                      "` is not an object");
  CommandEntry out;
  auto context = entry.find("context");
  if (context == entry.end() || !context->is_string())
    return make_error("access table: an entry of command `" + std::string(command) +
                      "` has no context");
  if (*context == "local") {
    out.context = ExecutionContext::Local;
  } else if (*context == "remote") {
    out.context = ExecutionContext::Remote;
    auto url = entry.find("url");
    if (url == entry.end() || !url->is_string())
      return make_error("access table: a remote entry of command `" + std::string(command) +
                        "` has no URL pattern");
    auto pattern = url::UrlPattern::compile(url->get<std::string>());
    if (!pattern)
      return make_error("access table: bad URL pattern `" + url->get<std::string>() +
                        "` for command `" + std::string(command) + "`: " + pattern.error());
    out.url = std::move(*pattern);
  } else {
    return make_error("access table: unknown context `" + context->dump() + "` for command `" +
                      std::string(command) + "`");
  }
  // Both glob lists are optional, but an entry left without any glob matches no call, because
  // entry_matches needs a label hit.
  auto windows = compile_globs(entry.value("windows", Json()), "window", command);
  if (!windows) return windows.failure();
  out.windows = std::move(*windows);
  auto webviews = compile_globs(entry.value("webviews", Json()), "webview", command);
  if (!webviews) return webviews.failure();
  out.webviews = std::move(*webviews);
  if (auto scope = entry.find("scope"); scope != entry.end() && !scope->is_null()) {
    // Accepts 7, but not -7, 1.5 or "7". A null scope counts as absent.
    if (!scope->is_number_unsigned())
      return make_error("access table: bad scope for command `" + std::string(command) + "`");
    out.scope = scope->get<std::uint64_t>();
  }
  return out;
}

// A missing or null member gives an empty table. For "allowed" that means every call is refused;
// for "denied", that nothing is refused by that table.
Result<CommandTable> compile_table(const Json& resolved, const char* name) {
  CommandTable table;
  auto it = resolved.find(name);
  if (it == resolved.end() || it->is_null()) return table;
  if (!it->is_object())
    return make_error(std::string("access table: `") + name + "` is not an object");
  for (const auto& [command, entries] : it->items()) {
    if (!entries.is_array())
      return make_error("access table: entries of command `" + command + "` are not a list");
    // An empty list keeps the command in the table with no entries, which decide treats just like
    // a missing command.
    std::vector<CommandEntry> compiled;
    for (const auto& entry : entries) {
      auto e = compile_entry(entry, command);
      if (!e) return e.failure();
      compiled.push_back(std::move(*e));
    }
    table.emplace(command, std::move(compiled));
  }
  return table;
}

// Two tests must both pass: a label hit, from either list, and a fitting origin. With windows
// ["main"] and webviews ["side-*"], a call from window "other" and web view "side-1" passes the
// label test.
bool entry_matches(const CommandEntry& entry, const CallOrigin& origin,
                   std::string_view window_label, std::string_view webview_label) {
  bool labelled = false;
  for (const auto& glob : entry.windows)
    if (glob.matches(window_label)) {
      labelled = true;
      break;
    }
  if (!labelled)
    for (const auto& glob : entry.webviews)
      if (glob.matches(webview_label)) {
        labelled = true;
        break;
      }
  if (!labelled) return false;
  // Neither kind stands in for the other, so a command meant for both local and remote pages needs
  // an entry for each.
  if (entry.context != origin.context) return false;
  if (entry.context == ExecutionContext::Local) return true;
  // An origin without an address, as when it could not be parsed, fits no remote entry.
  return entry.url && origin.url && entry.url->test(*origin.url);
}

// Command names are compared exactly, not as globs. The table's transparent comparator lets find
// take the string_view without building a string.
std::vector<const CommandEntry*> matching(const CommandTable& table, std::string_view command,
                                          const CallOrigin& origin, std::string_view window_label,
                                          std::string_view webview_label) {
  std::vector<const CommandEntry*> found;
  auto it = table.find(command);
  if (it == table.end()) return found;
  // Entries are taken by reference because their addresses are returned; they stay valid only as
  // long as the table is alive and unchanged.
  for (const auto& entry : it->second)
    if (entry_matches(entry, origin, window_label, webview_label)) found.push_back(&entry);
  return found;
}

}  // namespace

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// Reads only the two command tables; other members of the object are ignored. An error in either
// one fails the whole load, so no half-filled table is returned.
Result<AccessTable> AccessTable::from_resolved(const Json& resolved) {
  if (!resolved.is_object()) return make_error("access table: the resolved table is not an object");
  auto allowed = compile_table(resolved, "allowed");
  if (!allowed) return allowed.failure();
  auto denied = compile_table(resolved, "denied");
  if (!denied) return denied.failure();
  AccessTable table;
  table.allowed = std::move(*allowed);
  table.denied = std::move(*denied);
  return table;
}

std::string_view resolved_access_table_json() { return embedded::resolved_access_table; }

Result<AccessTable> AccessTable::embedded() {
  // The last argument turns exceptions off, so bad text gives a discarded value, which is tested
  // next.
  Json resolved = Json::parse(resolved_access_table_json(), nullptr, false);
  if (resolved.is_discarded()) return make_error("access table: the embedded table is not JSON");
  return from_resolved(resolved);
}

Result<std::vector<const CommandEntry*>> decide(const AccessTable& table, std::string_view command,
                                                const CallOrigin& origin,
                                                std::string_view window_label,
                                                std::string_view webview_label) {
  // The denied table comes first, so one match there outweighs any number of allowed entries. A
  // command allowed for "*" and denied for "main" is refused in "main" and still allowed in
  // "side". Both refusals use the same text, so the caller cannot tell which table decided.
  if (!matching(table.denied, command, origin, window_label, webview_label).empty())
    return make_error(acl_refusal(command));
  auto allowed = matching(table.allowed, command, origin, window_label, webview_label);
  if (allowed.empty()) return make_error(acl_refusal(command));
  return allowed;
}

}  // namespace velmaris::shell
