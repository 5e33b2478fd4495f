#include "shell/gtk/gtk_menu.h"

#include <array>
#include <string>

namespace velmaris::shell::gtk {

namespace {

struct ShortcutData {
  MenuActionHandler handler;
  MenuAction action;
};

gboolean run_shortcut(GtkWidget*, GVariant*, gpointer data) {
  auto* d = static_cast<ShortcutData*>(data);
  d->handler(d->action);
  return TRUE;
}

}  // namespace

void install_menu_shortcuts(GtkWindow* window, MenuActionHandler handler) {
  struct Binding {
    const char* trigger;
    MenuAction action;
  };
  static constexpr std::array<Binding, 5> kBindings{{
      {"<Control>q", MenuAction::Quit},
      {"<Control>w", MenuAction::CloseWindow},
      {"F11", MenuAction::Fullscreen},
      {"<Control>m", MenuAction::Minimize},
      {"F1", MenuAction::About},
  }};
  GtkEventController* controller = gtk_shortcut_controller_new();
  // Captured before the web view sees the key, so that a page cannot keep
  // the window from closing or quitting.
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(controller), GTK_SHORTCUT_SCOPE_LOCAL);
  for (const auto& b : kBindings) {
    auto* data = new ShortcutData{handler, b.action};
    GtkShortcutAction* action = gtk_callback_action_new(
        run_shortcut, data, [](gpointer p) { delete static_cast<ShortcutData*>(p); });
    GtkShortcut* shortcut = gtk_shortcut_new(gtk_shortcut_trigger_parse_string(b.trigger), action);
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller), shortcut);
  }
  gtk_widget_add_controller(GTK_WIDGET(window), controller);

  // Undo and redo: the web view has no keys of its own for them. They come
  // after the page, which sees the key first and may handle it itself: the
  // web view hands back the key presses the page left alone.
  static constexpr std::array<Binding, 3> kEditBindings{{
      {"<Control>z", MenuAction::Undo},
      {"<Control><Shift>z", MenuAction::Redo},
      {"<Control>y", MenuAction::Redo},
  }};
  GtkEventController* edit = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(edit, GTK_PHASE_BUBBLE);
  for (const auto& b : kEditBindings) {
    auto* data = new ShortcutData{handler, b.action};
    GtkShortcutAction* action = gtk_callback_action_new(
        run_shortcut, data, [](gpointer p) { delete static_cast<ShortcutData*>(p); });
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(edit),
                                         gtk_shortcut_new(gtk_shortcut_trigger_parse_string(b.trigger), action));
  }
  gtk_widget_add_controller(GTK_WIDGET(window), edit);
}

void show_about_dialog(GtkWindow* parent, const BuildContext& context) {
  const std::string version = std::to_string(context.package_info.version.major) + "." +
                              std::to_string(context.package_info.version.minor) + "." +
                              std::to_string(context.package_info.version.patch);
  const std::string& name = context.package_info.name.empty() ? context.product_name : context.package_info.name;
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
    case MenuAction::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case MenuAction::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case MenuAction::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case MenuAction::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case MenuAction::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case MenuAction::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default: return "";
  }
}

}  // namespace velmaris::shell::gtk
