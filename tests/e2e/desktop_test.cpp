// What a desktop user expects of the app's window: the context menu offers
// only what works, the zoom keys and Ctrl+scroll with the level kept across
// launches, the keyboard-shortcuts window, the light or dark preference
// followed live (behind the page too), notifications on the desktop's notification service, and
// the permission table (stand-ins for the notification service and the
// settings portal on the test's private bus).
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accessibility.h"
#include "harness.h"

namespace velmaris::e2e {
namespace {

using ::testing::Contains;
using ::testing::Not;

class Desktop : public AppTest {
 protected:
  WindowId start(std::string_view page, const LaunchOptions& options = {}) {
    h().start_window_manager();
    h().serve_root(page);
    h().launch(options);
    const WindowId window = h().wait_for_window("Velmaris");
    return window;
  }
  std::size_t mark() { return h().reports().size(); }
  Report wait_after(std::size_t since, const std::function<bool(const Report&)>& match,
                    const std::string& what) {
    std::optional<Report> found;
    wait_until(
        [&] {
          for (Process* p : {&h().app()}) {
            if (!p->running()) throw HarnessError("the app ended:\n" + p->err());
          }
          const std::vector<Report> all = h().reports();
          for (std::size_t i = since; i < all.size() && !found; ++i) {
            if (match(all[i])) found = all[i];
          }
          return found.has_value();
        },
        what);
    return *found;
  }
  Report wait_kind(std::size_t since, const std::string& kind) {
    return wait_after(
        since, [&](const Report& r) { return r.kind() == kind; }, "report " + kind);
  }
  // The answer the partner's page got for `what` ("notifications",
  // "location") when it is the window's page, not a frame.
  Report wait_partner(std::size_t since, const std::string& what) {
    return wait_after(
        since,
        [&](const Report& r) { return r.kind() == "partner-" + what && r.body["framed"] == false; },
        "the partner's " + what + " answer");
  }
  void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = h().run(argv);
    ASSERT_TRUE(r.status.success()) << r.err;
  }
  // Starts a stand-in desktop service and waits until it owns its name.
  void start_stand_in(std::vector<std::string> argv, const fs::path& ready) {
    h().spawn(argv);
    wait_until([&] { return fs::exists(ready); }, "the stand-in " + argv[0]);
  }
  // Names of the nodes with `role` in the window named `title`, once `done`
  // holds for them.
  std::vector<std::string> wait_for_names(
      const std::string& title, const std::string& role,
      const std::function<bool(const std::vector<std::string>&)>& done, const std::string& what) {
    AccessibilityTree tree(h());
    std::vector<std::string> names;
    wait_until(
        [&] {
          names.clear();
          const auto window = tree.window(title);
          if (!window) return false;
          std::vector<std::string> found;
          collect(*window, {role}, found);
          for (const std::string& f : found) names.push_back(f.substr(role.size() + 2));
          return done(names);
        },
        what);
    return names;
  }
};

// ---- Context menu ----

TEST_F(Desktop, LinkContextMenuOffersNoNewWindowItem) {
  const std::size_t loaded = mark();
  const WindowId window = start("desktop/context.html");
  const Report ready = wait_kind(loaded, "ready");
  const auto frame = h().frame_extents(window);
  xdotool({"mousemove", "--window", std::to_string(window),
           std::to_string(frame[0] + ready.body["x"].get<int>()),
           std::to_string(frame[2] + ready.body["y"].get<int>())});
  xdotool({"click", "3"});
  const std::vector<std::string> items = wait_for_names(
      "Velmaris", "menu item", [](const std::vector<std::string>& n) { return !n.empty(); },
      "the context menu");
  // What works here stays: copying the link and saving its target.
  for (const char* kept : {"Copy Link Location", "Download Linked File"})
    EXPECT_THAT(items, Contains(kept));
  for (const std::string& item : items) {
    EXPECT_EQ(item.find("New Window"), std::string::npos) << item;
  }
}

// ---- Zoom ----

int zoomed_width(int width_at_100, int percent) {
  return static_cast<int>(std::floor(width_at_100 * 100.0 / percent));
}

TEST_F(Desktop, ZoomKeysAndCtrlScrollChangeThePageAndTheLevelSurvivesARestart) {
  std::size_t since = mark();
  const WindowId window = start("desktop/zoom.html");
  const int width = wait_kind(since, "ready").body["innerWidth"].get<int>();
  auto wait_for_zoom = [&](std::size_t after, int percent) {
    const int expected = zoomed_width(width, percent);
    return wait_after(
        after,
        [&](const Report& r) {
          return r.kind() == "zoom" && std::abs(r.body["innerWidth"].get<int>() - expected) <= 1;
        },
        "the page at " + std::to_string(percent) + " %");
  };

  h().key("Home", window);  // gives the window the keyboard focus
  since = mark();
  h().key("ctrl+plus");
  wait_for_zoom(since, 110);
  since = mark();
  h().key("ctrl+equal");
  wait_for_zoom(since, 120);
  since = mark();
  h().key("ctrl+minus");
  wait_for_zoom(since, 110);

  // Ctrl+scroll over the page: one notch up, one step in.
  since = mark();
  xdotool({"mousemove", "--window", std::to_string(window), "300", "300"});
  xdotool({"keydown", "ctrl", "click", "4", "keyup", "ctrl"});
  wait_for_zoom(since, 120);

  // A page that handles Ctrl+0 itself keeps it: the next change of size
  // is Ctrl+minus's step from 120 %, not a reset to 100 %.
  since = mark();
  h().key("ctrl+0");
  wait_kind(since, "claimed");
  h().key("ctrl+minus");
  const Report next = wait_kind(since, "zoom");
  EXPECT_LE(std::abs(next.body["innerWidth"].get<int>() - zoomed_width(width, 110)), 1)
      << "Ctrl+0 reached the app although the page claimed it: " << next.body.dump();

  // The level is kept in the data folder and applies at the next launch.
  h().key("ctrl+q");
  ASSERT_TRUE(h().app().wait().success());
  const double after_quit = h().reports().back().time_ms;
  std::ifstream stored(h().xdg_data_home() / "app.velmaris.desktop" / "zoom-level");
  std::string level;
  std::getline(stored, level);
  EXPECT_EQ(level, "110");
  // (The harness's own waits watch the first launch, which has ended.)
  Process& second = h().launch();
  std::optional<Report> relaunched;
  wait_until(
      [&] {
        if (!second.running()) throw HarnessError("the second launch ended:\n" + second.err());
        for (const Report& r : h().reports()) {
          if (r.kind() == "ready" && r.time_ms > after_quit) relaunched = r;
        }
        return relaunched.has_value();
      },
      "the page after the restart");
  EXPECT_LE(std::abs(relaunched->body["innerWidth"].get<int>() - zoomed_width(width, 110)), 1);
}

// ---- Keys and where to find them ----

TEST_F(Desktop, CtrlQuestionMarkOpensTheShortcutsWindowAndF1NoLongerShowsAbout) {
  const std::size_t since = mark();
  const WindowId window = start("desktop/zoom.html");
  wait_kind(since, "ready");
  h().key("F1", window);
  h().key("ctrl+question", window);
  const WindowId shortcuts = h().wait_for_window("Keyboard Shortcuts");
  EXPECT_NE(shortcuts, window);
  EXPECT_TRUE(h().windows_named("About Velmaris").empty()) << "F1 opened About";
  // Every key of the app is listed, by what it does.
  const auto titles = wait_for_names(
      "Keyboard Shortcuts", "label",
      [](const std::vector<std::string>& n) { return n.size() > 10; }, "the shortcuts listed");
  for (const char* listed :
       {"Quit Velmaris", "Print…", "Close Window", "Undo", "Redo", "Copy", "Paste", "Find…",
        "Find Next", "Find Previous", "Reload", "Zoom In", "Zoom Out", "Actual Size",
        "Toggle Full Screen", "Minimize", "Keyboard Shortcuts",
        // The keys that reach the window's controls and the page's text.
        "Open the main menu", "Move the focus between the page and the window buttons",
        "Caret browsing: select the page's text with the keyboard"}) {
    EXPECT_THAT(titles, Contains(listed));
  }
  EXPECT_THAT(titles, Not(Contains("About Velmaris")));
}

// ---- Light or dark ----

TEST_F(Desktop, PageFollowsTheDesktopsDarkPreferenceLive) {
  const fs::path ready = h().work() / "portal.ready";
  start_stand_in({VELMARIS_E2E_FAKE_SETTINGS_PORTAL, ready.string(), "2"}, ready);
  std::size_t since = mark();
  start("desktop/appearance.html");
  EXPECT_EQ(wait_kind(since, "ready").body["dark"], false);

  auto set_scheme = [&](int scheme) {
    const RunResult r = h().run({"busctl", "--address=" + h().bus_address(), "--user", "call",
                                 "org.freedesktop.portal.Desktop", "/test", "test.Appearance",
                                 "SetColorScheme", "u", std::to_string(scheme)});
    ASSERT_TRUE(r.status.success()) << r.err;
  };
  since = mark();
  set_scheme(1);
  EXPECT_EQ(wait_kind(since, "scheme").body["dark"], true);
  since = mark();
  set_scheme(0);  // no preference: light
  EXPECT_EQ(wait_kind(since, "scheme").body["dark"], false);
  // No reload happened: one page load only.
  int loads = 0;
  for (const Report& r : h().reports()) loads += r.kind() == "ready";
  EXPECT_EQ(loads, 1);
}

TEST_F(Desktop, DarkPreferenceAtLaunchReachesTheFirstPage) {
  const fs::path ready = h().work() / "portal.ready";
  start_stand_in({VELMARIS_E2E_FAKE_SETTINGS_PORTAL, ready.string(), "1"}, ready);
  const std::size_t since = mark();
  start("desktop/appearance.html");
  // The portal answers while the page loads: the page is dark from the
  // start or turns dark right after.
  wait_after(
      since,
      [](const Report& r) {
        return (r.kind() == "ready" || r.kind() == "scheme") && r.body["dark"] == true;
      },
      "the page dark");
}

// What shows before the page's first frame, during a reload and behind a
// page that paints no background is the desktop's preference: a dark desktop
// never sees a white window. Grey levels of the window's middle pixel.
int middle_grey(Harness& h, WindowId window, const std::string& name) {
  const Geometry g = h.geometry(window);
  const fs::path shot = h.screenshot(name);
  const RunResult r =
      h.run({"convert", shot.string(), "-crop",
             "1x1+" + std::to_string(g.x + g.width / 2) + "+" + std::to_string(g.y + g.height / 2),
             "-colorspace", "Gray", "-depth", "8", "gray:-"});
  if (!r.status.success() || r.out.size() != 1) throw HarnessError("convert failed: " + r.err);
  return static_cast<unsigned char>(r.out[0]);
}

TEST_F(Desktop, WindowBehindThePageIsDarkOnADarkDesktopAlsoOnAReload) {
  const fs::path ready = h().work() / "portal.ready";
  start_stand_in({VELMARIS_E2E_FAKE_SETTINGS_PORTAL, ready.string(), "1"}, ready);
  std::size_t since = mark();
  const WindowId window = start("desktop/unpainted.html");
  wait_kind(since, "ready");
  wait_until([&] { return middle_grey(h(), window, "dark") < 64; }, "a dark window");

  since = mark();
  h().key("F5", window);
  wait_kind(since, "ready");
  EXPECT_LT(middle_grey(h(), window, "reloaded"), 64);

  // Light again when the desktop turns light.
  const RunResult light = h().run({"busctl", "--address=" + h().bus_address(), "--user", "call",
                                   "org.freedesktop.portal.Desktop", "/test", "test.Appearance",
                                   "SetColorScheme", "u", "2"});
  ASSERT_TRUE(light.status.success()) << light.err;
  wait_until([&] { return middle_grey(h(), window, "light") > 224; }, "a light window");
}

// ---- Spelling ----

// Red pixels on the screen: the spelling mark is the only red a plain black
// and white page shows.
long red_pixels(Harness& h, const std::string& name) {
  const fs::path shot = h.screenshot(name);
  const fs::path raw = shot.parent_path() / (name + ".rgb");
  const RunResult r = h.run({"convert", shot.string(), "-depth", "8", "rgb:" + raw.string()});
  if (!r.status.success()) throw HarnessError("convert failed: " + r.err);
  std::ifstream in(raw, std::ios::binary);
  long red = 0;
  for (unsigned char px[3]; in.read(reinterpret_cast<char*>(px), 3);)
    red += px[0] > 150 && px[1] < 100 && px[2] < 100;
  return red;
}

TEST_F(Desktop, MisspeltWordInAFieldIsMarked) {
  if (!fs::exists("/usr/share/hunspell/en_US.dic"))
    GTEST_SKIP() << "no English dictionary installed";
  std::size_t since = mark();
  const WindowId window =
      start("desktop/spelling.html", {.env = {{"LANGUAGE", "en_US"}, {"LANG", "en_US.UTF-8"}}});
  wait_kind(since, "ready");
  h().key("End", window);  // gives the window the keyboard focus
  since = mark();
  xdotool({"type", "--delay", "30", "These words are spelled right "});
  wait_after(
      since,
      [](const Report& r) {
        return r.kind() == "input" && r.body["value"] == "These words are spelled right ";
      },
      "the correct words typed");
  EXPECT_EQ(red_pixels(h(), "correct"), 0);
  since = mark();
  xdotool({"type", "--delay", "30", "but thsi wrd isnt "});
  wait_kind(since, "input");
  wait_until([&] { return red_pixels(h(), "misspelt") > 20; }, "the misspelt words marked");
}

// ---- Notifications ----

std::vector<Json> log_lines(const fs::path& log) {
  std::vector<Json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

TEST_F(Desktop, ServiceNotificationReachesTheDesktopAndItsClickComesBack) {
  const fs::path log = h().work() / "notifications.log";
  const fs::path ready = h().work() / "notifications.ready";
  start_stand_in({VELMARIS_E2E_FAKE_NOTIFICATIONS, log.string(), ready.string()}, ready);
  std::size_t since = mark();
  const WindowId window = start("desktop/notify.html");
  ASSERT_EQ(wait_kind(since, "ready").body["permission"], "granted");

  // The partner's frame is refused without a prompt.
  const Report partner = wait_kind(since, "partner-notifications");
  EXPECT_EQ(partner.body["framed"], true);
  EXPECT_EQ(partner.body["permission"], "denied");

  Json notify, reminder;
  wait_until(
      [&] {
        for (const Json& line : log_lines(log)) {
          if (line["method"] == "Notify" && line["summary"] == "Invoice paid") notify = line;
          if (line["method"] == "Notify" && line["summary"] == "Reminder") reminder = line;
        }
        return !notify.is_null() && !reminder.is_null();
      },
      "the notifications on the desktop");
  EXPECT_EQ(notify["summary"], "Invoice paid");
  EXPECT_EQ(notify["body"], "Velmaris received 42 EUR.");
  EXPECT_EQ(notify["app_name"], "Velmaris");
  EXPECT_EQ(notify["desktop_entry"], "app.velmaris.desktop");
  EXPECT_THAT(notify["actions"].get<std::vector<std::string>>(), Contains("default"));

  // Another program on the session bus calls the click action, naming
  // notifications as it can guess them: nothing reaches the page.
  const auto activate = [&](const std::string& target) {
    const RunResult r =
        h().run({"busctl", "--address=" + h().bus_address(), "--user", "call",
                 "app.velmaris.desktop", "/app/velmaris/desktop", "org.gtk.Actions", "Activate",
                 "sava{sv}", "velmaris-notification-clicked", "1", "s", target, "0"});
    ASSERT_TRUE(r.status.success()) << r.err;
  };
  for (const char* guess : {"web-1", "web-2", "web-3", "1", "2"}) activate(guess);

  // The user moves away, then clicks the notification.
  h().minimize(window);
  wait_until(
      [&] {
        const auto state = h().net_wm_state(window);
        return std::find(state.begin(), state.end(), "_NET_WM_STATE_HIDDEN") != state.end();
      },
      "the window minimised");
  since = mark();
  const RunResult click =
      h().run({"busctl", "--address=" + h().bus_address(), "--user", "call",
               "org.freedesktop.Notifications", "/test", "test.NotificationUser", "Invoke", "us",
               std::to_string(notify["id"].get<unsigned>()), "default"});
  ASSERT_TRUE(click.status.success()) << click.err;
  EXPECT_EQ(wait_kind(since, "clicked").body["clicks"], 1) << "a guessed click reached the page";
  wait_until([&] { return h().active_window() == window; }, "the window brought forward");

  // The page closed the other one in its click handler: it is withdrawn
  // from the desktop.
  wait_until(
      [&] {
        for (const Json& line : log_lines(log)) {
          if (line["method"] == "CloseNotification" && line["id"] == reminder["id"]) return true;
        }
        return false;
      },
      "the reminder withdrawn");

  // A click counts once: the same notification clicked again does nothing,
  // the page's next one still works.
  Json later;
  wait_until(
      [&] {
        for (const Json& line : log_lines(log))
          if (line["method"] == "Notify" && line["summary"] == "Later") later = line;
        return !later.is_null();
      },
      "the third notification");
  since = mark();
  for (const Json& clicked : {notify, later}) {
    const RunResult r =
        h().run({"busctl", "--address=" + h().bus_address(), "--user", "call",
                 "org.freedesktop.Notifications", "/test", "test.NotificationUser", "Invoke", "us",
                 std::to_string(clicked["id"].get<unsigned>()), "default"});
    ASSERT_TRUE(r.status.success()) << r.err;
  }
  // The page counts its first notification's clicks: still one when the
  // third is clicked after the repeated click.
  EXPECT_EQ(wait_kind(since, "clicked-later").body["clicks"], 1);
}

// A page that raises notifications faster than the desktop answers keeps
// at most 32 of them on the desktop all the same: the newest.
TEST_F(Desktop, ABurstOfNotificationsLeavesTheNewest32OnTheDesktop) {
  const fs::path log = h().work() / "notifications.log";
  const fs::path ready = h().work() / "notifications.ready";
  start_stand_in({VELMARIS_E2E_FAKE_NOTIFICATIONS, log.string(), ready.string()}, ready);
  const std::size_t since = mark();
  start("desktop/notify-burst.html");
  ASSERT_EQ(wait_kind(since, "ready").body["permission"], "granted");
  EXPECT_EQ(wait_kind(since, "burst-sent").body["count"], 200);

  std::map<unsigned, std::string> live;  // desktop id -> summary
  std::size_t notified = 0;
  auto read_log = [&] {
    live.clear();
    notified = 0;
    for (const Json& line : log_lines(log)) {
      const unsigned id = line["id"].get<unsigned>();
      if (line["method"] == "Notify") {
        ++notified;
        live[id] = line["summary"].get<std::string>();
      } else if (line["method"] == "CloseNotification") {
        live.erase(id);
      }
    }
  };
  try {
    wait_until(
        [&] {
          read_log();
          return notified == 200 && live.size() <= 32;
        },
        "200 notifications shown and at most 32 left");
  } catch (const HarnessError& e) {
    FAIL() << e.what() << "\nshown " << notified << ", live " << live.size();
  }
  std::set<std::string> summaries;
  for (const auto& [id, summary] : live) summaries.insert(summary);
  std::set<std::string> newest;
  for (int i = 200 - 32; i < 200; ++i) newest.insert("Burst " + std::to_string(i));
  EXPECT_EQ(summaries, newest);
}

// ---- Permissions ----

TEST_F(Desktop, PartnerPageIsRefusedWithoutAPrompt) {
  // The service's page sends the window to its payment partner, which asks
  // for notifications and for the location.
  const std::size_t since = mark();
  start("desktop/go-partner.html");
  const Report notifications = wait_partner(since, "notifications");
  EXPECT_EQ(notifications.body["permission"], "denied");
  const Report location = wait_partner(since, "location");
  EXPECT_EQ(location.body["allowed"], false);
  EXPECT_EQ(location.body["code"], 1);
  EXPECT_TRUE(h().windows_named("Permission Request").empty())
      << "the partner's request asked the user";
}

// The engine does not say which frame asked for the location: while the
// service's page delegates it to a partner's frame, a request is refused
// without a prompt, which would name the service.
TEST_F(Desktop, LocationDelegatedToAPartnersFrameIsRefusedWithoutAPrompt) {
  const std::size_t since = mark();
  start("desktop/delegated-location.html");
  const Report partner = wait_after(
      since,
      [](const Report& r) { return r.kind() == "partner-location" && r.body["framed"] == true; },
      "the partner frame's location answer");
  EXPECT_EQ(partner.body["allowed"], false);
  EXPECT_EQ(partner.body["code"], 1);
  const Report own = wait_kind(since, "location");
  EXPECT_EQ(own.body["denied"], true) << own.body.dump();
  EXPECT_TRUE(h().windows_named("Permission Request").empty())
      << "a request was put to the user in the service's name";
}

// A web app that asks as it loads, before any click: the service's page is
// told "granted" by the promise and by the callback, the partner's page is
// still refused.
TEST_F(Desktop, ServiceAskingWithoutAClickIsGrantedAndThePartnerIsNot) {
  const std::size_t since = mark();
  start("desktop/ask-notifications.html");
  const Report asked = wait_kind(since, "asked");
  EXPECT_EQ(asked.body["promised"], "granted") << asked.body.dump();
  EXPECT_EQ(asked.body["called"], "granted") << asked.body.dump();
  EXPECT_EQ(asked.body["later"], "granted") << asked.body.dump();
  EXPECT_EQ(asked.body["permission"], "granted") << asked.body.dump();
  const Report partner = wait_partner(since, "notifications");
  EXPECT_EQ(partner.body["permission"], "denied");
  EXPECT_TRUE(h().windows_named("Permission Request").empty());
}

struct Answer {
  const char* name;
  const char* button;
  bool allowed;
};

class PermissionPrompt : public Desktop, public ::testing::WithParamInterface<Answer> {};

TEST_P(PermissionPrompt, LocationRequestAsksOnceAndTheAnswerHolds) {
  std::size_t since = mark();
  start("desktop/location.html");
  wait_kind(since, "ready");
  h().wait_for_window("Permission Request");
  AccessibilityTree tree(h());
  std::optional<AccessibilityTree::Node> dialog;
  wait_until([&] { return (dialog = tree.window("Permission Request")).has_value(); },
             "the dialog's tree");
  std::vector<std::string> labels;
  collect(*dialog, {"label"}, labels);
  EXPECT_THAT(labels, Contains("label: Allow app.velmaris.example to know your location?"));
  const auto button = find_node(*dialog, [](const AccessibilityTree::Node& n) {
    // The button's name repeats its label's text.
    return n.role == "button" && n.name.rfind(GetParam().button, 0) == 0;
  });
  ASSERT_TRUE(button.has_value()) << "no " << GetParam().button << " button";
  tree.activate(*button);
  const Report first = wait_kind(since, "location");
  EXPECT_EQ(first.body["denied"], !GetParam().allowed) << first.body.dump();
  // A second question would go unanswered: the second request gets the
  // first answer.
  const Report again = wait_kind(since, "location-again");
  EXPECT_EQ(again.body["denied"], !GetParam().allowed) << again.body.dump();
}

INSTANTIATE_TEST_SUITE_P(Desktop, PermissionPrompt,
                         ::testing::Values(Answer{"Allow", "Allow", true},
                                           Answer{"Deny", "Deny", false}),
                         [](const ::testing::TestParamInfo<Answer>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velmaris::e2e
