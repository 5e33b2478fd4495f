// Link intake on a real shell runtime with the real deep-link facility; the
// window backend records what the intake asks of the window.
#include "app/intake.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/pending_links.h"
#include "child.h"
#include "shell/context.h"
#include "shell/facilities/deep_link.h"
#include "shell/facilities/single_instance.h"
#include "shell/runtime.h"
#include "shell/window.h"
#include "test_backend.h"

namespace velmaris::app {
namespace {

using shell::Json;
using testing::RecordingBackend;
using testing::RecordingWindow;

const std::vector<std::string> kFocus = {"unminimize", "show", "set_focus"};

class Intake : public ::testing::Test {
 protected:
  void SetUp() override {
    auto builder = shell::Builder::create();
    ASSERT_TRUE(builder) << builder.error();
    builder->plugin(shell::make_deep_link()).manage<PendingLinks>();
    app_ = builder->handle();
    auto backend = std::make_unique<RecordingBackend>(*app_);
    backend_ = backend.get();
    app_->runtime().set_backend(std::move(backend));
    app_->runtime().set_emit_hook(
        [this](std::string_view event, const Json& payload) -> Result<void> {
          events_.emplace_back(std::string(event), payload);
          if (emit_fails_) return make_error("no page listens");
          return {};
        });
    shell::BuildContext context;
    context.identifier = "app.velmaris.desktop.test";
    context.plugins.emplace("deep-link",
                            Json{{"desktop", {{"schemes", Json::array({"velmaris"})}}}});
    auto app = std::move(*builder).build_headless(std::move(context));
    ASSERT_TRUE(app) << app.error();
    testing::keep_until_exit(std::move(*app));
  }

  RecordingWindow& open_main_window() {
    auto origin = url::Url::parse("https://app.velmaris.example/");
    auto built = shell::WindowBuilder(*app_, "main", *origin).build();
    EXPECT_TRUE(built) << built.error();
    return *backend_->windows.back();
  }

  // A later launch with links, as the running instance takes it from the
  // single-instance facility.
  void later_launch(std::vector<std::string> links) {
    std::vector<std::string> args{"velmaris", "--open-url"};
    args.insert(args.end(), links.begin(), links.end());
    shell::take_later_launch(*app_, on_second_launch, {std::move(args), "/"});
  }

  // The events the intake sent (the facility's own "deep-link://new-url"
  // announcements are left out).
  std::vector<std::pair<std::string, Json>> intake_events() const {
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& e : events_) {
      if (e.first != "deep-link://new-url") out.push_back(e);
    }
    return out;
  }

  PendingLinks& links() { return app_->state<PendingLinks>(); }

  std::optional<shell::AppHandle> app_;
  RecordingBackend* backend_ = nullptr;
  std::vector<std::pair<std::string, Json>> events_;
  bool emit_fails_ = false;
};

const std::vector<std::pair<std::string, Json>> kOneDeepLinkEvent = {{"deep-link", nullptr}};

TEST_F(Intake, NoLaunchLinksNothingHappens) {
  RecordingWindow& window = open_main_window();
  start_link_intake(*app_);
  EXPECT_TRUE(links().take_all().empty());
  EXPECT_TRUE(window.calls.empty());
  EXPECT_TRUE(events_.empty());
}

// The links this process was started with (after the desktop entry's link
// option) are queued when intake starts, before any window exists. The test
// runs itself again with such arguments and checks inside that run.
TEST_F(Intake, LaunchLinksAreQueuedBeforeTheWindowExists) {
  constexpr const char* kChildMark = "VELMARIS_APP_TEST_LAUNCH_LINKS";
  if (std::getenv(kChildMark) == nullptr) {
    const auto out = testing::run_child(
        {"/proc/self/exe", "--gtest_filter=Intake.LaunchLinksAreQueuedBeforeTheWindowExists",
         "--open-url", "velmaris://a/1", "https://b.example/", "VELMARIS://C"},
        {{kChildMark, "1"}});
    EXPECT_TRUE(out.started);
    EXPECT_EQ(out.status, 0) << out.err;
    return;
  }
  start_link_intake(*app_);
  EXPECT_TRUE(backend_->windows.empty());
  EXPECT_EQ(intake_events(), kOneDeepLinkEvent);
  RecordingWindow& window = open_main_window();
  EXPECT_EQ(links().take_all(), (std::vector<std::string>{"velmaris://a/1", "velmaris://C"}));
  EXPECT_TRUE(window.calls.empty());
  EXPECT_TRUE(links().take_all().empty());
}

TEST_F(Intake, KeepsOnlyVelmarisLinksInOrderAndSignalsOnce) {
  RecordingWindow& window = open_main_window();
  start_link_intake(*app_);
  later_launch({"velmaris://a/1", "https://b.example/", "velmaris://c?x=1#f"});
  EXPECT_EQ(links().take_all(), (std::vector<std::string>{"velmaris://a/1", "velmaris://c?x=1#f"}));
  EXPECT_EQ(window.calls, kFocus);
  EXPECT_EQ(intake_events(), kOneDeepLinkEvent);
}

// A link over the queue's limit is dropped at intake and the others of its
// batch arrive; a batch left with nothing changes nothing.
TEST_F(Intake, DropsLinksOverTheLimit) {
  RecordingWindow& window = open_main_window();
  start_link_intake(*app_);
  const std::string huge = "velmaris://x/" + std::string(PendingLinks::kMaxLinkBytes, 'a');
  later_launch({huge});
  EXPECT_TRUE(window.calls.empty());
  EXPECT_TRUE(intake_events().empty());
  later_launch({"velmaris://a", huge, "velmaris://b"});
  EXPECT_EQ(links().take_all(), (std::vector<std::string>{"velmaris://a", "velmaris://b"}));
  EXPECT_EQ(window.calls, kFocus);
  EXPECT_EQ(intake_events(), kOneDeepLinkEvent);
}

TEST_F(Intake, ABatchWithoutVelmarisLinksChangesNothing) {
  RecordingWindow& window = open_main_window();
  start_link_intake(*app_);
  later_launch({"https://b.example/", "mailto:a@b.example", "file:///tmp/x"});
  EXPECT_TRUE(links().take_all().empty());
  EXPECT_TRUE(window.calls.empty());
  EXPECT_TRUE(intake_events().empty());
}

TEST_F(Intake, DuplicatesAreKeptOneEventPerBatch) {
  RecordingWindow& window = open_main_window();
  start_link_intake(*app_);
  later_launch({"velmaris://same", "velmaris://same"});
  later_launch({"velmaris://same"});
  EXPECT_EQ(links().take_all(),
            (std::vector<std::string>{"velmaris://same", "velmaris://same", "velmaris://same"}));
  EXPECT_EQ(window.calls.size(), 2 * kFocus.size());
  EXPECT_EQ(intake_events().size(), 2u);
  EXPECT_TRUE(links().take_all().empty());
}

TEST_F(Intake, SchemeInCapitalsIsStoredInLowerCase) {
  open_main_window();
  start_link_intake(*app_);
  later_launch({"VELMARIS://Open/Item"});
  EXPECT_EQ(links().take_all(), std::vector<std::string>{"velmaris://Open/Item"});
}

TEST_F(Intake, WithoutAWindowLinksAreQueuedAndTheEventIsSent) {
  start_link_intake(*app_);
  later_launch({"velmaris://early"});
  EXPECT_EQ(links().take_all(), std::vector<std::string>{"velmaris://early"});
  EXPECT_EQ(intake_events(), kOneDeepLinkEvent);
}

TEST_F(Intake, AClosedWindowIsNotTouched) {
  RecordingWindow& window = open_main_window();
  ASSERT_TRUE(app_->get_window("main")->close());
  start_link_intake(*app_);
  later_launch({"velmaris://late"});
  EXPECT_EQ(window.calls, std::vector<std::string>{"close"});
  EXPECT_EQ(links().take_all(), std::vector<std::string>{"velmaris://late"});
  EXPECT_EQ(intake_events(), kOneDeepLinkEvent);
}

TEST_F(Intake, FailuresToFocusOrSignalAreIgnored) {
  RecordingWindow& window = open_main_window();
  window.fail = true;
  emit_fails_ = true;
  start_link_intake(*app_);
  later_launch({"velmaris://x"});
  later_launch({"velmaris://y"});
  EXPECT_EQ(window.calls.size(), 2 * kFocus.size());  // every step tried, each time
  EXPECT_EQ(links().take_all(), (std::vector<std::string>{"velmaris://x", "velmaris://y"}));
}

TEST_F(Intake, OnlyTheMainWindowComesForward) {
  auto origin = url::Url::parse("https://app.velmaris.example/");
  ASSERT_TRUE(shell::WindowBuilder(*app_, "other", *origin).build());
  RecordingWindow& other = *backend_->windows.back();
  focus_main_window(*app_);
  EXPECT_TRUE(other.calls.empty());
  RecordingWindow& main = open_main_window();
  focus_main_window(*app_);
  EXPECT_EQ(main.calls, kFocus);
  EXPECT_TRUE(other.calls.empty());
}

TEST_F(Intake, LaterLaunchBringsTheWindowForwardAndQueuesNothing) {
  RecordingWindow& window = open_main_window();
  start_link_intake(*app_);
  links().push({"velmaris://waiting"});
  on_second_launch(*app_, {"velmaris", "velmaris://looks-like-a-link"}, "/home", "token-1");
  on_second_launch(*app_, {"velmaris"}, "/", "");
  EXPECT_EQ(window.calls.size(), 2 * kFocus.size());
  EXPECT_EQ(window.focus_tokens, (std::vector<std::string>{"token-1", ""}));
  EXPECT_EQ(links().take_all(), std::vector<std::string>{"velmaris://waiting"});
  EXPECT_TRUE(events_.empty());
}

// Later launches as the running instance takes them from the single-instance
// facility: one with links travels the deep-link channel alone (one
// bring-forward, one event per batch); a plain one only brings the window
// forward; one whose links are all of other schemes changes nothing. Each
// launch's activation token goes to the bring-forward for that launch and
// to no other.
TEST_F(Intake, ALaterLaunchTravelsOneChannelWithItsToken) {
  using shell::LaterLaunch;
  RecordingWindow& window = open_main_window();
  start_link_intake(*app_);
  shell::take_later_launch(
      *app_, on_second_launch,
      LaterLaunch{{"velmaris", "--open-url", "velmaris://a", "https://b.example/"}, "/", "linked"});
  EXPECT_EQ(window.calls, kFocus);
  EXPECT_EQ(window.focus_tokens, std::vector<std::string>{"linked"});
  EXPECT_EQ(intake_events(), kOneDeepLinkEvent);
  EXPECT_EQ(links().take_all(), std::vector<std::string>{"velmaris://a"});

  window.calls.clear();
  window.focus_tokens.clear();
  events_.clear();
  shell::take_later_launch(*app_, on_second_launch,
                           LaterLaunch{{"velmaris", "velmaris://looks-like-a-link"}, "/", "plain"});
  EXPECT_EQ(window.calls, kFocus);
  EXPECT_EQ(window.focus_tokens, std::vector<std::string>{"plain"});
  EXPECT_TRUE(events_.empty());

  // A launch that brings nothing forward spends its token on nothing: the
  // next bring-forward has only its own.
  window.calls.clear();
  window.focus_tokens.clear();
  shell::take_later_launch(
      *app_, on_second_launch,
      LaterLaunch{{"velmaris", "--open-url", "https://b.example/"}, "/", "unspent"});
  EXPECT_TRUE(window.calls.empty());
  EXPECT_TRUE(intake_events().empty());
  EXPECT_TRUE(links().take_all().empty());
  shell::take_later_launch(*app_, on_second_launch, LaterLaunch{{"velmaris"}, "/"});
  EXPECT_EQ(window.focus_tokens, std::vector<std::string>{""});
}

TEST(IntakeFilter, KeepsTheVelmarisSchemeExactly) {
  std::vector<url::Url> batch;
  for (const char* text : {"velmaris://a", "velmaris:b", "https://x.example/", "velmarisx://c",
                           "x-velmaris://d", "Velmaris://E/F", "velmaris://a"}) {
    auto url = url::Url::parse(text);
    ASSERT_TRUE(url) << text;
    batch.push_back(std::move(url).value());
  }
  EXPECT_EQ(velmaris_links(batch), (std::vector<std::string>{"velmaris://a", "velmaris:b",
                                                             "velmaris://E/F", "velmaris://a"}));
  EXPECT_TRUE(velmaris_links({}).empty());
}

}  // namespace
}  // namespace velmaris::app
