// Deep links end to end: the desktop hands velmaris links to the app through
// our desktop entry (installed into the test's private data folder), at a cold
// start and to the running instance; the page takes them from the queue.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace velmaris::e2e {
namespace {

using Links = std::vector<std::string>;

// The desktop entry generated for this build: <build>/config/<identifier>.desktop,
// found from the app binary at <build>/src/app/velmaris.
fs::path desktop_entry() {
  const fs::path config =
      Harness::app_binary().parent_path().parent_path().parent_path() / "config";
  for (const auto& entry : fs::directory_iterator(config)) {
    if (entry.path().extension() == ".desktop") return entry.path();
  }
  throw HarnessError("no desktop entry in " + config.string());
}

class DeepLinks : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Our entry in the private data folder, and the MIME cache that GIO
    // needs to find the scheme's handler.
    const fs::path apps = h().xdg_data_home() / "applications";
    fs::create_directories(apps);
    fs::copy_file(desktop_entry(), apps / desktop_entry().filename(),
                  fs::copy_options::overwrite_existing);
    const RunResult cache = h().run({"update-desktop-database", apps.string()});
    ASSERT_TRUE(cache.status.success()) << cache.err;
    h().serve_root("deeplink/queue.html");
  }

  // The environment in which the desktop finds the program of the entry.
  LaunchOptions desktop() const {
    const char* path = std::getenv("PATH");
    return LaunchOptions{.env = {{"PATH", Harness::app_binary().parent_path().string() + ":" +
                                              (path ? path : "/usr/bin:/bin")}}};
  }

  // A later launch as the desktop starts it for a batch of links.
  void hand_over(const Links& links) {
    LaunchOptions options;
    options.args = {"--open-url"};
    options.args.insert(options.args.end(), links.begin(), links.end());
    const RunResult later = h().run_app(options);
    EXPECT_TRUE(later.status.success()) << later.status.describe() << "\n" << later.err;
  }

  // Every link the page took so far, in the order of its take calls.
  Links taken() const {
    std::vector<std::pair<int, Links>> takes;
    for (const auto& r : h_const().reports()) {
      if (r.kind() == "take")
        takes.emplace_back(r.body["seq"].get<int>(), r.body["links"].get<Links>());
    }
    std::sort(takes.begin(), takes.end());
    Links all;
    for (auto& [seq, links] : takes) all.insert(all.end(), links.begin(), links.end());
    return all;
  }
  std::size_t count(std::string_view kind) const {
    const auto reports = h_const().reports();
    return static_cast<std::size_t>(std::count_if(
        reports.begin(), reports.end(), [&](const Report& r) { return r.kind() == kind; }));
  }
  // Sends one more batch and waits until the page has taken it: everything
  // sent before has been handled by then.
  void settle(const std::string& sentinel) {
    hand_over({sentinel});
    wait_until(
        [&] {
          const Links all = taken();
          return std::find(all.begin(), all.end(), sentinel) != all.end();
        },
        "the page to take " + sentinel);
  }
  void start_and_wait_ready() {
    h().launch();
    h().wait_for_report("ready");
  }
  // Mapped windows named Velmaris (GTK also keeps an unmapped helper window
  // of that name).
  std::size_t mapped_windows() {
    const auto windows = h().windows_named("Velmaris");
    return static_cast<std::size_t>(
        std::count_if(windows.begin(), windows.end(), [&](WindowId w) { return h().viewable(w); }));
  }
  const Harness& h_const() const { return const_cast<DeepLinks*>(this)->h(); }
};

TEST_F(DeepLinks, ColdStartThroughTheDesktopQueuesTheLinkForTheFirstTake) {
  const RunResult opened = h().run({"gio", "open", "velmaris://cold/start?x=1"}, desktop());
  ASSERT_TRUE(opened.status.success()) << opened.err;
  const Report load = h().wait_for_report(
      [](const Report& r) { return r.kind() == "take" && r.body["reason"] == "load"; },
      "the first take");
  EXPECT_EQ(load.body["links"], Json(Links{"velmaris://cold/start?x=1"}));
  h().wait_for_report("ready");
  EXPECT_EQ(count("event"), 0u) << "no page existed when the link arrived";
  // The app started by the desktop is the one window; close it to end it.
  const WindowId window = h().wait_for_window();
  h().close_window(window);
}

TEST_F(DeepLinks, WarmBatchThroughTheDesktopKeepsOnlyVelmarisLinksInOrder) {
  start_and_wait_ready();
  // One desktop request with three links starts one later launch (%U).
  const RunResult launched =
      h().run({"gio", "launch",
               (h().xdg_data_home() / "applications" / desktop_entry().filename()).string(),
               "velmaris://a/1", "https://example.org/b", "velmaris://c/3"},
              desktop());
  ASSERT_TRUE(launched.status.success()) << launched.err;
  wait_until([&] { return taken().size() >= 2; }, "the page to take the batch");
  settle("velmaris://sentinel");
  EXPECT_EQ(taken(), (Links{"velmaris://a/1", "velmaris://c/3", "velmaris://sentinel"}));
  EXPECT_EQ(count("event"), 2u) << "one event per batch";
  EXPECT_EQ(mapped_windows(), 1u);
  // Pages that subscribed to the facility's own event saw each batch whole.
  const auto announced = h().wait_for_report(
      [](const Report& r) { return r.kind() == "new-url" && r.body["links"].size() == 3; },
      "new-url batch");
  EXPECT_EQ(announced.body["links"],
            Json(Links{"velmaris://a/1", "https://example.org/b", "velmaris://c/3"}));
}

TEST_F(DeepLinks, LaterLaunchExitsZeroAndTheQueueKeepsDuplicatesAndLowerCasesTheScheme) {
  start_and_wait_ready();
  hand_over({"velmaris://same", "velmaris://same"});
  hand_over({"velmaris://again"});
  hand_over({"velmaris://again"});
  hand_over({"VELMARIS://Upper/Case"});
  settle("velmaris://sentinel");
  EXPECT_EQ(taken(), (Links{"velmaris://same", "velmaris://same", "velmaris://again",
                            "velmaris://again", "velmaris://Upper/Case", "velmaris://sentinel"}));
  EXPECT_EQ(count("event"), 5u);
  EXPECT_EQ(mapped_windows(), 1u);
}

TEST_F(DeepLinks, BatchWithoutVelmarisLinksChangesNothing) {
  start_and_wait_ready();
  hand_over({"https://example.org/", "mailto:someone@example.org", "file:///etc/hosts"});
  settle("velmaris://sentinel");
  EXPECT_EQ(taken(), Links{"velmaris://sentinel"});
  EXPECT_EQ(count("event"), 1u);
}

TEST_F(DeepLinks, BatchWithATextThatIsNotAUrlIsDroppedWhole) {
  start_and_wait_ready();
  hand_over({"velmaris://kept-if-whole", "http://exa mple.org/"});
  settle("velmaris://sentinel");
  EXPECT_EQ(taken(), Links{"velmaris://sentinel"});
  EXPECT_EQ(count("event"), 1u);
}

// A link longer than the queue takes (64 KiB) is dropped as it arrives; the
// other links of its batch are queued, and a batch of nothing else changes
// nothing. The facility's own event to the page carries it neither.
TEST_F(DeepLinks, ALinkOverTheLimitIsDroppedAndTheOthersArrive) {
  start_and_wait_ready();
  const std::string huge = "velmaris://big/" + std::string(70 * 1024, 'x');
  hand_over({"velmaris://before", huge, "velmaris://after"});
  hand_over({huge});
  settle("velmaris://sentinel");
  EXPECT_EQ(taken(), (Links{"velmaris://before", "velmaris://after", "velmaris://sentinel"}));
  EXPECT_EQ(count("event"), 2u);

  wait_until([&] { return count("new-url") >= 2; }, "the facility's events for two batches");
  std::vector<Links> announced;
  for (const auto& r : h().reports())
    if (r.kind() == "new-url") announced.push_back(r.body["links"].get<Links>());
  std::sort(announced.begin(), announced.end());
  EXPECT_EQ(announced, (std::vector<Links>{{"velmaris://before", "velmaris://after"},
                                           {"velmaris://sentinel"}}));
}

}  // namespace
}  // namespace velmaris::e2e
