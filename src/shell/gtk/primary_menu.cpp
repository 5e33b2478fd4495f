#include "shell/gtk/primary_menu.h"

#include <string>

#include "shell/gtk/gobject_ptr.h"
#include "shell/i18n.h"

namespace velmaris::shell::gtk {

GtkWidget* primary_menu_button(const MenuBar& bar) {
  GObjectPtr<GMenu> menu(g_menu_new());
  for (const std::vector<MenuAction>& actions : bar.primary_menu) {
    GObjectPtr<GMenu> section(g_menu_new());
    for (MenuAction wanted : actions) {
      if (const MenuItem* item = find_item(bar, wanted)) {
        const std::string detailed = "win." + std::string(action_id(item->action));
        g_menu_append(section.get(), display_label(item->label).c_str(), detailed.c_str());
      }
    }
    g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
  }
  GtkWidget* button = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "open-menu-symbolic");
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), G_MENU_MODEL(menu.get()));
  gtk_widget_set_tooltip_text(button, _("Main Menu"));
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Main Menu"), -1);
  gtk_widget_set_focus_on_click(button, FALSE);
  gtk_widget_add_css_class(button, "flat");
  return button;
}

}  // namespace velmaris::shell::gtk
