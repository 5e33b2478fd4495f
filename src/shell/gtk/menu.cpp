#include "shell/gtk/menu.h"

#include <optional>
#include <string>
#include <utility>

#include "shell/gtk/gobject_ptr.h"

namespace velmaris::shell::gtk {

namespace {

// The one wrapper for what a key or a menu item runs: held by the shortcut
// action or the window action that runs it, and freed with it.
using Run = std::function<void()>;

void run(gpointer data) { (*static_cast<Run*>(data))(); }
void free_run(gpointer data) { delete static_cast<Run*>(data); }

GtkShortcutAction* shortcut_action(Run what) {
  return gtk_callback_action_new(
      [](GtkWidget*, GVariant*, gpointer data) -> gboolean {
        run(data);
        return TRUE;
      },
      new Run(std::move(what)), free_run);
}

GObjectPtr<GSimpleAction> window_action(const std::string& name, Run what) {
  GObjectPtr<GSimpleAction> action = adopt(g_simple_action_new(name.c_str(), nullptr));
  g_signal_connect_data(
      action.get(), "activate",
      G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) { run(data); }),
      new Run(std::move(what)), [](gpointer data, GClosure*) { free_run(data); },
      G_CONNECT_DEFAULT);
  return action;
}

}  // namespace

std::string gtk_accelerator(std::string_view key) {
  const std::optional<KeyChord> chord = parse_key(key);
  if (!chord) return "";
  std::string out;
  if (chord->ctrl) out += "<Control>";
  if (chord->shift) out += "<Shift>";
  if (chord->alt) out += "<Alt>";
  if (chord->key.size() == 1) {
    const guint keyval = gdk_unicode_to_keyval(static_cast<unsigned char>(chord->key[0]));
    const char* name = gdk_keyval_name(keyval);
    if (name == nullptr) return "";
    return out + name;
  }
  if (gdk_keyval_from_name(chord->key.c_str()) == GDK_KEY_VoidSymbol) return "";
  return out + chord->key;
}

void install_menu_shortcuts(GtkWindow* window, const MenuBar& bar, MenuActionHandler handler) {
  // Captured before the web view sees the key, so that a page cannot keep
  // the window from closing or quitting.
  GtkEventController* first = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(first, GTK_PHASE_CAPTURE);
  gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(first), GTK_SHORTCUT_SCOPE_LOCAL);
  // After the page, which sees the key first and may handle it itself: the
  // web view hands back the key presses the page left alone.
  GtkEventController* after = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(after, GTK_PHASE_BUBBLE);

  GObjectPtr<GSimpleActionGroup> actions(g_simple_action_group_new());
  for (const InstalledKey& key : installed_keys(bar)) {
    GtkEventController* controller = key.order == KeyOrder::BeforePage ? first : after;
    const std::string accel = gtk_accelerator(key.key);
    if (accel.empty()) continue;
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(controller),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string(accel.c_str()),
                         shortcut_action([handler, action = key.action] { handler(action); })));
  }
  for (const Submenu& submenu : bar.submenus) {
    for (const MenuItem& item : submenu.items) {
      const std::string name(action_id(item.action));
      if (item.separator ||
          g_action_map_lookup_action(G_ACTION_MAP(actions.get()), name.c_str()) != nullptr) {
        continue;
      }
      const GObjectPtr<GSimpleAction> action =
          window_action(name, [handler, action = item.action] { handler(action); });
      g_action_map_add_action(G_ACTION_MAP(actions.get()), G_ACTION(action.get()));
    }
  }
  gtk_widget_add_controller(GTK_WIDGET(window), first);
  gtk_widget_add_controller(GTK_WIDGET(window), after);
  gtk_widget_insert_action_group(GTK_WIDGET(window), "win", G_ACTION_GROUP(actions.get()));
}

void show_about_dialog(GtkWindow* parent, const BuildContext& context) {
  const std::string version = std::to_string(context.package_info.version.major) + "." +
                              std::to_string(context.package_info.version.minor) + "." +
                              std::to_string(context.package_info.version.patch);
  const std::string& name =
      context.package_info.name.empty() ? context.product_name : context.package_info.name;
  GtkWidget* dialog = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), version.c_str());
  gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(dialog), context.identifier.c_str());
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_present(GTK_WINDOW(dialog));
}

const char* editing_command(MenuAction action) {
  switch (action) {
    case MenuAction::Undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case MenuAction::Redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case MenuAction::Cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case MenuAction::Copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case MenuAction::Paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case MenuAction::SelectAll:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
      return "";
  }
}

}  // namespace velmaris::shell::gtk
