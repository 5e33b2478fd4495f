#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "shell/menu.h"

namespace velmaris::shell {
namespace {

// "-" stands for a separator.
struct Item {
  const char* label;
  MenuAction action;
  std::vector<std::string> keys = {};
  KeyOrder order = KeyOrder::BeforePage;
};
struct Expected {
  const char* id;
  const char* title;
  std::vector<Item> items;
};

TEST(StandardMenu, MatchesTheStandardLayoutWithItsKeys) {
  const MenuAction kSep = MenuAction::About;
  const KeyOrder kPage = KeyOrder::AfterPage;
  const KeyOrder kView = KeyOrder::WebView;
  const std::vector<Expected> expected{
      {"app",
       "Velmaris",
       {{"About Velmaris", MenuAction::About},
        {"-", kSep},
        {"Services", MenuAction::Services},
        {"-", kSep},
        {"Hide Velmaris", MenuAction::Hide},
        {"Hide Others", MenuAction::HideOthers},
        {"-", kSep},
        {"Quit Velmaris", MenuAction::Quit, {"Ctrl+Q"}}}},
      {"file", "File", {{"C&lose Window", MenuAction::CloseWindow, {"Ctrl+W"}}}},
      {"edit",
       "Edit",
       {{"Undo", MenuAction::Undo, {"Ctrl+Z"}, kPage},
        {"Redo", MenuAction::Redo, {"Ctrl+Shift+Z", "Ctrl+Y"}, kPage},
        {"-", kSep},
        {"Cu&t", MenuAction::Cut, {"Ctrl+X"}, kView},
        {"&Copy", MenuAction::Copy, {"Ctrl+C"}, kView},
        {"&Paste", MenuAction::Paste, {"Ctrl+V"}, kView},
        {"Select &All", MenuAction::SelectAll, {"Ctrl+A"}, kView}}},
      {"view",
       "View",
       {{"Zoom In", MenuAction::ZoomIn, {"Ctrl++", "Ctrl+="}, kPage},
        {"Zoom Out", MenuAction::ZoomOut, {"Ctrl+-"}, kPage},
        {"Actual Size", MenuAction::ResetZoom, {"Ctrl+0"}, kPage},
        {"-", kSep},
        {"Toggle Full Screen", MenuAction::Fullscreen, {"F11"}}}},
      {"window",
       "Window",
       {{"&Minimize", MenuAction::Minimize, {"Ctrl+M"}},
        {"Zoom", MenuAction::Zoom},
        {"-", kSep},
        {"C&lose Window", MenuAction::CloseWindow, {"Ctrl+W"}}}},
      {"help",
       "Help",
       {{"Keyboard Shortcuts", MenuAction::KeyboardShortcuts, {"Ctrl+?", "Ctrl+F1"}}}},
  };
  const MenuBar bar = standard_menu("Velmaris");
  ASSERT_EQ(bar.submenus.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Submenu& got = bar.submenus[i];
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(got.id, expected[i].id);
    EXPECT_EQ(got.title, expected[i].title);
    ASSERT_EQ(got.items.size(), expected[i].items.size());
    for (std::size_t j = 0; j < got.items.size(); ++j) {
      const Item& want = expected[i].items[j];
      if (std::string(want.label) == "-") {
        EXPECT_TRUE(got.items[j].separator) << "item " << j;
        continue;
      }
      EXPECT_FALSE(got.items[j].separator) << "item " << j;
      EXPECT_EQ(got.items[j].label, want.label);
      EXPECT_EQ(got.items[j].action, want.action) << want.label;
      EXPECT_EQ(got.items[j].keys, want.keys) << want.label;
      EXPECT_EQ(got.items[j].key_order, want.order) << want.label;
    }
  }
  EXPECT_EQ(bar.window_menu_id, "window");
  EXPECT_EQ(bar.help_menu_id, "help");
}

TEST(StandardMenu, EveryKeyIsListedOnceWithItsFirstItem) {
  std::vector<std::string> keys;
  std::vector<MenuAction> actions;
  for (const MenuItem& item : items_with_keys(standard_menu("Velmaris"))) {
    actions.push_back(item.action);
    keys.insert(keys.end(), item.keys.begin(), item.keys.end());
  }
  EXPECT_EQ(actions,
            (std::vector<MenuAction>{
                MenuAction::Quit, MenuAction::CloseWindow, MenuAction::Undo, MenuAction::Redo,
                MenuAction::Cut, MenuAction::Copy, MenuAction::Paste, MenuAction::SelectAll,
                MenuAction::ZoomIn, MenuAction::ZoomOut, MenuAction::ResetZoom,
                MenuAction::Fullscreen, MenuAction::Minimize, MenuAction::KeyboardShortcuts}));
  for (const std::string& key : keys) {
    EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 1) << key << " is bound twice";
    EXPECT_NE(key, "F1") << "F1 is Help on Linux";
  }
}

TEST(StandardMenu, AmpersandInTheNameIsShownAsItself) {
  const MenuBar bar = standard_menu("R&D Tools");
  EXPECT_EQ(bar.submenus[0].title, "R&D Tools");
  EXPECT_EQ(display_label(bar.submenus[0].items[0].label), "About R&D Tools");
  EXPECT_EQ(display_label(bar.submenus[0].items.back().label), "Quit R&D Tools");
}

TEST(StandardMenu, DisplayLabelsDropAccessKeyMarks) {
  struct Case {
    const char* label;
    const char* shown;
  };
  for (const Case& c : std::vector<Case>{{"C&lose Window", "Close Window"},
                                         {"Select &All", "Select All"},
                                         {"&Copy", "Copy"},
                                         {"Tom && Jerry", "Tom & Jerry"},
                                         {"trailing&", "trailing"},
                                         {"", ""}}) {
    EXPECT_EQ(display_label(c.label), c.shown) << c.label;
  }
}

TEST(StandardMenu, EveryActionHasADistinctIdentifier) {
  std::vector<std::string_view> seen;
  for (int a = static_cast<int>(MenuAction::About);
       a <= static_cast<int>(MenuAction::KeyboardShortcuts); ++a) {
    auto id = action_id(static_cast<MenuAction>(a));
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0) << id;
    seen.push_back(id);
  }
}

}  // namespace
}  // namespace velmaris::shell
