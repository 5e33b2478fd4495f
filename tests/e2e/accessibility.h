// The app's accessibility tree as assistive technologies read it (AT-SPI on
// the accessibility bus that the test's session bus starts): what a window
// shows, and its controls activated as a screen reader user activates them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace velmaris::e2e {

class AccessibilityTree {
 public:
  struct Node {
    std::string role, name, text;
    bool focused = false;        // it has the keyboard focus
    std::string bus_name, path;  // where the object lives
    std::vector<Node> children;
  };

  // Connects to the accessibility bus of `h`'s session; throws HarnessError
  // when it cannot.
  explicit AccessibilityTree(Harness& h);
  ~AccessibilityTree();
  AccessibilityTree(const AccessibilityTree&) = delete;
  AccessibilityTree& operator=(const AccessibilityTree&) = delete;

  // The toplevel window named `title`, with everything in it except the
  // inside of web documents (role "document web"), which is large and read
  // through the page instead (`with_documents` reads it too).
  std::optional<Node> window(const std::string& title, bool with_documents = false);

  // The applications on the accessibility bus, as a screen reader lists
  // them: their names and descriptions and their toolkit's name and version.
  struct Application {
    std::string name, description, toolkit, version;
  };
  std::vector<Application> applications();

  // Runs the object's first action ("click" for buttons and menu items).
  void activate(const Node& node);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Every node of `node`'s tree with one of `roles`, as "role: name [text]".
void collect(const AccessibilityTree::Node& node, const std::vector<std::string>& roles,
             std::vector<std::string>& out);

// The first node of `node`'s tree (itself included) for which `match` holds.
std::optional<AccessibilityTree::Node> find_node(
    const AccessibilityTree::Node& node,
    const std::function<bool(const AccessibilityTree::Node&)>& match);

// Waits until the window titled `window` shows a menu item named `name` (in
// a menu just opened), and returns it.
AccessibilityTree::Node wait_for_menu_item(AccessibilityTree& tree, const std::string& window,
                                           const std::string& name);

}  // namespace velmaris::e2e
