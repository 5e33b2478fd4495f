#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/menu.h"

namespace velmaris::shell {
namespace {

// The items every platform's menu keeps, in this order, among any others.
TEST(StandardMenu, KeepsTheStandardItemsInOrder) {
  struct Expected {
    const char* id;
    const char* title;
    std::vector<std::string> labels;
  };
  const std::vector<Expected> expected{
      {"app",
       "Velmaris",
       {"About Velmaris", "Services", "Hide Velmaris", "Hide Others", "Quit Velmaris"}},
      {"file", "File", {"C&lose Window"}},
      {"edit", "Edit", {"Undo", "Redo", "Cu&t", "&Copy", "&Paste", "Select &All"}},
      {"view", "View", {"Toggle Full Screen"}},
      {"window", "Window", {"&Minimize", "Zoom", "C&lose Window"}},
      {"help", "Help", {}},
  };
  const MenuBar bar = standard_menu("Velmaris");
  ASSERT_EQ(bar.submenus.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Submenu& got = bar.submenus[i];
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(got.id, expected[i].id);
    EXPECT_EQ(got.title, expected[i].title);
    std::size_t next = 0;
    for (const MenuItem& item : got.items) {
      if (next < expected[i].labels.size() && item.label == expected[i].labels[next]) ++next;
    }
    EXPECT_EQ(next, expected[i].labels.size())
        << "missing or out of order: "
        << expected[i].labels[std::min(next, expected[i].labels.size() - 1)];
    // No separator at either end or twice in a row.
    for (std::size_t j = 0; j < got.items.size(); ++j) {
      if (!got.items[j].separator) continue;
      EXPECT_TRUE(j != 0 && j + 1 != got.items.size() && !got.items[j - 1].separator) << j;
    }
  }
  EXPECT_EQ(bar.window_menu_id, "window");
  EXPECT_EQ(bar.help_menu_id, "help");
}

TEST(StandardMenu, EveryKeyParses) {
  for (const Submenu& submenu : standard_menu("Velmaris").submenus) {
    for (const MenuItem& item : submenu.items) {
      for (const std::string& key : item.keys) {
        EXPECT_TRUE(parse_key(key).has_value()) << key << " of " << item.label;
      }
    }
  }
}

TEST(StandardMenu, NoKeyIsBoundTwice) {
  std::vector<std::pair<KeyChord, MenuAction>> bound;
  for (const Submenu& submenu : standard_menu("Velmaris").submenus) {
    for (const MenuItem& item : submenu.items) {
      for (const std::string& key : item.keys) {
        const std::optional<KeyChord> chord = parse_key(key);
        if (!chord) continue;  // EveryKeyParses reports it
        for (const auto& [other, action] : bound) {
          // The same item in two submenus (Close Window) may bring its key twice.
          EXPECT_FALSE(other == *chord && action != item.action)
              << key << " is bound to " << action_id(action) << " and " << action_id(item.action);
        }
        bound.emplace_back(*chord, item.action);
        EXPECT_NE(key, "F1") << "F1 is Help on Linux";
      }
    }
  }
}

TEST(StandardMenu, EveryInstalledKeyIsListedInTheShortcutsWindow) {
  const MenuBar bar = standard_menu("Velmaris");
  const std::vector<ShortcutGroup> groups = shortcut_groups(bar);
  auto listed = [&](MenuAction action, const std::string& key) {
    for (const ShortcutGroup& group : groups) {
      for (const ShortcutEntry& entry : group.entries) {
        if (entry.action == action &&
            std::find(entry.keys.begin(), entry.keys.end(), key) != entry.keys.end()) {
          return true;
        }
      }
    }
    return false;
  };
  const std::vector<InstalledKey> installed = installed_keys(bar);
  ASSERT_FALSE(installed.empty());
  for (const InstalledKey& key : installed) {
    EXPECT_TRUE(listed(key.action, key.key)) << key.key << " for " << action_id(key.action);
  }
  // And the web view's own keys, which are listed but not installed.
  for (const Submenu& submenu : bar.submenus) {
    for (const MenuItem& item : submenu.items) {
      for (const std::string& key : item.keys) EXPECT_TRUE(listed(item.action, key)) << key;
    }
  }
  // Each action once, under its first item's label.
  std::vector<MenuAction> seen;
  for (const ShortcutGroup& group : groups) {
    EXPECT_FALSE(group.entries.empty()) << group.title;
    for (const ShortcutEntry& entry : group.entries) {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), entry.action), 0) << entry.title;
      seen.push_back(entry.action);
      EXPECT_EQ(entry.title.find('&'), std::string::npos) << entry.title;
    }
  }
}

// Who runs each of the usual desktop keys, and who sees it first.
TEST(StandardMenu, TheUsualKeysReachTheirActions) {
  struct Case {
    const char* key;
    MenuAction action;
    KeyOrder order;
  };
  const KeyOrder kWindow = KeyOrder::BeforePage;
  const KeyOrder kPage = KeyOrder::AfterPage;
  const KeyOrder kView = KeyOrder::WebView;
  const MenuBar bar = standard_menu("Velmaris");
  const std::vector<InstalledKey> installed = installed_keys(bar);
  for (const Case& c : std::vector<Case>{
           {"Ctrl+Q", MenuAction::Quit, kWindow},
           {"Ctrl+W", MenuAction::CloseWindow, kWindow},
           {"F11", MenuAction::Fullscreen, kWindow},
           {"Ctrl+M", MenuAction::Minimize, kWindow},
           {"Ctrl+?", MenuAction::KeyboardShortcuts, kWindow},
           {"Ctrl+F1", MenuAction::KeyboardShortcuts, kWindow},
           {"Ctrl+R", MenuAction::Reload, kPage},
           {"F5", MenuAction::Reload, kPage},
           {"Ctrl+F", MenuAction::Find, kPage},
           {"Ctrl+G", MenuAction::FindNext, kPage},
           {"Ctrl+Shift+G", MenuAction::FindPrevious, kPage},
           {"Ctrl+P", MenuAction::Print, kPage},
           {"Ctrl+Z", MenuAction::Undo, kPage},
           {"Ctrl+Shift+Z", MenuAction::Redo, kPage},
           {"Ctrl+Y", MenuAction::Redo, kPage},
           {"Ctrl++", MenuAction::ZoomIn, kPage},
           {"Ctrl+=", MenuAction::ZoomIn, kPage},
           {"Ctrl+-", MenuAction::ZoomOut, kPage},
           {"Ctrl+0", MenuAction::ResetZoom, kPage},
           {"Ctrl+X", MenuAction::Cut, kView},
           {"Ctrl+C", MenuAction::Copy, kView},
           {"Ctrl+V", MenuAction::Paste, kView},
           {"Ctrl+A", MenuAction::SelectAll, kView},
       }) {
    const MenuItem* item = find_item(bar, c.action);
    ASSERT_NE(item, nullptr) << c.key;
    EXPECT_NE(std::find(item->keys.begin(), item->keys.end(), c.key), item->keys.end()) << c.key;
    EXPECT_EQ(item->key_order, c.order) << c.key;
    const bool is_installed =
        std::any_of(installed.begin(), installed.end(), [&](const InstalledKey& k) {
          return k.key == c.key && k.action == c.action && k.order == c.order;
        });
    EXPECT_EQ(is_installed, c.order != kView) << c.key;
  }
}

TEST(StandardMenu, PrimaryMenuOffersFindPrintShortcutsAndAbout) {
  const MenuBar bar = standard_menu("Velmaris");
  std::vector<std::string> labels;
  for (const auto& section : bar.primary_menu) {
    EXPECT_FALSE(section.empty());
    for (MenuAction action : section) {
      const MenuItem* item = find_item(bar, action);
      ASSERT_NE(item, nullptr) << action_id(action);
      labels.push_back(display_label(item->label));
    }
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Find\u2026", "Print\u2026", "Keyboard Shortcuts",
                                              "About Velmaris"}));
}

TEST(KeyChords, ParseModifiersAndOneKey) {
  struct Case {
    const char* key;
    std::optional<KeyChord> chord;
  };
  for (const Case& c : std::vector<Case>{
           {"Ctrl+Shift+Z", KeyChord{true, true, false, "z"}},
           {"Ctrl+z", KeyChord{true, false, false, "z"}},
           {"Ctrl++", KeyChord{true, false, false, "+"}},
           {"Ctrl+?", KeyChord{true, false, false, "?"}},
           {"Alt+F4", KeyChord{false, false, true, "F4"}},
           {"F5", KeyChord{false, false, false, "F5"}},
           {"+", KeyChord{false, false, false, "+"}},
           {"", std::nullopt},
           {"Ctrl+", std::nullopt},
           {"Ctrl+Ctrl+A", std::nullopt},
           {"Meta+A", std::nullopt},
           {"Ctrl+Page Up", std::nullopt},
           {"Ctrl+\xc3\xa9", std::nullopt},
           {"Ctrl+ ", std::nullopt},
       }) {
    EXPECT_EQ(parse_key(c.key), c.chord) << '"' << c.key << '"';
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
  for (int a = static_cast<int>(MenuAction::About); a <= static_cast<int>(MenuAction::Print); ++a) {
    auto id = action_id(static_cast<MenuAction>(a));
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0) << id;
    seen.push_back(id);
  }
}

}  // namespace
}  // namespace velmaris::shell
