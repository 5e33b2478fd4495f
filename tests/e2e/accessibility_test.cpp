// What assistive technology and a keyboard user get: the app and its window
// through the AT-SPI tree as a screen reader reads it, the title strip's
// controls by name and role and within reach of the keyboard (F6, Tab),
// the primary menu on F10, caret browsing on F7, and the page's own
// content where the toolkit can bridge it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accessibility.h"
#include "harness.h"

namespace velmaris::e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

using Node = AccessibilityTree::Node;

class Accessibility : public AppTest {
 protected:
  WindowId start() {
    h().start_window_manager();
    h().serve_root("accessibility/page.html");
    h().launch();
    const WindowId window = h().wait_for_window("Velmaris");
    h().wait_for_report("ready");
    return window;
  }
  std::size_t mark() { return h().reports().size(); }
  // The first report of `kind` after `since`.
  Report wait_after(std::size_t since, const std::string& kind,
                    const std::function<bool(const Report&)>& also = {}) {
    std::optional<Report> found;
    wait_until(
        [&] {
          const auto all = h().reports();
          for (std::size_t i = since; i < all.size() && !found; ++i) {
            if (all[i].kind() == kind && (!also || also(all[i]))) found = all[i];
          }
          return found.has_value();
        },
        "a \"" + kind + "\" report from the page");
    return *found;
  }
  // The window's node that has the keyboard focus, once `match` holds for it.
  Node wait_for_focus(AccessibilityTree& tree, const std::function<bool(const Node&)>& match,
                      const std::string& what) {
    std::optional<Node> focused;
    wait_until(
        [&] {
          const auto window = tree.window("Velmaris");
          focused =
              window ? find_node(*window, [](const Node& n) { return n.focused; }) : std::nullopt;
          return focused && match(*focused);
        },
        "the focus on " + what);
    return *focused;
  }
};

TEST_F(Accessibility, AppIsFoundByNameAndItsStripsButtonsHaveNamesRolesAndTheKeyboard) {
  const WindowId window = start();
  AccessibilityTree tree(h());
  // GTK names the app by its identifier, which the desktop entry bears
  // too, and describes it by the product's name.
  std::vector<std::string> apps;
  for (const auto& app : tree.applications())
    apps.push_back(app.name + ": " + app.description + " (" + app.toolkit + ")");
  EXPECT_THAT(apps, Contains("app.velmaris.desktop: Velmaris (GTK)"));

  const auto main = tree.window("Velmaris");
  ASSERT_TRUE(main.has_value());
  std::vector<std::string> controls;
  collect(*main, {"button", "toggle button", "push button", "menu button"}, controls);
  // What a screen reader announces for the strip: the main menu (the menu
  // button and the button inside it), then the window buttons.
  EXPECT_THAT(controls, ElementsAre("button: Main Menu", "button: Main Menu", "button: Minimize",
                                    "button: Maximize", "button: Close"));

  // F6 takes the focus from the page to the strip, Tab along it, F6 back.
  h().key("Home", window);  // the window has the keyboard
  std::size_t since = mark();
  h().key("F6", window);
  wait_for_focus(
      tree, [](const Node& n) { return n.name == "Main Menu"; }, "the primary menu");
  wait_after(since, "blur");
  h().key("Tab", window);
  wait_for_focus(
      tree, [](const Node& n) { return n.name == "Minimize"; }, "the minimise button");
  h().key("Tab", window);
  wait_for_focus(
      tree, [](const Node& n) { return n.name == "Maximize"; }, "the maximise button");
  since = mark();
  h().key("F6", window);
  wait_after(since, "focus");
  // Keys reach the page again.
  since = mark();
  h().key("x", window);
  EXPECT_EQ(wait_after(since, "key").body["key"], "x");
}

// GTK builds the window buttons again whenever the window changes in a way
// they show (here: maximised from the keyboard, which also takes the focus
// from the button it removes); the new buttons are within reach as well.
TEST_F(Accessibility, WindowButtonsBuiltAgainStayWithinReachOfTheKeyboard) {
  const WindowId window = start();
  AccessibilityTree tree(h());
  h().key("Home", window);
  h().key("F6", window);
  wait_for_focus(
      tree, [](const Node& n) { return n.name == "Main Menu"; }, "the primary menu");
  h().key("Tab", window);
  h().key("Tab", window);
  wait_for_focus(
      tree, [](const Node& n) { return n.name == "Maximize"; }, "the maximise button");
  h().key("space", window);
  wait_until(
      [&] {
        const auto state = h().net_wm_state(window);
        return std::find(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_VERT") != state.end();
      },
      "the window to be maximised");
  // Where the focus went from the removed button is GTK's choice: F6
  // alternates between the page and the strip until the strip has it.
  auto on_menu = [&] {
    const auto main = tree.window("Velmaris");
    const auto focused =
        main ? find_node(*main, [](const Node& n) { return n.focused; }) : std::nullopt;
    return focused && focused->name == "Main Menu";
  };
  for (int i = 0; i < 3 && !on_menu(); ++i) {
    h().key("F6", window);
    try {
      wait_until(on_menu, "the primary menu again", std::chrono::seconds(5));
    } catch (const HarnessError&) {
      if (i == 2) throw;
    }
  }
  h().key("Tab", window);
  wait_for_focus(
      tree, [](const Node& n) { return n.name == "Minimize"; }, "the new minimise button");
  h().key("Tab", window);
  wait_for_focus(
      tree, [](const Node& n) { return n.name == "Maximize"; }, "the new maximise button");
}

TEST_F(Accessibility, F10OpensThePrimaryMenu) {
  const WindowId window = start();
  h().key("F10", window);
  AccessibilityTree tree(h());
  tree.activate(wait_for_menu_item(tree, "Velmaris", "About Velmaris"));
  EXPECT_NE(h().wait_for_window("About Velmaris"), window);
}

TEST_F(Accessibility, F7TurnsOnCaretBrowsingSoThatTheKeyboardSelectsThePagesText) {
  const WindowId window = start();
  h().key("Home", window);
  // Without the caret the selection keys only scroll.
  h().key("ctrl+Home", window);
  h().key("shift+End", window);
  std::size_t since = mark();
  h().key("x", window);
  wait_after(since, "key");
  for (const Report& r : h().reports()) {
    if (r.kind() == "selection") ADD_FAILURE() << "selected without the caret: " << r.body.dump();
  }
  h().key("F7", window);
  h().key("ctrl+Home", window);
  h().key("shift+End", window);
  const Report selected = wait_after(since, "selection", [](const Report& r) {
    return !r.body["text"].get<std::string>().empty();
  });
  EXPECT_EQ(selected.body["text"], "Welcome to the accessible page");
}

// A screen reader reads the page itself only where GTK bridges the engine's
// own accessible tree into the window's (GtkAtSpiSocket, GTK 4.14 and
// later). Where it cannot, the test says so and skips.
TEST_F(Accessibility, PagesHeadingIsReadWithItsText) {
  start();
  AccessibilityTree tree(h());
  std::string toolkit;
  for (const auto& app : tree.applications()) {
    if (app.description == "Velmaris") toolkit = app.toolkit + " " + app.version;
  }
  ASSERT_FALSE(toolkit.empty()) << "the app is not on the accessibility bus";
  std::optional<Node> heading;
  try {
    wait_until(
        [&] {
          const auto main = tree.window("Velmaris", true);
          heading = main ? find_node(*main,
                                     [](const Node& n) {
                                       return n.role == "heading" &&
                                              n.name == "Welcome to the accessible page";
                                     })
                         : std::nullopt;
          return heading.has_value();
        },
        "the page's heading in the accessibility tree", std::chrono::seconds(15));
  } catch (const HarnessError&) {
    int major = 0, minor = 0;
    if (std::sscanf(toolkit.c_str(), "GTK %d.%d", &major, &minor) == 2 &&
        (major < 4 || (major == 4 && minor < 14))) {
      GTEST_SKIP() << toolkit
                   << " cannot bridge the web engine's accessible tree into the window's "
                      "(GtkAtSpiSocket needs GTK 4.14): the page's content is not readable here";
    }
    throw;
  }
  EXPECT_EQ(heading->name, "Welcome to the accessible page");
}

}  // namespace
}  // namespace velmaris::e2e
