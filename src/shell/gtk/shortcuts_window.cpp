#include "shell/gtk/shortcuts_window.h"

#include <string>
#include <vector>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/keyboard_access.h"
#include "shell/gtk/menu.h"
#include "shell/i18n.h"

namespace velmaris::shell::gtk {

namespace {

constexpr const char* kOpenKey = "velmaris-shortcuts-window";

std::string escaped(const std::string& text) {
  GCharPtr e(g_markup_escape_text(text.c_str(), -1));
  return e.get();
}

std::string property(const char* name, const std::string& value) {
  return std::string("<property name=\"") + name + "\">" + escaped(value) + "</property>";
}

// GtkShortcutsWindow is put together from a builder description only.
std::string builder_description(const MenuBar& bar) {
  std::string xml =
      "<interface><object class=\"GtkShortcutsWindow\" id=\"window\">"
      "<property name=\"modal\">1</property>"
      "<child><object class=\"GtkShortcutsSection\">"
      "<property name=\"section-name\">shortcuts</property>"
      "<property name=\"max-height\">12</property>";
  for (const ShortcutGroup& group : shortcut_groups(bar)) {
    xml += "<child><object class=\"GtkShortcutsGroup\">" + property("title", group.title);
    for (const ShortcutEntry& entry : group.entries) {
      std::string accelerators;
      for (const std::string& key : entry.keys) {
        const std::string accel = gtk_accelerator(key);
        if (accel.empty()) continue;
        if (!accelerators.empty()) accelerators += ' ';
        accelerators += accel;
      }
      xml += "<child><object class=\"GtkShortcutsShortcut\">" + property("title", entry.title) +
             property("accelerator", accelerators) + "</object></child>";
    }
    xml += "</object></child>";
  }
  // The keys that reach the window's controls and the page's text.
  std::string access;
  for (const AccessKey& key : access_keys()) {
    access += "<child><object class=\"GtkShortcutsShortcut\">" +
              property("title", i18n::translate(key.title)) +
              property("accelerator", key.accelerator) + "</object></child>";
  }
  xml += "<child><object class=\"GtkShortcutsGroup\">" + property("title", _("Keyboard Access")) +
         access + "</object></child>";
  xml += "</object></child></object></interface>";
  return xml;
}

}  // namespace

void show_shortcuts_window(GtkWindow* parent, const MenuBar& bar) {
  if (auto* open = static_cast<GtkWindow*>(g_object_get_data(G_OBJECT(parent), kOpenKey))) {
    gtk_window_present(open);
    return;
  }
  const std::string xml = builder_description(bar);
  GObjectPtr<GtkBuilder> builder(gtk_builder_new());
  GError* error = nullptr;
  if (!gtk_builder_add_from_string(builder.get(), xml.c_str(), static_cast<gssize>(xml.size()),
                                   &error)) {
    GErrorPtr owned(error);
    g_warning("keyboard shortcuts: %s", owned->message);
    return;
  }
  auto* window = GTK_WINDOW(gtk_builder_get_object(builder.get(), "window"));
  gtk_window_set_title(window, _("Keyboard Shortcuts"));
  gtk_window_set_transient_for(window, parent);
  gtk_window_set_destroy_with_parent(window, TRUE);
  // Forget the window once it is gone (closing destroys it).
  g_object_set_data(G_OBJECT(parent), kOpenKey, window);
  g_object_weak_ref(
      G_OBJECT(window),
      [](gpointer parent_window, GObject*) {
        g_object_set_data(G_OBJECT(parent_window), kOpenKey, nullptr);
      },
      parent);
  gtk_window_present(window);
}

}  // namespace velmaris::shell::gtk
