#include "accessibility.h"

#include "harness.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

namespace velmaris::e2e {

namespace {

constexpr int kCallTimeoutMs = 30000;

GDBusConnection* connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    const std::string message = error->message;
    g_error_free(error);
    throw HarnessError("cannot connect to " + address + ": " + message);
  }
  return bus;
}

}  // namespace

struct AccessibilityTree::Impl {
  GDBusConnection* bus = nullptr;

  ~Impl() {
    if (bus != nullptr) g_object_unref(bus);
  }

  // Calls `method` and returns its reply (never null); throws on failure.
  static GVariant* call(GDBusConnection* on, const std::string& name, const std::string& path,
                        const char* interface, const char* method, GVariant* args,
                        const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        on, name.c_str(), path.c_str(), interface, method, args, G_VARIANT_TYPE(reply_type),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      const std::string message = error->message;
      g_error_free(error);
      throw HarnessError(std::string("AT-SPI ") + method + " on " + name + path +
                         " failed: " + message);
    }
    return reply;
  }
  std::string string_reply(const std::string& name, const std::string& path, const char* interface,
                           const char* method, GVariant* args) {
    GVariant* reply = call(bus, name, path, interface, method, args, "(s)");
    const char* s = nullptr;
    g_variant_get(reply, "(&s)", &s);
    std::string out = s;
    g_variant_unref(reply);
    return out;
  }
  std::string name_of(const std::string& name, const std::string& path,
                      const char* interface = "org.a11y.atspi.Accessible",
                      const char* property = "Name") {
    GVariant* reply = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, property), "(v)");
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                          ? g_variant_get_string(value, nullptr)
                          : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
  }
  std::vector<std::pair<std::string, std::string>> children(const std::string& name,
                                                            const std::string& path) {
    GVariant* reply =
        call(bus, name, path, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(so))", &iter);
    std::vector<std::pair<std::string, std::string>> out;
    const char* child_name = nullptr;
    const char* child_path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &child_name, &child_path))
      out.emplace_back(child_name, child_path);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return out;
  }
  bool focused(const std::string& name, const std::string& path) {
    constexpr guint32 kFocused = 12;  // ATSPI_STATE_FOCUSED
    GVariant* reply =
        call(bus, name, path, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)");
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(au)", &iter);
    std::vector<guint32> words;
    guint32 word = 0;
    while (g_variant_iter_next(iter, "u", &word)) words.push_back(word);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return words.size() > kFocused / 32 && (words[kFocused / 32] >> (kFocused % 32) & 1u) != 0;
  }
  Node read(const std::string& name, const std::string& path, int depth,
            bool with_documents = false) {
    if (depth > 200) throw HarnessError("accessibility tree too deep");
    Node node;
    node.bus_name = name;
    node.path = path;
    node.role = string_reply(name, path, "org.a11y.atspi.Accessible", "GetRoleName", nullptr);
    node.name = name_of(name, path);
    node.focused = focused(name, path);
    if (node.role == "text box") {
      node.text =
          string_reply(name, path, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1));
    }
    if (node.role == "document web" && !with_documents) return node;
    for (const auto& [child_name, child_path] : children(name, path)) {
      node.children.push_back(read(child_name, child_path, depth + 1, with_documents));
    }
    return node;
  }
};

AccessibilityTree::AccessibilityTree(Harness& h) : impl_(std::make_unique<Impl>()) {
  GDBusConnection* session = connect(h.bus_address());
  std::string address;
  try {
    GVariant* reply = Impl::call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                 "GetAddress", nullptr, "(s)");
    const char* a = nullptr;
    g_variant_get(reply, "(&s)", &a);
    address = a;
    g_variant_unref(reply);
  } catch (...) {
    g_object_unref(session);
    throw;
  }
  g_object_unref(session);
  impl_->bus = connect(address);
}

AccessibilityTree::~AccessibilityTree() = default;

std::optional<AccessibilityTree::Node> AccessibilityTree::window(const std::string& title,
                                                                 bool with_documents) {
  for (const auto& [app_name, app_path] :
       impl_->children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")) {
    for (const auto& [name, path] : impl_->children(app_name, app_path)) {
      if (impl_->name_of(name, path) == title) return impl_->read(name, path, 0, with_documents);
    }
  }
  return std::nullopt;
}

std::vector<AccessibilityTree::Application> AccessibilityTree::applications() {
  std::vector<Application> out;
  for (const auto& [name, path] :
       impl_->children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")) {
    out.push_back({impl_->name_of(name, path),
                   impl_->name_of(name, path, "org.a11y.atspi.Accessible", "Description"),
                   impl_->name_of(name, path, "org.a11y.atspi.Application", "ToolkitName"),
                   impl_->name_of(name, path, "org.a11y.atspi.Application", "Version")});
  }
  return out;
}

void AccessibilityTree::activate(const Node& node) {
  g_variant_unref(Impl::call(impl_->bus, node.bus_name, node.path, "org.a11y.atspi.Action",
                             "DoAction", g_variant_new("(i)", 0), "(b)"));
}

void collect(const AccessibilityTree::Node& node, const std::vector<std::string>& roles,
             std::vector<std::string>& out) {
  if (std::find(roles.begin(), roles.end(), node.role) != roles.end()) {
    out.push_back(node.role + ": " + node.name + (node.text.empty() ? "" : " [" + node.text + "]"));
  }
  for (const auto& child : node.children) collect(child, roles, out);
}

std::optional<AccessibilityTree::Node> find_node(
    const AccessibilityTree::Node& node,
    const std::function<bool(const AccessibilityTree::Node&)>& match) {
  if (match(node)) return node;
  for (const auto& child : node.children) {
    if (auto found = find_node(child, match)) return found;
  }
  return std::nullopt;
}

AccessibilityTree::Node wait_for_menu_item(AccessibilityTree& tree, const std::string& window,
                                           const std::string& name) {
  std::optional<AccessibilityTree::Node> item;
  wait_until(
      [&] {
        const auto now = tree.window(window);
        item = now ? find_node(*now,
                               [&](const AccessibilityTree::Node& n) {
                                 return n.role == "menu item" && n.name == name;
                               })
                   : std::nullopt;
        return item.has_value();
      },
      "the menu item " + name);
  return *item;
}

}  // namespace velmaris::e2e
