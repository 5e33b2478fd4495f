// The standard application menu, as data: six submenus of standard items,
// each with its keys. Each platform maps it to its own menu machinery (on
// Linux: the keys on the window, a keyboard-shortcuts window listing them and
// a small primary menu; no menu bar, so that the page keeps the window).
#pragma once

#include <optional>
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
  ToggleMaximize,  // maximises the window or restores its size (the "Zoom" item)
  ZoomIn,
  ZoomOut,
  ResetZoom,
  KeyboardShortcuts,
  Reload,
  Find,
  FindNext,
  FindPrevious,
  Print,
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
  // Where there is no menu bar: the sections of the small primary menu.
  std::vector<std::vector<MenuAction>> primary_menu;
};

// A key of the description taken apart: its modifiers and its one key, a
// character ("z", "+", "?") or a name ("F5", "Escape").
struct KeyChord {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  std::string key;
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// Parses "Ctrl+Shift+Z", "Ctrl++", "F11": the modifiers Ctrl, Shift and Alt
// (each once, ending with '+'), then one printable character or a key name
// of letters and digits. A letter is kept in lower case. Empty when `key`
// is not of that form.
std::optional<KeyChord> parse_key(std::string_view key);

// A key the window installs: the action it runs and who sees it first.
struct InstalledKey {
  MenuAction action;
  std::string key;
  KeyOrder order;
};

// Every key of the description that the window itself handles (the web
// view's own keys, listed only, are not among them), in menu order.
std::vector<InstalledKey> installed_keys(const MenuBar& bar);

// What the keyboard-shortcuts window lists: one group per submenu with keys,
// one entry per action (at its first item), with all its keys.
struct ShortcutEntry {
  MenuAction action;
  std::string title;  // the item's displayed label
  std::vector<std::string> keys;
};
struct ShortcutGroup {
  std::string title;
  std::vector<ShortcutEntry> entries;
};
std::vector<ShortcutGroup> shortcut_groups(const MenuBar& bar);

// The first item for `action`, or nullptr.
const MenuItem* find_item(const MenuBar& bar, MenuAction action);

// The standard menu for an application named `app_name`.
MenuBar standard_menu(std::string_view app_name);

// Every item with keys, in menu order, each action once.
std::vector<MenuItem> items_with_keys(const MenuBar& bar);

// The label as displayed: access-key marks removed, "&&" shown as "&".
std::string display_label(std::string_view label);

// The standard action's stable identifier ("about", "close-window", ...).
std::string_view action_id(MenuAction action);

}  // namespace velmaris::shell
