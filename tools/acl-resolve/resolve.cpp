/*
 * Turns permission manifests and one capability into a JSON table that lists, for allowed and
 * denied commands, the contexts, windows and webviews they apply to. Manifests are first read into
 * named permissions and sets, and all of them are loaded before any reference is expanded, because
 * a set may name permissions of another manifest. The capability's patterns are compiled just to
 * check them and go into the table as text. A resolver then walks the capability's references and
 * gathers command names in two shared sets, from which the table is built. The first problem found
 * is returned as an error and no table is produced.
 */
#include "resolve.h"

#include <map>
#include <set>
#include <utility>

#include "support/glob.h"
#include "support/url.h"
#include "support/url_pattern.h"

namespace velmaris::acl_resolve {
namespace {

// Holds full command names, already passed through command_name, so names from different manifests
// can be merged without their manifest key.
struct Permission {
  std::vector<std::string> allow, deny;
};

// An identifier is used once across `permissions` and `sets`; read_manifest rejects a clash, so a
// lookup has one possible answer. Sets keep their members as unresolved references.
struct Manifest {
  std::string key;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, std::vector<std::string>, std::less<>> sets;  // includes "default"
};

// A missing or null member gives an empty list, so callers treat it as optional. A value that is
// not a list, or a list with one non-string item, is an error that starts with `where`.
Result<std::vector<std::string>> string_list(const Json& object, const char* member,
                                             const std::string& where) {
  std::vector<std::string> out;
  auto it = object.find(member);
  if (it == object.end() || it->is_null()) return out;
  if (!it->is_array()) return make_error(where + ": `" + member + "` must be a list of strings");
  for (const auto& item : *it) {
    if (!item.is_string())
      return make_error(where + ": `" + member + "` must be a list of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<Manifest> read_manifest(const Json& json) {
  if (!json.is_object()) return make_error("a permission manifest is not a JSON object");
  auto key = json.find("key");
  // The type test must come before get_ref, which throws when the value is not a string.
  if (key == json.end() || !key->is_string() || key->get_ref<const std::string&>().empty())
    return make_error("a permission manifest has no `key`");
  Manifest m;
  m.key = key->get<std::string>();
  const std::string where = "manifest `" + m.key + "`";
  if (auto perms = json.find("permissions"); perms != json.end()) {
    if (!perms->is_array()) return make_error(where + ": `permissions` must be a list");
    for (const auto& p : *perms) {
      if (!p.is_object() || !p.contains("identifier") || !p["identifier"].is_string())
        return make_error(where + ": a permission has no `identifier`");
      std::string id = p["identifier"].get<std::string>();
      const std::string pwhere = where + ", permission `" + id + "`";
      // A null scope counts as none. Any other value is refused rather than dropped, since
      // ignoring it would grant the command more widely than the manifest says.
      if (p.contains("scope") && !p["scope"].is_null())
        return make_error(pwhere + ": scopes are not supported");
      Permission permission;
      if (auto commands = p.find("commands"); commands != p.end()) {
        if (!commands->is_object()) return make_error(pwhere + ": `commands` must be an object");
        auto allow = string_list(*commands, "allow", pwhere);
        if (!allow) return allow.failure();
        auto deny = string_list(*commands, "deny", pwhere);
        if (!deny) return deny.failure();
        for (auto& c : *allow) permission.allow.push_back(command_name(m.key, c));
        for (auto& c : *deny) permission.deny.push_back(command_name(m.key, c));
      }
      // emplace does not overwrite, so a repeated identifier is reported instead of one definition
      // silently winning.
      if (!m.permissions.emplace(id, std::move(permission)).second)
        return make_error(pwhere + ": defined twice");
    }
  }
  // Sets are read after the permissions so that the clash test below sees all permission
  // identifiers.
  if (auto sets = json.find("sets"); sets != json.end()) {
    if (!sets->is_array()) return make_error(where + ": `sets` must be a list");
    for (const auto& s : *sets) {
      if (!s.is_object() || !s.contains("identifier") || !s["identifier"].is_string())
        return make_error(where + ": a permission set has no `identifier`");
      std::string id = s["identifier"].get<std::string>();
      auto members = string_list(s, "permissions", where + ", set `" + id + "`");
      if (!members) return members.failure();
      if (m.permissions.contains(id) || !m.sets.emplace(id, std::move(*members)).second)
        return make_error(where + ": identifier `" + id + "` defined twice");
    }
  }
  // The default set is stored like any other under the name "default", so a reference such as
  // "key:default" needs no special case, and a permission or set already using that name is an
  // error.
  if (auto def = json.find("default"); def != json.end() && !def->is_null()) {
    auto members = string_list(*def, "permissions", where + ", default set");
    if (!members) return members.failure();
    if (m.permissions.contains("default") || !m.sets.emplace("default", std::move(*members)).second)
      return make_error(where + ": identifier `default` defined twice");
  }
  return m;
}

// Expands references into command names. Repeated calls to add accumulate in the same two sets, so
// naming a permission twice changes nothing. After a failed add the names gathered so far remain,
// which is why resolve gives up on the first error.
class Resolver {
 public:
  explicit Resolver(std::map<std::string, Manifest, std::less<>> manifests)
      : manifests_(std::move(manifests)) {}

  // Adds the permissions `ref` stands for; `home` is the manifest in which a
  // bare identifier is looked up.
  Result<void> add(std::string_view ref, std::string_view home, int depth = 0) {
    // Also stops sets that contain each other: a set listing itself recurses until depth 33 and
    // ends here.
    if (depth > 32)
      return make_error("permission `" + std::string(ref) + "`: sets nest too deeply");
    // Without a matching prefix the whole reference is looked up in `home`.
    std::string_view key = home, id = ref;
    std::size_t best = 0;  // the longest manifest key that prefixes the reference wins
    // With manifests "core" and "core:window", the reference "core:window:show" matches both.
    // "core" would leave "window:show", but the longer key wins and leaves "show". The size test
    // demands at least one character after the colon.
    for (const auto& [k, manifest] : manifests_) {
      if (k.size() > best && ref.size() > k.size() + 1 && ref.starts_with(k) &&
          ref[k.size()] == ':') {
        best = k.size();
        key = k;
        id = ref.substr(k.size() + 1);
      }
    }
    auto manifest = manifests_.find(key);
    if (manifest == manifests_.end())
      return make_error("unknown permission `" + std::string(ref) + "`: no manifest `" +
                        std::string(key) + "`");
    if (auto p = manifest->second.permissions.find(id); p != manifest->second.permissions.end()) {
      for (const auto& c : p->second.allow) allow_.insert(c);
      for (const auto& c : p->second.deny) deny_.insert(c);
      return {};
    }
    if (auto s = manifest->second.sets.find(id); s != manifest->second.sets.end()) {
      for (const auto& member : s->second) {
        // Members are looked up with `key`, the manifest that owns this set, as their home.
        // Passing `home` on instead would search a bare member name in the manifest of whoever
        // referred to the set.
        auto added = add(member, key, depth + 1);
        if (!added) return added;
      }
      return {};
    }
    return make_error("unknown permission `" + std::string(ref) + "`");
  }

  const std::set<std::string>& allowed() const { return allow_; }
  const std::set<std::string>& denied() const { return deny_; }

 private:
  std::map<std::string, Manifest, std::less<>> manifests_;
  // A command may end up in both sets; the conflict is not settled here, and both tables then list
  // it.
  std::set<std::string> allow_, deny_;
};

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, because an empty
// string is found at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// Commands of the application manifest keep their bare name. For others a leading "core:" is
// dropped, so key "core:window" and command "show" give "plugin:window|show".
std::string command_name(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == kAppManifest) return std::string(command);
  std::string_view module = manifest_key;
  if (module.starts_with("core:")) module.remove_prefix(5);
  return "plugin:" + std::string(module) + "|" + std::string(command);
}

Result<Json> resolve(const std::vector<Json>& manifest_files, const Json& capability,
                     std::string_view web_origin) {
  std::map<std::string, Manifest, std::less<>> manifests;
  for (const auto& file : manifest_files) {
    auto m = read_manifest(file);
    if (!m) return m.failure();
    // Copied first because the manifest is moved into the map on the next line, and the error
    // message still needs the key.
    std::string key = m->key;
    if (!manifests.emplace(key, std::move(*m)).second)
      return make_error("manifest `" + key + "` defined twice");
  }
  // Bare references in the capability are looked up in this manifest.
  if (!manifests.contains(kAppManifest))
    return make_error("the application manifest `" + std::string(kAppManifest) + "` is missing");

  if (!capability.is_object()) return make_error("the capability is not a JSON object");
  auto ident = capability.find("identifier");
  if (ident == capability.end() || !ident->is_string() ||
      ident->get_ref<const std::string&>().empty())
    return make_error("the capability has no `identifier`");
  const std::string where = "capability `" + ident->get<std::string>() + "`";

  // Parsed as a check; the text as given, not the normalized URL, replaces the placeholder below.
  auto origin = url::Url::parse(web_origin);
  if (!origin) return make_error("web origin `" + std::string(web_origin) + "`: " + origin.error());

  bool local = capability.value("local", false);
  std::vector<std::string> remote_urls;
  if (auto remote = capability.find("remote"); remote != capability.end() && !remote->is_null()) {
    if (!remote->is_object()) return make_error(where + ": `remote` must be an object");
    auto urls = string_list(*remote, "urls", where);
    if (!urls) return urls.failure();
    // Substitution comes before the patterns are compiled, so the check covers the URL that ends
    // up in the table.
    for (auto& u : *urls) remote_urls.push_back(replace_all(u, kOriginPlaceholder, web_origin));
  }
  auto windows = string_list(capability, "windows", where);
  if (!windows) return windows.failure();
  auto webviews = string_list(capability, "webviews", where);
  if (!webviews) return webviews.failure();
  if (windows->empty() && webviews->empty())
    return make_error(where + ": no window or webview pattern");
  for (const auto& w : *windows)
    if (auto g = Glob::compile(w); !g)
      return make_error(where + ": bad window pattern `" + w + "`: " + g.error());
  for (const auto& w : *webviews)
    if (auto g = Glob::compile(w); !g)
      return make_error(where + ": bad webview pattern `" + w + "`: " + g.error());
  for (const auto& u : remote_urls)
    if (auto p = url::UrlPattern::compile(u); !p)
      return make_error(where + ": bad URL pattern `" + u + "`: " + p.error());
  // Without this the entry list would be empty and the commands would be listed with no context to
  // apply in.
  if (!local && remote_urls.empty()) return make_error(where + ": neither local nor remote");

  auto permissions = string_list(capability, "permissions", where);
  if (!permissions) return permissions.failure();
  // The keys must be collected before the map is moved into the resolver. They come out sorted,
  // and include manifests that no reference uses.
  std::vector<std::string> keys;
  for (const auto& [k, m] : manifests) keys.push_back(k);
  Resolver resolver(std::move(manifests));
  for (const auto& ref : *permissions) {
    auto added = resolver.add(ref, kAppManifest);
    if (!added) return make_error(where + ": " + added.error());
  }

  // One entry for local content plus one per remote URL: local with two URLs gives three. Each
  // command below receives the same list, since the patterns belong to the capability and not to a
  // permission.
  Json entries = Json::array();
  if (local)
    entries.push_back({{"context", "local"}, {"windows", *windows}, {"webviews", *webviews}});
  for (const auto& u : remote_urls)
    entries.push_back(
        {{"context", "remote"}, {"url", u}, {"windows", *windows}, {"webviews", *webviews}});

  // Started as objects so that a table without commands is written as {} and not null.
  Json allowed = Json::object(), denied = Json::object();
  for (const auto& c : resolver.allowed()) allowed[c] = entries;
  for (const auto& c : resolver.denied()) denied[c] = entries;
  // The scope members are always empty, in line with read_manifest refusing permissions that carry
  // a scope.
  return Json{{"capability", ident->get<std::string>()},
              {"allowed", std::move(allowed)},
              {"denied", std::move(denied)},
              {"command_scopes", Json::object()},
              {"global_scopes", Json::object()},
              {"manifests", keys}};
}

}  // namespace velmaris::acl_resolve
