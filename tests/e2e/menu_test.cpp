// The application menu's keys in the real window: closing and quitting end
// the process with status 0, full screen and minimise reach the window
// manager, the About dialog, and the editing keys in a page's text fields.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accessibility.h"
#include "harness.h"

namespace velmaris::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class MenuKeys : public AppTest {
 protected:
  // Launches the app on `page` under a window manager (keyboard focus and
  // window states need one) and waits until the page is ready.
  WindowId start(std::string_view page) {
    h().start_window_manager();
    h().serve_root(page);
    h().launch();
    const WindowId window = h().wait_for_window("Velmaris");
    h().wait_for_report("ready");
    return window;
  }
  // Reports arrive in order: marks let a test wait for what came after an
  // action only.
  std::size_t mark() { return h().reports().size(); }
  Report wait_after(std::size_t mark, const std::function<bool(const Report&)>& match,
                    const std::string& what) {
    std::optional<Report> found;
    wait_until(
        [&] {
          if (!h().app().running()) throw HarnessError("the app ended:\n" + h().app().err());
          const std::vector<Report> all = h().reports();
          for (std::size_t i = mark; i < all.size() && !found; ++i) {
            if (match(all[i])) found = all[i];
          }
          return found.has_value();
        },
        what);
    return *found;
  }
  void wait_for_state(WindowId window, const std::string& atom, bool present) {
    wait_until(
        [&] {
          const auto state = h().net_wm_state(window);
          return (std::find(state.begin(), state.end(), atom) != state.end()) == present;
        },
        atom + (present ? " set" : " cleared"));
  }
  Report wait_for_size(std::size_t since, int width, int height) {
    return wait_after(
        since,
        [&](const Report& r) {
          return r.kind() == "resize" && r.body["innerWidth"] == width &&
                 r.body["innerHeight"] == height;
        },
        "the page at " + std::to_string(width) + "x" + std::to_string(height));
  }
  // Types text into the focused field, as a user would.
  void type(const std::string& text) {
    const RunResult r = h().run({"xdotool", "type", "--delay", "30", text});
    ASSERT_TRUE(r.status.success()) << r.err;
  }
  Report wait_for_input(std::size_t since, const std::string& field, const std::string& value,
                        const std::string& input_type) {
    return wait_after(
        since,
        [&](const Report& r) {
          return r.kind() == "input" && r.body["field"] == field && r.body["value"] == value &&
                 r.body["inputType"] == input_type;
        },
        "field " + field + " = \"" + value + "\" by " + input_type);
  }
  void wait_for_focus(std::size_t since, const std::string& field) {
    wait_after(
        since, [&](const Report& r) { return r.kind() == "focus" && r.body["field"] == field; },
        "focus in field " + field);
  }
};

// Keys that end the application, on a plain page and on a page that claims
// every key press and asks to stay open: the page may have the user asked
// "Leave the page?", and Leave ends the application.
struct EndingKey {
  const char* name;
  const char* chord;
  const char* page;
};

void PrintTo(const EndingKey& key, std::ostream* out) { *out << key.chord << " on " << key.page; }

class EndingKeys : public MenuKeys, public ::testing::WithParamInterface<EndingKey> {};

TEST_P(EndingKeys, EndTheProcessWithStatusZero) {
  const WindowId window = start(GetParam().page);
  Process& app = h().app();
  AccessibilityTree tree(h());
  h().key(GetParam().chord, window);
  wait_until(
      [&] {
        if (!app.running()) return true;
        std::optional<AccessibilityTree::Node> asked;
        try {
          asked = tree.window("Leave the page?");
        } catch (const HarnessError&) {
          return false;  // the tree changed while it was read
        }
        if (!asked) return false;
        EXPECT_STREQ(GetParam().page, "menu/swallow.html") << "a page without a handler asked";
        const auto leave = find_node(*asked, [](const AccessibilityTree::Node& n) {
          return n.role == "button" && n.name.rfind("Leave", 0) == 0;
        });
        if (leave) tree.activate(*leave);
        return leave.has_value();
      },
      "the app to end or ask");
  const ExitStatus status = app.wait();
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << app.err();
  for (WindowId w : h().windows_named("Velmaris")) EXPECT_FALSE(h().viewable(w));
}

INSTANTIATE_TEST_SUITE_P(
    Menu, EndingKeys,
    ::testing::Values(EndingKey{"CloseWindow", "ctrl+w", "menu/window.html"},
                      EndingKey{"Quit", "ctrl+q", "menu/window.html"},
                      EndingKey{"CloseWindowOverAPageThatClaimsKeys", "ctrl+w",
                                "menu/swallow.html"},
                      EndingKey{"QuitOverAPageThatClaimsKeys", "ctrl+q", "menu/swallow.html"}),
    [](const ::testing::TestParamInfo<EndingKey>& info) { return std::string(info.param.name); });

TEST_F(MenuKeys, F11TogglesFullScreenAndCtrlMMinimises) {
  const WindowId window = start("menu/swallow.html");
  const Geometry screen = h().screen();
  EXPECT_THAT(h().net_wm_state(window), Not(Contains("_NET_WM_STATE_FULLSCREEN")));

  std::size_t since = mark();
  h().key("F11", window);
  wait_for_state(window, "_NET_WM_STATE_FULLSCREEN", true);
  // The window covers the screen and the page gets all of it.
  wait_for_size(since, screen.width, screen.height);
  const Geometry full = h().geometry(window);
  EXPECT_EQ(full.width, screen.width);
  EXPECT_EQ(full.height, screen.height);

  since = mark();
  h().key("F11", window);
  wait_for_state(window, "_NET_WM_STATE_FULLSCREEN", false);
  wait_for_size(since, 1360, 880);

  h().key("ctrl+m", window);
  wait_for_state(window, "_NET_WM_STATE_HIDDEN", true);
  EXPECT_TRUE(h().app().running()) << "minimising does not end the app";
}

TEST_F(MenuKeys, PrimaryMenuShowsTheAboutDialogWithNameAndVersionOnly) {
  const WindowId window = start("menu/window.html");
  // The menu button beside the window buttons, then its About item, as a
  // pointer or a screen reader user picks them.
  {
    AccessibilityTree tree(h());
    const auto main = tree.window("Velmaris");
    ASSERT_TRUE(main.has_value());
    const auto menu =
        find_node(*main, [](const AccessibilityTree::Node& n) { return n.name == "Main Menu"; });
    ASSERT_TRUE(menu.has_value()) << "no primary menu";
    // The menu button holds the button that opens it.
    ASSERT_FALSE(menu->children.empty()) << "no button in the primary menu";
    const AccessibilityTree::Node& button = menu->children.front();
    EXPECT_EQ(button.role, "button");
    tree.activate(button);
    tree.activate(wait_for_menu_item(tree, "Velmaris", "About Velmaris"));
  }
  const WindowId about = h().wait_for_window("About Velmaris");
  EXPECT_NE(about, window);
  // A dialog of the main window, not a window of its own.
  char main_id[32];
  std::snprintf(main_id, sizeof main_id, "0x%lx", window);
  const RunResult transient = h().run({"xprop", "-id", std::to_string(about), "WM_TRANSIENT_FOR"});
  ASSERT_TRUE(transient.status.success()) << transient.err;
  EXPECT_THAT(transient.out, HasSubstr(std::string("window id # ") + main_id)) << transient.out;

  // What the dialog says: the name and the version; no comments, website,
  // copyright, credits or licence (no text, link or button for them).
  AccessibilityTree tree(h());
  const auto dialog = tree.window("About Velmaris");
  ASSERT_TRUE(dialog.has_value()) << "no About window in the accessibility tree";
  std::vector<std::string> texts, controls, documents;
  collect(*dialog, {"label", "link"}, texts);
  collect(*dialog, {"button", "toggle button", "radio button", "push button"}, controls);
  collect(*dialog, {"text box"}, documents);
  EXPECT_EQ(texts, (std::vector<std::string>{"label: Velmaris", "label: 1.0.0"}));
  EXPECT_EQ(controls, (std::vector<std::string>{"button: Close"}));
  // The credits and licence pages exist but are empty and never shown.
  for (const std::string& d : documents) EXPECT_EQ(d, "text box: GtkTextView") << d;

  // The main window stays as it was, and the app keeps running.
  EXPECT_TRUE(h().viewable(window));
  EXPECT_TRUE(h().app().running());
}

TEST_F(MenuKeys, CopyCutAndPasteWorkInPageTextFields) {
  const std::size_t loaded = mark();
  const WindowId window = start("menu/edit.html");
  h().key("Home", window);  // gives the window the keyboard focus
  wait_for_focus(loaded, "first");

  std::size_t since = mark();
  type("Velmaris 42");
  wait_for_input(since, "first", "Velmaris 42", "insertText");

  // Copy the whole field, paste it into the other one.
  since = mark();
  h().key("ctrl+a");
  h().key("ctrl+c");
  h().key("Tab");
  wait_for_focus(since, "second");
  h().key("ctrl+v");
  wait_for_input(since, "second", "Velmaris 42", "insertFromPaste");

  // Cut the first field empty, paste again at the end of the second.
  since = mark();
  h().key("shift+Tab");
  wait_for_focus(since, "first");
  h().key("ctrl+a");
  h().key("ctrl+x");
  wait_for_input(since, "first", "", "deleteByCut");
  since = mark();
  h().key("Tab");
  wait_for_focus(since, "second");
  h().key("End");
  h().key("ctrl+v");
  wait_for_input(since, "second", "Velmaris 42Velmaris 42", "insertFromPaste");
}

TEST_F(MenuKeys, UndoAndRedoKeysReachThePage) {
  const std::size_t loaded = mark();
  const WindowId window = start("menu/edit.html");
  h().key("Home", window);  // gives the window the keyboard focus
  wait_for_focus(loaded, "first");
  std::size_t since = mark();
  type("abc");
  wait_for_input(since, "first", "abc", "insertText");

  since = mark();
  h().key("ctrl+z");
  wait_for_input(since, "first", "", "historyUndo");
  since = mark();
  h().key("ctrl+shift+z");
  wait_for_input(since, "first", "abc", "historyRedo");

  // A page that handles the key itself keeps it: the field's own undo runs,
  // the web view's does not.
  since = mark();
  h().key("Tab");
  h().key("Tab");
  wait_for_focus(since, "own");
  type("xyz");
  wait_for_input(since, "own", "xyz", "insertText");
  since = mark();
  h().key("ctrl+z");
  wait_after(
      since, [](const Report& r) { return r.kind() == "own-undo" && r.body["value"] == "xyz"; },
      "the page's own undo");
  type("w");
  wait_for_input(since, "own", "xyzw", "insertText");
}

}  // namespace
}  // namespace velmaris::e2e
