#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/menu.h"

namespace velmaris::shell {
namespace {

// "-" stands for a separator.
struct Expected {
  const char* id;
  const char* title;
  std::vector<std::pair<const char*, MenuAction>> items;
};

TEST(StandardMenu, MatchesTheStandardLayout) {
  const MenuAction kSep = MenuAction::About;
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
        {"Quit Velmaris", MenuAction::Quit}}},
      {"file", "File", {{"C&lose Window", MenuAction::CloseWindow}}},
      {"edit",
       "Edit",
       {{"Undo", MenuAction::Undo},
        {"Redo", MenuAction::Redo},
        {"-", kSep},
        {"Cu&t", MenuAction::Cut},
        {"&Copy", MenuAction::Copy},
        {"&Paste", MenuAction::Paste},
        {"Select &All", MenuAction::SelectAll}}},
      {"view", "View", {{"Toggle Full Screen", MenuAction::Fullscreen}}},
      {"window",
       "Window",
       {{"&Minimize", MenuAction::Minimize},
        {"Zoom", MenuAction::Zoom},
        {"-", kSep},
        {"C&lose Window", MenuAction::CloseWindow}}},
      {"help", "Help", {}},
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
      const auto& [label, action] = expected[i].items[j];
      if (std::string(label) == "-") {
        EXPECT_TRUE(got.items[j].separator) << "item " << j;
        continue;
      }
      EXPECT_FALSE(got.items[j].separator) << "item " << j;
      EXPECT_EQ(got.items[j].label, label);
      EXPECT_EQ(got.items[j].action, action) << label;
    }
  }
  EXPECT_EQ(bar.window_menu_id, "window");
  EXPECT_EQ(bar.help_menu_id, "help");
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
  for (int a = static_cast<int>(MenuAction::About); a <= static_cast<int>(MenuAction::Zoom); ++a) {
    auto id = action_id(static_cast<MenuAction>(a));
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0) << id;
    seen.push_back(id);
  }
}

}  // namespace
}  // namespace velmaris::shell
