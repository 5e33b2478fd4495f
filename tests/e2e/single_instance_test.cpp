// One instance: later launches hand over and end with status 0, the running
// window comes forward, and the arguments of a plain launch are never links.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace velmaris::e2e {
namespace {

using Links = std::vector<std::string>;

class SingleInstance : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    h().serve_root("deeplink/queue.html");
  }
  bool has_state(WindowId window, const std::string& state) {
    const auto states = h().net_wm_state(window);
    return std::find(states.begin(), states.end(), state) != states.end();
  }
  std::size_t mapped_windows() {
    const auto windows = h().windows_named("Velmaris");
    return static_cast<std::size_t>(
        std::count_if(windows.begin(), windows.end(), [&](WindowId w) { return h().viewable(w); }));
  }
  Links taken() {
    std::vector<std::pair<int, Links>> takes;
    for (const auto& r : h().reports()) {
      if (r.kind() == "take")
        takes.emplace_back(r.body["seq"].get<int>(), r.body["links"].get<Links>());
    }
    std::sort(takes.begin(), takes.end());
    Links all;
    for (auto& [seq, links] : takes) all.insert(all.end(), links.begin(), links.end());
    return all;
  }
  std::size_t events() {
    const auto reports = h().reports();
    return static_cast<std::size_t>(std::count_if(
        reports.begin(), reports.end(), [](const Report& r) { return r.kind() == "event"; }));
  }
};

TEST_F(SingleInstance, PlainLaterLaunchBringsTheMinimisedWindowBackAndQueuesNothing) {
  h().start_window_manager();
  h().launch();
  const WindowId window = h().wait_for_window();
  h().wait_for_report("ready");

  h().minimize(window);
  wait_until([&] { return has_state(window, "_NET_WM_STATE_HIDDEN"); },
             "the window to be minimised");
  // Something else has the focus meanwhile (the window manager says so
  // shortly after it has hidden the window).
  wait_until([&] { return h().active_window() != std::optional<WindowId>(window); },
             "another window to have the focus");

  // Arguments that look like links are ordinary arguments of a plain launch.
  const RunResult second =
      h().run_app({.args = {"velmaris://looks/like/a/link", "https://example.org/"}});
  EXPECT_TRUE(second.status.success()) << second.status.describe() << "\n" << second.err;
  wait_until([&] { return !has_state(window, "_NET_WM_STATE_HIDDEN") && h().viewable(window); },
             "the window to be restored");
  wait_until([&] { return h().active_window() == std::optional<WindowId>(window); },
             "the window to be active");
  EXPECT_EQ(mapped_windows(), 1u);

  // The queue did not change and no event was sent: a batch sent afterwards
  // is all the page ever takes, with its one event.
  const RunResult link = h().run_app({.args = {"--open-url", "velmaris://sentinel"}});
  EXPECT_TRUE(link.status.success()) << link.err;
  wait_until([&] { return !taken().empty(); }, "the page to take the sentinel link");
  EXPECT_EQ(taken(), Links{"velmaris://sentinel"});
  EXPECT_EQ(events(), 1u);
  EXPECT_TRUE(h().app().running());
}

TEST_F(SingleInstance, TenSimultaneousLaunchesMakeOneWindowAndTheOthersExitZero) {
  std::vector<Process*> launches;
  for (int i = 0; i < 10; ++i) launches.push_back(&h().launch());
  // Any of them may become the primary, so wait on the page, not on a launch.
  wait_until([&] { return mapped_windows() == 1; }, "one window");
  wait_until(
      [&] {
        const auto reports = h().reports();
        return std::any_of(reports.begin(), reports.end(),
                           [](const Report& r) { return r.kind() == "ready"; });
      },
      "the page to load");
  // All but one end on their own after handing over.
  wait_until(
      [&] {
        return std::count_if(launches.begin(), launches.end(),
                             [](Process* p) { return p->running(); }) == 1;
      },
      "the later launches to end");
  int running = 0;
  for (Process* p : launches) {
    if (p->running()) {
      ++running;
      continue;
    }
    const auto status = p->status();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success()) << p->name() << ": " << status->describe() << "\n" << p->err();
  }
  EXPECT_EQ(running, 1);
  EXPECT_EQ(mapped_windows(), 1u);
}

TEST_F(SingleInstance, ACrashedInstanceDoesNotBlockTheNextLaunch) {
  Process& first = h().launch();
  h().wait_for_window();
  h().wait_for_report("ready");
  kill(first.pid(), SIGKILL);
  first.wait();
  wait_until([&] { return mapped_windows() == 0; }, "the killed window to disappear");

  h().launch();
  wait_until([&] { return mapped_windows() == 1; }, "a new window");
  EXPECT_GE(h().reports().size(), 2u);
}

TEST_F(SingleInstance, ALaterLaunchEndsWithoutLoadingTheToolkit) {
  h().launch();
  h().wait_for_window();
  h().wait_for_report("ready");
  // The dynamic loader lists every library it loads on standard error.
  const RunResult later =
      h().run_app({.args = {"--open-url", "velmaris://x"}, .env = {{"LD_DEBUG", "libs"}}});
  ASSERT_TRUE(later.status.success()) << later.status.describe();
  ASSERT_NE(later.err.find("calling init"), std::string::npos) << "no loader trace:\n" << later.err;
  for (const char* library : {"libgtk-4", "libwebkitgtk", "libvelmaris-gtk"}) {
    EXPECT_EQ(later.err.find(library), std::string::npos) << library << " was loaded";
  }
}

TEST_F(SingleInstance, WithoutASessionBusTheAppStartsAndALaterLaunchEndsZero) {
  const LaunchOptions no_bus{
      .env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (h().work() / "no-bus").string()}}};
  Process& first = h().launch(no_bus);
  h().wait_for_window();
  h().wait_for_report("ready");
  // A lock file held by the first instance keeps the launch unique; the
  // launch hands itself over through the instance's own channel and ends.
  const RunResult second = h().run_app(no_bus);
  EXPECT_TRUE(second.status.success()) << second.status.describe() << "\n" << second.err;
  EXPECT_EQ(mapped_windows(), 1u);
  EXPECT_TRUE(first.running());
}

// Without a session bus links still reach the running window: each later
// launch hands its links over through the instance's own channel, in
// order, and ends with status 0 only once they were taken over.
TEST_F(SingleInstance, WithoutASessionBusALaterLaunchsLinksReachThePageInOrder) {
  const auto no_bus = [&](std::vector<std::string> args) {
    return LaunchOptions{
        .args = std::move(args),
        .env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (h().work() / "no-bus").string()}}};
  };
  Process& first = h().launch(no_bus({}));
  h().wait_for_window();
  h().wait_for_report("ready");
  const Links sent{"velmaris://first/1", "velmaris://second/2", "velmaris://second/3"};
  const RunResult one = h().run_app(no_bus({"--open-url", sent[0]}));
  EXPECT_TRUE(one.status.success()) << one.status.describe() << "\n" << one.err;
  const RunResult two = h().run_app(no_bus({"--open-url", sent[1], sent[2]}));
  EXPECT_TRUE(two.status.success()) << two.status.describe() << "\n" << two.err;
  wait_until([&] { return taken().size() >= sent.size(); }, "the page to take the links");
  EXPECT_EQ(taken(), sent);

  // With the channel gone nothing can carry a link: the launch says so and
  // fails instead of reporting success.
  fs::remove(h().runtime_dir() / "app.velmaris.desktop" / "hand-off");
  const RunResult lost = h().run_app(no_bus({"--open-url", "velmaris://lost"}));
  EXPECT_FALSE(lost.status.success()) << lost.status.describe();
  EXPECT_NE(lost.err.find("this launch cannot be handed to it"), std::string::npos) << lost.err;
  EXPECT_TRUE(first.running());
  EXPECT_EQ(taken(), sent);
  EXPECT_EQ(mapped_windows(), 1u);
}

}  // namespace
}  // namespace velmaris::e2e
