#include "shell/menu.h"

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

MenuItem item(std::string label, MenuAction action) { return MenuItem{false, std::move(label), action}; }
MenuItem separator() { return MenuItem{true, {}, MenuAction::About}; }

}  // namespace

MenuBar standard_menu(std::string_view app_name) {
  const std::string name = escape_name(app_name);
  MenuBar bar;
  bar.submenus = {
      {"app",
       std::string(app_name),
       {item("About " + name, MenuAction::About), separator(), item("Services", MenuAction::Services),
        separator(), item("Hide " + name, MenuAction::Hide), item("Hide Others", MenuAction::HideOthers),
        separator(), item("Quit " + name, MenuAction::Quit)}},
      {"file", "File", {item("C&lose Window", MenuAction::CloseWindow)}},
      {"edit",
       "Edit",
       {item("Undo", MenuAction::Undo), item("Redo", MenuAction::Redo), separator(),
        item("Cu&t", MenuAction::Cut), item("&Copy", MenuAction::Copy), item("&Paste", MenuAction::Paste),
        item("Select &All", MenuAction::SelectAll)}},
      {"view", "View", {item("Toggle Full Screen", MenuAction::Fullscreen)}},
      {"window",
       "Window",
       {item("&Minimize", MenuAction::Minimize), item("Zoom", MenuAction::Zoom), separator(),
        item("C&lose Window", MenuAction::CloseWindow)}},
      {"help", "Help", {}},
  };
  bar.window_menu_id = "window";
  bar.help_menu_id = "help";
  return bar;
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
    case MenuAction::About: return "about";
    case MenuAction::Services: return "services";
    case MenuAction::Hide: return "hide";
    case MenuAction::HideOthers: return "hide-others";
    case MenuAction::Quit: return "quit";
    case MenuAction::CloseWindow: return "close-window";
    case MenuAction::Undo: return "undo";
    case MenuAction::Redo: return "redo";
    case MenuAction::Cut: return "cut";
    case MenuAction::Copy: return "copy";
    case MenuAction::Paste: return "paste";
    case MenuAction::SelectAll: return "select-all";
    case MenuAction::Fullscreen: return "fullscreen";
    case MenuAction::Minimize: return "minimize";
    case MenuAction::Zoom: return "zoom";
  }
  return "";
}

}  // namespace velmaris::shell
