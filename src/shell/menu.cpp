#include "shell/menu.h"

#include "shell/i18n.h"

namespace velmaris::shell {

namespace {

// The application's name inside a label: "&" is shown as itself.
std::string escape_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

MenuItem item(std::string label, MenuAction action, std::vector<std::string> keys = {},
              KeyOrder order = KeyOrder::BeforePage) {
  return MenuItem{false, std::move(label), action, std::move(keys), order};
}
MenuItem separator() { return MenuItem{true, {}, MenuAction::About, {}, KeyOrder::BeforePage}; }

}  // namespace

MenuBar standard_menu(std::string_view app_name) {
  using i18n::fill;
  const std::string name = escape_name(app_name);
  MenuBar bar;
  bar.submenus = {
      {"app",
       std::string(app_name),
       // TRANSLATORS: "%s" is the application's name. In menu labels "&"
       // marks the access key (keep one or none).
       {item(fill(_("About %s"), {name}), MenuAction::About), separator(),
        item(_("Services"), MenuAction::Services), separator(),
        item(fill(_("Hide %s"), {name}), MenuAction::Hide),
        item(_("Hide Others"), MenuAction::HideOthers), separator(),
        item(fill(_("Quit %s"), {name}), MenuAction::Quit, {"Ctrl+Q"})}},
      {"file",
       _("File"),
       {item(_("&Print…"), MenuAction::Print, {"Ctrl+P"}, KeyOrder::AfterPage), separator(),
        item(_("C&lose Window"), MenuAction::CloseWindow, {"Ctrl+W"})}},
      {"edit",
       _("Edit"),
       {item(_("Undo"), MenuAction::Undo, {"Ctrl+Z"}, KeyOrder::AfterPage),
        item(_("Redo"), MenuAction::Redo, {"Ctrl+Shift+Z", "Ctrl+Y"}, KeyOrder::AfterPage),
        separator(), item(_("Cu&t"), MenuAction::Cut, {"Ctrl+X"}, KeyOrder::WebView),
        item(_("&Copy"), MenuAction::Copy, {"Ctrl+C"}, KeyOrder::WebView),
        item(_("&Paste"), MenuAction::Paste, {"Ctrl+V"}, KeyOrder::WebView),
        item(_("Select &All"), MenuAction::SelectAll, {"Ctrl+A"}, KeyOrder::WebView), separator(),
        item(_("&Find…"), MenuAction::Find, {"Ctrl+F"}, KeyOrder::AfterPage),
        item(_("Find &Next"), MenuAction::FindNext, {"Ctrl+G"}, KeyOrder::AfterPage),
        item(_("Find Pre&vious"), MenuAction::FindPrevious, {"Ctrl+Shift+G"},
             KeyOrder::AfterPage)}},
      {"view",
       _("View"),
       {item(_("&Reload"), MenuAction::Reload, {"Ctrl+R", "F5"}, KeyOrder::AfterPage), separator(),
        item(_("Zoom In"), MenuAction::ZoomIn, {"Ctrl++", "Ctrl+="}, KeyOrder::AfterPage),
        item(_("Zoom Out"), MenuAction::ZoomOut, {"Ctrl+-"}, KeyOrder::AfterPage),
        item(_("Actual Size"), MenuAction::ResetZoom, {"Ctrl+0"}, KeyOrder::AfterPage), separator(),
        item(_("Toggle Full Screen"), MenuAction::Fullscreen, {"F11"})}},
      {"window",
       _("Window"),
       {item(_("&Minimize"), MenuAction::Minimize, {"Ctrl+M"}),
        // TRANSLATORS: the window menu's item that maximises the window or
        // restores its size.
        item(C_("window", "Zoom"), MenuAction::ToggleMaximize), separator(),
        item(_("C&lose Window"), MenuAction::CloseWindow, {"Ctrl+W"})}},
      {"help",
       _("Help"),
       {item(_("Keyboard Shortcuts"), MenuAction::KeyboardShortcuts, {"Ctrl+?", "Ctrl+F1"})}},
  };
  bar.window_menu_id = "window";
  bar.help_menu_id = "help";
  bar.primary_menu = {{MenuAction::Find, MenuAction::Print},
                      {MenuAction::KeyboardShortcuts, MenuAction::About}};
  return bar;
}

std::vector<MenuItem> items_with_keys(const MenuBar& bar) {
  std::vector<MenuItem> out;
  for (const Submenu& submenu : bar.submenus) {
    for (const MenuItem& it : submenu.items) {
      if (it.separator || it.keys.empty()) continue;
      bool seen = false;
      for (const MenuItem& o : out) seen = seen || o.action == it.action;
      if (!seen) out.push_back(it);
    }
  }
  return out;
}

std::optional<KeyChord> parse_key(std::string_view key) {
  KeyChord chord;
  // Modifiers end with '+'; what is left is the key ("Ctrl++" is Ctrl and plus).
  while (key.size() > 1) {
    const std::size_t plus = key.find('+');
    if (plus == std::string_view::npos || plus + 1 == key.size()) break;
    const std::string_view modifier = key.substr(0, plus);
    bool* flag = modifier == "Ctrl"    ? &chord.ctrl
                 : modifier == "Shift" ? &chord.shift
                 : modifier == "Alt"   ? &chord.alt
                                       : nullptr;
    if (flag == nullptr || *flag) return std::nullopt;
    *flag = true;
    key.remove_prefix(plus + 1);
  }
  if (key.empty()) return std::nullopt;
  if (key.size() == 1) {
    const char c = key[0];
    if (c <= ' ' || c > '~') return std::nullopt;
    chord.key = std::string(1, c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return chord;
  }
  for (char c : key) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return std::nullopt;
  }
  chord.key = std::string(key);
  return chord;
}

std::vector<InstalledKey> installed_keys(const MenuBar& bar) {
  std::vector<InstalledKey> out;
  for (const MenuItem& it : items_with_keys(bar)) {
    if (it.key_order == KeyOrder::WebView) continue;
    for (const std::string& key : it.keys) out.push_back({it.action, key, it.key_order});
  }
  return out;
}

std::vector<ShortcutGroup> shortcut_groups(const MenuBar& bar) {
  std::vector<ShortcutGroup> groups;
  std::vector<MenuAction> listed;
  for (const Submenu& submenu : bar.submenus) {
    ShortcutGroup group{display_label(submenu.title), {}};
    for (const MenuItem& it : submenu.items) {
      if (it.separator || it.keys.empty()) continue;
      bool seen = false;
      for (MenuAction a : listed) seen = seen || a == it.action;
      if (seen) continue;
      listed.push_back(it.action);
      group.entries.push_back({it.action, display_label(it.label), it.keys});
    }
    if (!group.entries.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

const MenuItem* find_item(const MenuBar& bar, MenuAction action) {
  for (const Submenu& submenu : bar.submenus) {
    for (const MenuItem& it : submenu.items) {
      if (!it.separator && it.action == action) return &it;
    }
  }
  return nullptr;
}

std::string display_label(std::string_view label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '&') {
      if (i + 1 < label.size() && label[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += label[i];
  }
  return out;
}

std::string_view action_id(MenuAction action) {
  switch (action) {
    case MenuAction::About:
      return "about";
    case MenuAction::Services:
      return "services";
    case MenuAction::Hide:
      return "hide";
    case MenuAction::HideOthers:
      return "hide-others";
    case MenuAction::Quit:
      return "quit";
    case MenuAction::CloseWindow:
      return "close-window";
    case MenuAction::Undo:
      return "undo";
    case MenuAction::Redo:
      return "redo";
    case MenuAction::Cut:
      return "cut";
    case MenuAction::Copy:
      return "copy";
    case MenuAction::Paste:
      return "paste";
    case MenuAction::SelectAll:
      return "select-all";
    case MenuAction::Fullscreen:
      return "fullscreen";
    case MenuAction::Minimize:
      return "minimize";
    case MenuAction::ToggleMaximize:
      return "toggle-maximize";
    case MenuAction::ZoomIn:
      return "zoom-in";
    case MenuAction::ZoomOut:
      return "zoom-out";
    case MenuAction::ResetZoom:
      return "reset-zoom";
    case MenuAction::KeyboardShortcuts:
      return "keyboard-shortcuts";
    case MenuAction::Reload:
      return "reload";
    case MenuAction::Find:
      return "find";
    case MenuAction::FindNext:
      return "find-next";
    case MenuAction::FindPrevious:
      return "find-previous";
    case MenuAction::Print:
      return "print";
  }
  return "";
}

}  // namespace velmaris::shell
