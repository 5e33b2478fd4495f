// Closing the window and quitting ask the page first: a page with unsaved
// work (a "beforeunload" handler) that the user has touched gets the
// question "Leave the page?"; Stay keeps the app and the page as they were,
// Leave ends the app with status 0. A page without such a handler, or one
// the user never touched, closes at once; a hung page does not keep the app.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "accessibility.h"
#include "harness.h"

namespace velmaris::e2e {
namespace {

using namespace std::chrono_literals;

// X keysyms typed through the compositor.
constexpr unsigned kControl = 0xffe3, kLetterH = 0x68, kLetterQ = 0x71, kLetterW = 0x77,
                   kLetterX = 0x78;

// How the user ends the app.
enum class Ending {
  WindowManager,  // the window manager's close button (X11 only)
  CtrlW,          // close the window
  CtrlQ,          // quit
};

class Closing : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!on_wayland()) h().start_window_manager();  // keyboard focus for the key presses
  }

  // Launches the app on `page`; returns the document's id.
  std::string start(std::string_view page) {
    h().serve_root(page);
    app_ = &h().launch();
    window_ = h().wait_for_window();
    return h().wait_for_report("ready").body["id"].get<std::string>();
  }

  // One key press into the window (X keysym and xdotool's name for it).
  void type(unsigned keysym, const char* name) {
    if (on_wayland()) {
      h().wayland_keys({keysym});
    } else {
      h().key(name, window_);
    }
  }
  void chord(unsigned letter, const char* name) {
    if (on_wayland()) {
      h().wayland_keys({kControl, letter});
    } else {
      h().key(std::string("ctrl+") + name, window_);
    }
  }

  // A click into the page of document `id`: the user has done something
  // there, which lets the page ask before it is left (keys do not count for
  // the engine). X11 only: the Wayland lane has no pointer to click with.
  void touch(const std::string& id) {
    require_x11("a click into the page");
    const RunResult r = h().run(
        {"xdotool", "mousemove", "--window", std::to_string(window_), "400", "400", "click", "1"});
    ASSERT_TRUE(r.status.success()) << r.err;
    h().wait_for_report([&](const Report& r) { return r.kind() == "click" && r.body["id"] == id; },
                        "the page to get the click");
  }

  void end(Ending how) {
    switch (how) {
      case Ending::WindowManager:
        h().close_window(window_);
        break;
      case Ending::CtrlW:
        chord(kLetterW, "w");
        break;
      case Ending::CtrlQ:
        chord(kLetterQ, "q");
        break;
    }
  }

  // The question's window as the accessibility tree shows it now. The tree
  // changes under a reader while a window comes or goes: such a read counts
  // as not shown yet.
  static std::optional<AccessibilityTree::Node> shown(AccessibilityTree& tree) {
    try {
      return tree.window("Leave the page?");
    } catch (const HarnessError&) {
      return std::nullopt;
    }
  }
  AccessibilityTree::Node question(AccessibilityTree& tree) {
    std::optional<AccessibilityTree::Node> dialog;
    wait_until([&] { return (dialog = shown(tree)).has_value(); },
               "the question \"Leave the page?\"");
    return *dialog;
  }
  void answer(AccessibilityTree& tree, const AccessibilityTree::Node& dialog, const char* button) {
    const auto found = find_node(dialog, [&](const AccessibilityTree::Node& n) {
      return n.role == "button" && n.name.rfind(button, 0) == 0;
    });
    ASSERT_TRUE(found.has_value()) << "no " << button << " button";
    tree.activate(*found);
  }

  Process* app_ = nullptr;
  WindowId window_ = kNoWindow;
};

struct Way {
  const char* name;
  Ending how;
};

class AskBeforeEnding : public Closing, public ::testing::WithParamInterface<Way> {};

TEST_P(AskBeforeEnding, StayKeepsTheAppAndThePageLeaveEndsWithStatusZero) {
  const std::string id = start("closing/unsaved.html");
  touch(id);
  AccessibilityTree tree(h());

  end(GetParam().how);
  const AccessibilityTree::Node asked = question(tree);
  std::vector<std::string> labels;
  collect(asked, {"label"}, labels);
  for (const char* text : {"label: Leave the page?", "label: Changes you made may not be saved"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), text), labels.end())
        << text << " in " << ::testing::PrintToString(labels);
  answer(tree, asked, "Stay");
  wait_until([&] { return !shown(tree).has_value(); }, "the question to go");
  // Longer than a hung page is given: the user's answer holds.
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(app_->running()) << app_->err();
  // The same document, still taking keys.
  const std::size_t reports_before = h().reports().size();
  type(kLetterX, "x");
  wait_until(
      [&] {
        const auto all = h().reports();
        return std::any_of(
            all.begin() + static_cast<std::ptrdiff_t>(reports_before), all.end(),
            [&](const Report& r) { return r.kind() == "key" && r.body["id"] == id; });
      },
      "a key from the same document");
  for (const Report& r : h().reports()) {
    if (r.kind() == "ready") {
      EXPECT_EQ(r.body["id"], id) << "the page was loaded again";
    }
  }

  end(GetParam().how);
  answer(tree, question(tree), "Leave");
  const ExitStatus status = app_->wait();
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << app_->err();
}

INSTANTIATE_TEST_SUITE_P(Ways, AskBeforeEnding,
                         ::testing::Values(Way{"WindowManager", Ending::WindowManager},
                                           Way{"CtrlW", Ending::CtrlW},
                                           Way{"CtrlQ", Ending::CtrlQ}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Quiet {
  const char* name;
  const char* page;
  bool touched;
  Ending how;
};

class EndsAtOnce : public Closing, public ::testing::WithParamInterface<Quiet> {};

// Nothing asks: were there a question, nobody would answer it and the app
// would not end.
TEST_P(EndsAtOnce, WithoutUnsavedWorkTheAppEndsWithStatusZero) {
  const Quiet& c = GetParam();
  const std::string id = start(c.page);
  if (c.touched) touch(id);
  end(c.how);
  const ExitStatus status = app_->wait();
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << app_->err();
}

INSTANTIATE_TEST_SUITE_P(
    Pages, EndsAtOnce,
    ::testing::Values(
        Quiet{"NoHandlerTouchedWindowManager", "closing/plain.html", true, Ending::WindowManager},
        Quiet{"NoHandlerCtrlW", "closing/plain.html", false, Ending::CtrlW},
        Quiet{"NoHandlerCtrlQ", "closing/plain.html", false, Ending::CtrlQ},
        // The engine lets a page ask only after the user did something there.
        Quiet{"HandlerButUntouchedCtrlW", "closing/unsaved.html", false, Ending::CtrlW},
        Quiet{"HandlerButUntouchedCtrlQ", "closing/unsaved.html", false, Ending::CtrlQ}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Closing, AHungPageDoesNotKeepTheAppFromQuitting) {
  const std::string id = start("closing/unsaved.html");
  // Touched, it would ask if it could (the Wayland lane cannot click).
  if (!on_wayland()) touch(id);
  type(kLetterH, "h");
  h().wait_for_report("hanging");
  end(Ending::CtrlQ);
  const ExitStatus status = app_->wait();
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << app_->err();
}

}  // namespace
}  // namespace velmaris::e2e
