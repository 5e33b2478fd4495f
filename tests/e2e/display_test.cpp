// The app on each display server: a clean start, the compositor's socket
// however WAYLAND_DISPLAY names it, the window's size and states, and a
// later launch that brings the window forward with its launcher's activation
// token where the compositor prevents focus stealing.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace velmaris::e2e {
namespace {

using namespace std::chrono_literals;

// X keysyms typed through the compositor.
constexpr unsigned kF11 = 0xffc8, kControl = 0xffe3, kLetterM = 0x6d, kLetterW = 0x77;

class Display : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    h().serve_root("display/window.html");
  }
  // The page's reports of its size and focus, oldest first.
  std::vector<Json> states() {
    std::vector<Json> out;
    for (const Report& r : h().reports())
      if (r.kind() == "state") out.push_back(r.body);
    std::sort(out.begin(), out.end(),
              [](const Json& a, const Json& b) { return a["seq"] < b["seq"]; });
    return out;
  }
  Json latest() {
    const auto all = states();
    return all.empty() ? Json() : all.back();
  }
  // Waits until the page's latest state satisfies `match`.
  Json wait_for_state(const std::function<bool(const Json&)>& match, const std::string& what) {
    Json seen;
    h().wait_for_report(
        [&](const Report&) {
          seen = latest();
          return !seen.is_null() && match(seen);
        },
        what);
    return seen;
  }
  Json wait_for_focus(bool focused) {
    return wait_for_state([&](const Json& s) { return s["hasFocus"] == focused; },
                          focused ? "the page to have the focus" : "the page to lose the focus");
  }
  Json wait_for_size(int width, int height) {
    return wait_for_state(
        [&](const Json& s) { return s["innerWidth"] == width && s["innerHeight"] == height; },
        "a page of " + std::to_string(width) + " x " + std::to_string(height));
  }
};

// Toolkit complaints on standard error (GLib's message format).
std::vector<std::string> toolkit_complaints(const std::string& err) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(start, end - start);
    for (const char* domain : {"Gtk-", "Gdk-", "GLib-", "GLib-GObject-", "GLib-GIO-", "Gsk-"})
      for (const char* level : {"CRITICAL", "WARNING"})
        if (line.find(std::string(domain) + level) != std::string::npos) out.push_back(line);
    start = end + 1;
  }
  return out;
}

TEST_F(Display, StartsWithoutToolkitCriticalsOrWarnings) {
  Process& app = h().launch();
  wait_for_size(1360, 880);
  // A later launch too: it brings the window forward.
  const RunResult later = h().run_app();
  ASSERT_TRUE(later.status.success()) << later.status.describe() << "\n" << later.err;
  EXPECT_TRUE(toolkit_complaints(app.err()).empty()) << app.err();
  EXPECT_TRUE(toolkit_complaints(later.err).empty()) << later.err;
}

// WAYLAND_DISPLAY may hold an absolute path; the web process must still
// reach the compositor (the page reports from a rendered document).
class AbsoluteWaylandDisplay : public Display {
 protected:
  void expect_page_with(const fs::path& socket) {
    require_wayland("WAYLAND_DISPLAY");
    ASSERT_TRUE(socket.is_absolute());
    Process& app = h().launch({.env = {{"WAYLAND_DISPLAY", socket.string()}}});
    const Json first = wait_for_size(1360, 880);
    EXPECT_EQ(first["visibility"], "visible");
    EXPECT_TRUE(app.running());
  }
};

TEST_F(AbsoluteWaylandDisplay, InsideTheRuntimeFolder) { expect_page_with(h().wayland_socket()); }

TEST_F(AbsoluteWaylandDisplay, ElsewhereOnTheFileSystem) {
  require_wayland("WAYLAND_DISPLAY");
  const char* elsewhere = std::getenv("VELMARIS_E2E_WAYLAND_SOCKET");
  ASSERT_NE(elsewhere, nullptr);
  ASSERT_FALSE(fs::path(elsewhere).parent_path() == h().runtime_dir());
  expect_page_with(elsewhere);
}

// Size and states on Wayland, where the compositor places the window: the
// page gets 1360 x 880, full screen and maximisation give it the whole
// monitor (1920 x 1080, no panels on the test compositor) and take it back.
TEST_F(Display, FullScreenAndMaximiseOnWayland) {
  require_wayland("keys typed through the compositor");
  h().launch();
  wait_for_size(1360, 880);
  wait_for_focus(true);

  h().wayland_keys({kF11});
  wait_for_size(1920, 1080);
  h().wayland_keys({kF11});
  wait_for_size(1360, 880);

  ASSERT_TRUE(h().run_app({.args = {"--open-url", "velmaris://toggle-maximise"}}).status.success());
  wait_for_size(1920, 1080);
  ASSERT_TRUE(h().run_app({.args = {"--open-url", "velmaris://toggle-maximise"}}).status.success());
  wait_for_size(1360, 880);
  for (const Json& s : states()) {
    EXPECT_GE(s["innerWidth"].get<int>(), 960) << s.dump();
    EXPECT_GE(s["innerHeight"].get<int>(), 640) << s.dump();
  }
}

// The compositor refuses the focus to a client that asks for it without a
// valid activation token. A later launch carries its launcher's token to the
// running instance, which hands it to the window as it brings it forward.
TEST_F(Display, LaterLaunchesBringTheWindowForwardWithTheLaunchersToken) {
  require_wayland("activation tokens");
  h().launch();
  wait_for_size(1360, 880);
  wait_for_focus(true);

  // Another client takes the focus. Without a token the window stays
  // behind it: the compositor enforces focus-stealing prevention.
  const std::string token = h().wayland_focus_holder();
  wait_for_focus(false);
  const RunResult untokened = h().run_app({.env = {{"XDG_ACTIVATION_TOKEN", std::nullopt}}});
  ASSERT_TRUE(untokened.status.success()) << untokened.err;
  std::this_thread::sleep_for(1500ms);  // room for a wrongly granted focus to show
  ASSERT_EQ(latest()["hasFocus"], false) << "the compositor granted the focus without a token";

  // A plain later launch with its launcher's token.
  const RunResult launched = h().run_app({.env = {{"XDG_ACTIVATION_TOKEN", token}}});
  ASSERT_TRUE(launched.status.success()) << launched.err;
  wait_for_focus(true);

  // A deep link, from another launcher that has the focus meanwhile.
  const std::string second = h().wayland_focus_holder();
  wait_for_focus(false);
  const RunResult link = h().run_app(
      {.args = {"--open-url", "velmaris://forward"}, .env = {{"XDG_ACTIVATION_TOKEN", second}}});
  ASSERT_TRUE(link.status.success()) << link.err;
  wait_for_focus(true);
  h().wait_for_report([](const Report& r) { return r.kind() == "links"; },
                      "the page to take the link");
}

// Minimised from the keyboard, the window comes back on a later launch.
TEST_F(Display, AMinimisedWindowComesBackOnALaterLaunch) {
  require_wayland("keys typed through the compositor");
  h().launch();
  wait_for_size(1360, 880);
  wait_for_focus(true);
  h().wayland_keys({kControl, kLetterM});
  wait_for_focus(false);
  const std::string token = h().wayland_focus_holder();
  const RunResult launched = h().run_app({.env = {{"XDG_ACTIVATION_TOKEN", token}}});
  ASSERT_TRUE(launched.status.success()) << launched.err;
  const Json back = wait_for_focus(true);
  EXPECT_EQ(back["visibility"], "visible");
  EXPECT_EQ(back["innerWidth"], 1360);
}

TEST_F(Display, ClosingTheWindowFromTheKeyboardEndsWithStatusZero) {
  require_wayland("keys typed through the compositor");
  Process& app = h().launch();
  wait_for_focus(true);
  h().wayland_keys({kControl, kLetterW});
  const ExitStatus status = app.wait();
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << app.err();
}

}  // namespace
}  // namespace velmaris::e2e
