// The standard application menu, as data: six submenus of standard items.
// Each platform maps it to its own menu machinery (on Linux: keyboard
// accelerators on the window and an About dialog; no visible menu bar, so
// that the page keeps the whole window).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmaris::shell {

enum class MenuAction {
  About,
  Services,
  Hide,
  HideOthers,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Fullscreen,
  Minimize,
  Zoom,
};

struct MenuItem {
  bool separator = false;
  std::string label;  // "&" marks the access key; "&&" is a literal "&"
  MenuAction action = MenuAction::About;
};

struct Submenu {
  std::string id;
  std::string title;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> submenus;
  std::string window_menu_id;  // handed to the system as its window menu
  std::string help_menu_id;    // handed to the system as its help menu
};

// The standard menu for an application named `app_name`.
MenuBar standard_menu(std::string_view app_name);

// The label as displayed: access-key marks removed, "&&" shown as "&".
std::string display_label(std::string_view label);

// The standard action's stable identifier ("about", "close-window", ...).
std::string_view action_id(MenuAction action);

}  // namespace velmaris::shell
