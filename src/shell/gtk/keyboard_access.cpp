#include "shell/gtk/keyboard_access.h"

#include <string_view>

#include "shell/gtk/gobject_ptr.h"
#include "shell/i18n.h"

namespace velmaris::embedded {
extern const std::string_view caret_js;
}  // namespace velmaris::embedded

namespace velmaris::shell::gtk {

namespace {

enum class Key { Menu, Strip, Caret };

struct Targets {
  WebKitWebView* view;
  GtkWidget* strip;
  GtkWidget* menu_button;
};

constexpr const char* kTargetsKey = "velmaris-keyboard-access";

// Every widget in the strip may take the focus. GTK builds the window
// buttons without it, and builds them again whenever the window changes in
// a way they show (maximised, restored, the desktop's button layout): the
// buttons it adds are made focusable as they arrive.
void make_focusable(GtkWidget* widget) {
  gtk_widget_set_can_focus(widget, TRUE);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    make_focusable(child);
  }
}

void on_buttons_changed(GListModel* buttons, guint position, guint, guint added, gpointer) {
  for (guint i = position; i < position + added; ++i) {
    GObjectPtr<GtkWidget> button(GTK_WIDGET(g_list_model_get_item(buttons, i)));
    if (button) make_focusable(button.get());
  }
}

// Follows the window buttons of `strip` as GTK rebuilds them, for as long as
// the strip lives.
void keep_window_buttons_focusable(GtkWidget* strip) {
  for (GtkWidget* child = gtk_widget_get_first_child(strip); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (!GTK_IS_WINDOW_CONTROLS(child)) continue;
    GListModel* buttons = gtk_widget_observe_children(child);
    g_signal_connect(buttons, "items-changed", G_CALLBACK(on_buttons_changed), nullptr);
    g_object_set_data_full(G_OBJECT(child), "velmaris-observed-buttons", buttons, g_object_unref);
  }
}

bool focus_in(GtkWidget* focus, GtkWidget* area) {
  return focus != nullptr && (focus == area || gtk_widget_is_ancestor(focus, area));
}

gboolean on_key(GtkWidget* window, GVariant* which, gpointer) {
  auto* targets = static_cast<Targets*>(g_object_get_data(G_OBJECT(window), kTargetsKey));
  if (targets == nullptr) return FALSE;
  switch (static_cast<Key>(g_variant_get_int32(which))) {
    case Key::Menu:
      gtk_menu_button_popup(GTK_MENU_BUTTON(targets->menu_button));
      return TRUE;
    case Key::Strip: {
      GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
      if (focus_in(focus, targets->strip)) {
        gtk_widget_grab_focus(GTK_WIDGET(targets->view));
      } else {
        gtk_widget_grab_focus(targets->menu_button);
      }
      return TRUE;
    }
    case Key::Caret: {
      WebKitSettings* settings = webkit_web_view_get_settings(targets->view);
      const bool on = !webkit_settings_get_enable_caret_browsing(settings);
      webkit_settings_set_enable_caret_browsing(settings, on);
      if (on) {
        webkit_web_view_evaluate_javascript(targets->view, embedded::caret_js.data(),
                                            static_cast<gssize>(embedded::caret_js.size()),
                                            "velmaris-caret", nullptr, nullptr, nullptr, nullptr);
      }
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

const std::vector<AccessKey>& access_keys() {
  static const std::vector<AccessKey> kKeys = {
      {"F10", N_("Open the main menu")},
      {"F6", N_("Move the focus between the page and the window buttons")},
      {"F7", N_("Caret browsing: select the page's text with the keyboard")},
  };
  return kKeys;
}

void install_keyboard_access(GtkWindow* window, WebKitWebView* view, GtkWidget* strip,
                             GtkWidget* menu_button) {
  make_focusable(strip);
  keep_window_buttons_focusable(strip);

  g_object_set_data_full(G_OBJECT(window), kTargetsKey, new Targets{view, strip, menu_button},
                         [](gpointer p) { delete static_cast<Targets*>(p); });
  // Before the page sees them: whatever the page does with these keys, the
  // keyboard user keeps a way to the menu, the strip and the caret.
  GtkEventController* controller = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(controller), GTK_SHORTCUT_SCOPE_LOCAL);
  const Key keys[] = {Key::Menu, Key::Strip, Key::Caret};
  for (std::size_t i = 0; i < access_keys().size(); ++i) {
    GtkShortcutAction* action = gtk_callback_action_new(on_key, nullptr, nullptr);
    GtkShortcut* shortcut =
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string(access_keys()[i].accelerator), action);
    gtk_shortcut_set_arguments(shortcut, g_variant_new_int32(static_cast<int>(keys[i])));
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller), shortcut);
  }
  gtk_widget_add_controller(GTK_WIDGET(window), controller);
}

}  // namespace velmaris::shell::gtk
