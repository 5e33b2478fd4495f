// A user action is used once: the engine's events of one view, in the order
// the engine reports them, and which navigations follow the action.
#include "shell/page_activity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmaris::shell {
namespace {

// One event as the backend sees it.
struct Event {
  enum Kind { Navigate, Started, Committed } kind;
  std::string uri;
  bool user_gesture = false;  // Navigate: what the engine says
  bool redirect = false;      // Navigate
  bool allowed = true;        // Navigate: what the policy answers
  bool expect_gesture = false;
  // Navigate: the top-level frame's address as the engine gives it then (it
  // moves to a redirect's target before it asks, for the top-level load's
  // own redirects only).
  std::string main_frame = "";
};

constexpr const char* kService = "https://app.velmaris.example/";
constexpr const char* kHop = "https://app.velmaris.example/__redirect?to=out";
constexpr const char* kStep = "https://app.velmaris.example/step";
constexpr const char* kOut = "https://example.org/out";
constexpr const char* kOther = "https://example.org/other";

struct Case {
  const char* name;
  std::vector<Event> events;
};

using E = Event;

const Case kCases[] = {
    {"AClickedLinkThatRedirectsOutLeavesOnce",
     {{E::Navigate, kHop, true, false, true, true, kService},
      {E::Started, kHop},
      {E::Navigate, kOut, false, true, false, true, kOut},  // handed off: the click is used
      {E::Navigate, kOut, false, true, false, false, kOut}}},
    {"AClickHandedOffAtOnceLeavesNothingForRedirects",
     {{E::Navigate, kOut, true, false, false, true, kService},
      {E::Started, kService},
      {E::Navigate, kService, false, true, false, false, kService}}},
    {"RedirectsOfOtherFramesDoNotInheritTheClick",
     {{E::Navigate, "https://app.velmaris.example/frame", false, false, true, false, kService},
      {E::Navigate, kHop, true, false, true, true, kService},
      {E::Started, kHop},
      // Frames' redirects to elsewhere while the clicked load runs.
      {E::Navigate, kOther, false, true, false, false, kHop},
      {E::Navigate, kOther, false, true, false, false, kHop},
      // The clicked load's own redirect still leaves.
      {E::Navigate, kOut, false, true, false, true, kOut}}},
    {"RedirectsWithinTheSiteKeepTheClickUntilOneLeaves",
     {{E::Navigate, kHop, true, false, true, true, kService},
      {E::Started, kHop},
      {E::Navigate, kStep, false, true, true, true, kStep},
      {E::Navigate, kOut, false, true, false, true, kOut},
      {E::Navigate, kOther, false, true, false, false, kOther}}},
    {"ALoadThatCommittedHasNoClickLeft",
     {{E::Navigate, kHop, true, false, true, true, kService},
      {E::Started, kHop},
      {E::Committed, kHop},
      {E::Navigate, kOut, false, true, false, false, kOut}}},
    {"ALoadStartedWithoutAClickHasNone",
     {{E::Navigate, kHop, false, false, true, false, kService},
      {E::Started, kHop},
      {E::Navigate, kOut, false, true, false, false, kOut}}},
    {"AClickIsTakenByOneLoadOnly",
     {{E::Navigate, kHop, true, false, true, true, kService},
      {E::Started, kHop},
      {E::Committed, kHop},
      {E::Started, kHop},  // a script's load
      {E::Navigate, kOut, false, true, false, false, kOut}}},
};

class UserAction : public ::testing::TestWithParam<Case> {};

TEST_P(UserAction, IsUsedOnceByTheLoadItStarted) {
  PageActivity activity;
  int i = 0;
  for (const Event& e : GetParam().events) {
    switch (e.kind) {
      case Event::Navigate: {
        const bool gesture = activity.gesture_for(e.uri, e.user_gesture, e.redirect, e.main_frame);
        EXPECT_EQ(gesture, e.expect_gesture) << "event " << i << " " << e.uri;
        activity.decided(e.uri, gesture, e.redirect, e.allowed);
        break;
      }
      case Event::Started:
        activity.main_load_started();
        break;
      case Event::Committed:
        activity.main_load_committed(e.uri);
        break;
    }
    ++i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, UserAction, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageActivity, DownloadsAreTheUsersWhenTheirLastNavigationWasAndDocumentsAreCounted) {
  PageActivity activity;
  EXPECT_EQ(activity.document_address(), "");
  const std::uint64_t first = activity.document();
  activity.main_load_started();
  activity.main_load_committed(kService);
  EXPECT_EQ(activity.document_address(), kService);
  EXPECT_NE(activity.document(), first);

  activity.decided("https://x.example/a.bin", true, false, true);
  activity.decided("https://x.example/b.bin", false, false, true);
  activity.decided("https://x.example/c.bin", true, false, true);
  activity.decided("https://x.example/c.bin", false, false, true);  // asked again by a script
  EXPECT_TRUE(activity.user_started("https://x.example/a.bin"));
  EXPECT_FALSE(activity.user_started("https://x.example/b.bin"));
  EXPECT_FALSE(activity.user_started("https://x.example/c.bin"));
  EXPECT_FALSE(activity.user_started("https://x.example/never.bin"));
  // Only the last few navigations are remembered.
  for (std::size_t i = 0; i < PageActivity::kRemembered; ++i)
    activity.decided("https://x.example/n" + std::to_string(i), false, false, true);
  EXPECT_FALSE(activity.user_started("https://x.example/a.bin"));

  const std::uint64_t second = activity.document();
  activity.main_load_committed("https://demo.firebaseapp.com/");
  EXPECT_NE(activity.document(), second);
  EXPECT_EQ(activity.document_address(), "https://demo.firebaseapp.com/");
}

}  // namespace
}  // namespace velmaris::shell
