// The app on each display server: a clean start, the compositor's socket
// however WAYLAND_DISPLAY names it, the window's size and states (and the
// size and maximisation it remembers for the next launch), and a later
// launch that brings the window forward with its launcher's activation
// token where the compositor prevents focus stealing.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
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
  // The page's reports of its size and focus since the latest launch that
  // new_launch() announced, oldest first.
  std::vector<Json> states() {
    std::vector<Json> out;
    const std::vector<Report> reports = h().reports();
    for (std::size_t i = since_; i < reports.size(); ++i)
      if (reports[i].kind() == "state") out.push_back(reports[i].body);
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
    auto matched = [&] {
      seen = latest();
      return !seen.is_null() && match(seen);
    };
    if (relaunched_ == nullptr) {
      h().wait_for_report([&](const Report&) { return matched(); }, what);
      return seen;
    }
    // The harness's own waits watch the first launch, which has ended.
    wait_until(
        [&] {
          if (matched()) return true;
          if (!relaunched_->running()) throw HarnessError("the app ended:\n" + relaunched_->err());
          return false;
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
  // Starts the app again once the previous launch has ended; states()
  // then sees only the new page.
  Process& relaunch() {
    since_ = h().reports().size();
    relaunched_ = &h().launch();
    return *relaunched_;
  }
  // The page's size as it first loaded.
  std::pair<int, int> size_at_load() {
    wait_for_state([](const Json&) { return true; }, "the page to report its first state");
    const Json first = states().front();
    return {first["innerWidth"].get<int>(), first["innerHeight"].get<int>()};
  }
  // Closes the window as its user would and waits for the process to end.
  void close_as_user(Process& app) {
    if (on_wayland()) {
      wait_for_focus(true);
      h().wayland_keys({kControl, kLetterW});
    } else {
      h().close_window(h().wait_for_window());
    }
    const ExitStatus status = app.wait();
    ASSERT_TRUE(status.success()) << status.describe() << "\n" << app.err();
  }
  fs::path state_file() {
    return h().xdg_state_home() / "app.velmaris.desktop" / "window-main.ini";
  }

 private:
  std::size_t since_ = 0;
  Process* relaunched_ = nullptr;  // the latest launch after the first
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

// ---- The window remembers its size ----

// Resized, closed (or quit) and started again: the window opens at the size
// it was left at, centred as on the first launch (X11 only: nothing outside
// a Wayland compositor can resize its windows).
TEST_F(Display, AResizedWindowOpensAtThatSizeNextTime) {
  require_x11("resizing the window from outside");
  h().start_window_manager();
  struct Way {
    const char* name;
    int width, height;
    std::function<void(WindowId)> end;
  };
  const std::vector<Way> ways{
      {"closed", 1100, 720, [&](WindowId window) { h().close_window(window); }},
      {"quit", 1000, 700, [&](WindowId window) { h().key("ctrl+q", window); }},
  };
  Process* app = &h().launch();
  wait_for_size(1360, 880);
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const WindowId window = h().wait_for_window();
    const Geometry g = h().geometry(window);
    const Json now = latest();
    h().request_size(window, way.width + g.width - now["innerWidth"].get<int>(),
                     way.height + g.height - now["innerHeight"].get<int>());
    wait_for_size(way.width, way.height);
    way.end(window);
    const ExitStatus status = app->wait();
    ASSERT_TRUE(status.success()) << status.describe() << "\n" << app->err();

    app = &relaunch();
    EXPECT_EQ(size_at_load(), std::make_pair(way.width, way.height));
    const Geometry again = h().geometry(h().wait_for_window());
    const Geometry screen = h().screen();
    EXPECT_NEAR(again.x + again.width / 2, screen.width / 2, 1);
    EXPECT_NEAR(again.y + again.height / 2, screen.height / 2, 1);
  }
}

// Maximised, closed and started again: the window opens maximised, and
// unmaximised it gets back the size it had before. Full screen is never
// restored: a window closed full screen opens at its size.
TEST_F(Display, AMaximisedWindowOpensMaximisedNextTimeAndFullScreenDoesNot) {
  if (!on_wayland()) h().start_window_manager();  // maximisation is the window manager's
  Process& first = h().launch();
  wait_for_size(1360, 880);
  ASSERT_TRUE(h().run_app({.args = {"--open-url", "velmaris://toggle-maximise"}}).status.success());
  const Json maximised = wait_for_state(
      [](const Json& s) { return s["innerWidth"].get<int>() > 1360; }, "a maximised page");
  const auto full =
      std::make_pair(maximised["innerWidth"].get<int>(), maximised["innerHeight"].get<int>());
  close_as_user(first);

  Process& second = relaunch();
  EXPECT_EQ(size_at_load(), full);
  if (!on_wayland()) {
    const auto state = h().net_wm_state(h().wait_for_window());
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_HORZ"), state.end());
  }
  ASSERT_TRUE(h().run_app({.args = {"--open-url", "velmaris://toggle-maximise"}}).status.success());
  wait_for_size(1360, 880);

  // Full screen at close.
  wait_for_focus(true);
  if (on_wayland()) {
    h().wayland_keys({kF11});
  } else {
    h().key("F11", h().wait_for_window());
  }
  wait_for_state([](const Json& s) { return s["innerWidth"].get<int>() > 1360; },
                 "a full-screen page");
  close_as_user(second);

  relaunch();
  EXPECT_EQ(size_at_load(), std::make_pair(1360, 880));
}

// Whatever sits where the state is kept, the window opens: at the first
// launch's size when the file holds no usable state, at the size of the
// minimum or of the screen when the stored one lies beyond them.
TEST_F(Display, StoredSizeIsCheckedBeforeTheWindowOpens) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::function<bool(int, int)> expected;
  };
  auto text = [](std::string content) {
    return [content](const fs::path& file) { std::ofstream(file) << content; };
  };
  auto exactly = [](int w, int h) { return [w, h](int x, int y) { return x == w && y == h; }; };
  const std::vector<Case> cases{
      {"damaged", text("[Window]\nwidth=1100\nhei"), exactly(1360, 880)},
      {"negative", text("[Window]\nwidth=-1100\nheight=720\nmaximized=false\n"),
       exactly(1360, 880)},
      {"a named pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       exactly(1360, 880)},
      {"too small", text("[Window]\nwidth=300\nheight=200\nmaximized=false\n"), exactly(960, 640)},
      // Fitted to the 1920 x 1080 screen of both lanes, less the window's frame.
      {"too large", text("[Window]\nwidth=5000\nheight=4000\nmaximized=false\n"),
       [](int w, int h) { return w > 1800 && w <= 1920 && h > 960 && h <= 1080; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state_file());
    fs::create_directories(state_file().parent_path());
    c.make(state_file());
    Process& app = relaunch();
    const auto [width, height] = size_at_load();
    EXPECT_TRUE(c.expected(width, height)) << width << " x " << height;
    app.terminate();
  }
}

}  // namespace
}  // namespace velmaris::e2e
