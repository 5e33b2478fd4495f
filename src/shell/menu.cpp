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
      {"file", _("File"), {item(_("C&lose Window"), MenuAction::CloseWindow, {"Ctrl+W"})}},
      {"edit",
       _("Edit"),
       {item(_("Undo"), MenuAction::Undo, {"Ctrl+Z"}, KeyOrder::AfterPage),
        item(_("Redo"), MenuAction::Redo, {"Ctrl+Shift+Z", "Ctrl+Y"}, KeyOrder::AfterPage),
        separator(), item(_("Cu&t"), MenuAction::Cut, {"Ctrl+X"}, KeyOrder::WebView),
        item(_("&Copy"), MenuAction::Copy, {"Ctrl+C"}, KeyOrder::WebView),
        item(_("&Paste"), MenuAction::Paste, {"Ctrl+V"}, KeyOrder::WebView),
        item(_("Select &All"), MenuAction::SelectAll, {"Ctrl+A"}, KeyOrder::WebView)}},
      {"view",
       _("View"),
       {item(_("Zoom In"), MenuAction::ZoomIn, {"Ctrl++", "Ctrl+="}, KeyOrder::AfterPage),
        item(_("Zoom Out"), MenuAction::ZoomOut, {"Ctrl+-"}, KeyOrder::AfterPage),
        item(_("Actual Size"), MenuAction::ResetZoom, {"Ctrl+0"}, KeyOrder::AfterPage), separator(),
        item(_("Toggle Full Screen"), MenuAction::Fullscreen, {"F11"})}},
      {"window",
       _("Window"),
       {item(_("&Minimize"), MenuAction::Minimize, {"Ctrl+M"}),
        // TRANSLATORS: the window menu's item that maximises the window or
        // restores its size.
        item(C_("window", "Zoom"), MenuAction::Zoom), separator(),
        item(_("C&lose Window"), MenuAction::CloseWindow, {"Ctrl+W"})}},
      {"help",
       _("Help"),
       {item(_("Keyboard Shortcuts"), MenuAction::KeyboardShortcuts, {"Ctrl+?", "Ctrl+F1"})}},
  };
  bar.window_menu_id = "window";
  bar.help_menu_id = "help";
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
    case MenuAction::Zoom:
      return "zoom";
    case MenuAction::ZoomIn:
      return "zoom-in";
    case MenuAction::ZoomOut:
      return "zoom-out";
    case MenuAction::ResetZoom:
      return "reset-zoom";
    case MenuAction::KeyboardShortcuts:
      return "keyboard-shortcuts";
  }
  return "";
}

}  // namespace velmaris::shell
