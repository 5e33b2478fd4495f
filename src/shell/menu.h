// The standard application menu, as data: six submenus of standard items,
// each with its keys. Each platform maps it to its own menu machinery (on
// Linux: the keys on the window, a keyboard-shortcuts window listing them and
// a small primary menu; no menu bar, so that the page keeps the window).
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
  ZoomIn,
  ZoomOut,
  ResetZoom,
  KeyboardShortcuts,
};

// Who sees a key first.
enum class KeyOrder {
  BeforePage,  // the window: a page cannot keep it (quit, close, ...)
  AfterPage,   // the page, which may handle it itself (undo, zoom)
  WebView,     // the web view's own key, only listed (copy, paste, ...)
};

struct MenuItem {
  bool separator = false;
  std::string label;  // "&" marks the access key; "&&" is a literal "&"
  MenuAction action = MenuAction::About;
  // Keys on Linux and Windows, e.g. "Ctrl+Shift+Z", "F11", "Ctrl++": the
  // modifiers Ctrl, Shift and Alt, then one key (a character or a name).
  std::vector<std::string> keys;
  KeyOrder key_order = KeyOrder::BeforePage;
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

// Every item with keys, in menu order, each action once.
std::vector<MenuItem> items_with_keys(const MenuBar& bar);

// The label as displayed: access-key marks removed, "&&" shown as "&".
std::string display_label(std::string_view label);

// The standard action's stable identifier ("about", "close-window", ...).
std::string_view action_id(MenuAction action);

}  // namespace velmaris::shell
