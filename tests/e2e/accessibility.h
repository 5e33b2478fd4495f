// The app's accessibility tree as assistive technologies read it (AT-SPI on
// the accessibility bus that the test's session bus starts), through busctl:
// what a window shows, and its controls activated as a screen reader user
// activates them.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace velmaris::e2e {

class AccessibilityTree {
 public:
  struct Node {
    std::string role, name, text;
    std::string bus_name, path;  // where the object lives
    std::vector<Node> children;
  };

  explicit AccessibilityTree(Harness& h) : h_(h) {
    const Json address = call(h.bus_address(), {"org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"});
    bus_ = address["data"][0].get<std::string>();
  }

  // The toplevel window named `title`, with everything in it except the
  // inside of web documents (role "document web"), which is large and read
  // through the page instead.
  std::optional<Node> window(const std::string& title) {
    for (const auto& [app_name, app_path] : children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")) {
      for (const auto& [name, path] : children(app_name, app_path)) {
        if (property(name, path, "Name") == title) return read(name, path, 0);
      }
    }
    return std::nullopt;
  }

  // Runs the object's first action ("click" for buttons and menu items).
  void activate(const Node& node) {
    call(bus_, {node.bus_name, node.path, "org.a11y.atspi.Action", "DoAction", "i", "0"});
  }

 private:
  Json call(const std::string& bus, std::vector<std::string> args) {
    std::vector<std::string> argv = {"busctl", "--address=" + bus, "--json=short", "--", "call"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = h_.run(argv);
    if (!r.status.success()) throw HarnessError("busctl call failed: " + r.err);
    return Json::parse(r.out);
  }
  std::vector<std::pair<std::string, std::string>> children(const std::string& name, const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    const Json answer = call(bus_, {name, path, "org.a11y.atspi.Accessible", "GetChildren"});
    for (const Json& child : answer["data"][0]) out.emplace_back(child[0].get<std::string>(), child[1].get<std::string>());
    return out;
  }
  std::string property(const std::string& name, const std::string& path, const std::string& property) {
    const RunResult r = h_.run({"busctl", "--address=" + bus_, "--json=short", "get-property", name, path,
                                "org.a11y.atspi.Accessible", property});
    if (!r.status.success()) throw HarnessError("busctl get-property failed: " + r.err);
    return Json::parse(r.out)["data"].get<std::string>();
  }
  Node read(const std::string& name, const std::string& path, int depth) {
    if (depth > 40) throw HarnessError("accessibility tree too deep");
    Node node;
    node.bus_name = name;
    node.path = path;
    node.role = call(bus_, {name, path, "org.a11y.atspi.Accessible", "GetRoleName"})["data"][0].get<std::string>();
    node.name = property(name, path, "Name");
    if (node.role == "text box") {
      node.text = call(bus_, {name, path, "org.a11y.atspi.Text", "GetText", "ii", "0", "-1"})["data"][0].get<std::string>();
    }
    if (node.role == "document web") return node;
    for (const auto& [child_name, child_path] : children(name, path)) node.children.push_back(read(child_name, child_path, depth + 1));
    return node;
  }

  Harness& h_;
  std::string bus_;
};

// Every node of `node`'s tree with one of `roles`, as "role: name [text]".
inline void collect(const AccessibilityTree::Node& node, const std::vector<std::string>& roles,
                    std::vector<std::string>& out) {
  if (std::find(roles.begin(), roles.end(), node.role) != roles.end()) {
    out.push_back(node.role + ": " + node.name + (node.text.empty() ? "" : " [" + node.text + "]"));
  }
  for (const auto& child : node.children) collect(child, roles, out);
}

// The first node of `node`'s tree for which `match` holds.
inline std::optional<AccessibilityTree::Node> find_node(
    const AccessibilityTree::Node& node, const std::function<bool(const AccessibilityTree::Node&)>& match) {
  if (match(node)) return node;
  for (const auto& child : node.children) {
    if (auto found = find_node(child, match)) return found;
  }
  return std::nullopt;
}

}  // namespace velmaris::e2e
