// Navigation: the window stays on the service and its partners; other web and
// mail links go to the desktop's default handler, every other scheme does
// nothing at all.
//
// The desktop's default handler is real: the test installs a desktop entry
// in its private XDG data folder for http, https and mailto links, makes it
// the default in its private mimeapps.list, and the entry's program appends
// every URL it is given to a file. GIO launches it as it would a browser.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace velmaris::e2e {
namespace {

using ::testing::HasSubstr;
using Urls = std::vector<std::string>;

constexpr const char* kHandlerEntry = "velmaris-test-links.desktop";

double now_ms() {
  using namespace std::chrono;
  return static_cast<double>(
             duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) /
         1000.0;
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << "cannot write " << file;
}

class Navigation : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    install_link_handler();
  }

  // The desktop entry that stands in for the browser and the mail client.
  void install_link_handler() {
    const fs::path script = h().work() / "link-handler";
    // The environment it was started with first, then the URLs.
    const std::string env_file = handler_environment_file().string();
    write_text(script, "#!/bin/sh\nenv > '" + env_file + ".new' && mv '" + env_file + ".new' '" +
                           env_file + "'\nfor url in \"$@\"; do printf '%s\\n' \"$url\" >> '" +
                           handoff_log().string() + "'; done\n");
    fs::permissions(script, fs::perms::owner_all, fs::perm_options::replace);
    write_text(h().xdg_data_home() / "applications" / kHandlerEntry,
               "[Desktop Entry]\nType=Application\nName=Link recorder\nNoDisplay=true\n"
               "StartupNotify=true\nExec=" +
                   script.string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/"
                   "mailto;\n");
    write_text(h().xdg_config_home() / "mimeapps.list",
               std::string("[Default Applications]\n") + "x-scheme-handler/https=" + kHandlerEntry +
                   "\n" + "x-scheme-handler/http=" + kHandlerEntry + "\n" +
                   "x-scheme-handler/mailto=" + kHandlerEntry + "\n");
    // GIO, with the app's environment, must see the entry as the default.
    for (const char* type :
         {"x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/mailto"}) {
      const RunResult r = h().run({"gio", "mime", type});
      ASSERT_THAT(r.out, HasSubstr(std::string(": ") + kHandlerEntry)) << type << "\n" << r.err;
    }
  }

  fs::path handoff_log() { return h().work() / "handed-off.txt"; }
  fs::path handler_environment_file() { return h().work() / "handler-environment.txt"; }

  // The environment the handler's last launch got, by name.
  std::map<std::string, std::string> handler_environment() {
    std::map<std::string, std::string> vars;
    std::ifstream in(handler_environment_file());
    std::string line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) vars.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return vars;
  }

  // The URLs the desktop's default handler was given, in order.
  std::vector<std::string> handed_off() {
    std::vector<std::string> lines;
    std::ifstream in(handoff_log());
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  std::vector<std::string> wait_for_handoffs(size_t count) {
    std::vector<std::string> seen;
    try {
      wait_until([&] { return (seen = handed_off()).size() >= count; },
                 std::to_string(count) + " URL(s) handed to the desktop");
    } catch (const HarnessError& e) {
      std::string text = std::string(e.what()) + "\nhanded off so far:";
      for (const auto& s : seen) text += "\n  " + s;
      throw HarnessError(text + "\napp stderr:\n" + h().app().err());
    }
    return seen;
  }

  // The page's "ready" report: its document id, size and clickable boxes.
  Report start(std::string_view page) {
    h().serve_root(page);
    h().launch();
    window_ = h().wait_for_window();
    ready_ = h().wait_for_report("ready");
    return ready_;
  }

  // A real pointer click in the middle of the page element `id`.
  void click(std::string_view id) {
    const Json& box = ready_.body["boxes"][std::string(id)];
    ASSERT_TRUE(box.is_object()) << "no element " << id << " on the page";
    const Geometry g = h().geometry(window_);
    // GTK's thin frame is the same on every side (see the launch tests).
    const int frame_x = (g.width - ready_.body["innerWidth"].get<int>()) / 2;
    const int frame_y = (g.height - ready_.body["innerHeight"].get<int>()) / 2;
    const int x =
        g.x + frame_x + static_cast<int>(box["x"].get<double>() + box["width"].get<double>() / 2);
    const int y =
        g.y + frame_y + static_cast<int>(box["y"].get<double>() + box["height"].get<double>() / 2);
    const RunResult r = h().run(
        {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
    ASSERT_TRUE(r.status.success()) << "xdotool: " << r.status.describe() << "\n" << r.err;
  }

  // The first document is still the one in the window: it keeps beating
  // after `since_ms`, it was never replaced or reloaded.
  void expect_page_kept(double since_ms) {
    const std::string doc = ready_.body["doc"];
    h().wait_for_report(
        [&](const Report& r) {
          return r.kind() == "alive" && r.body["doc"] == doc && r.time_ms > since_ms;
        },
        "a heartbeat of the first document");
    int readies = 0;
    for (const Report& r : h().reports()) {
      if (r.kind() == "ready") ++readies;
      EXPECT_NE(r.kind(), "pagehide") << "the page went away: " << r.raw.dump();
    }
    EXPECT_EQ(readies, 1) << "the page was loaded again";
  }

  // Requests to any host but the service: none may have reached the network.
  std::vector<std::string> foreign_requests() {
    std::vector<std::string> out;
    for (const Request& r : h().requests())
      if (r.host != kServiceHost) out.push_back(r.method + " " + r.host + r.path);
    return out;
  }

  WindowId window_ = 0;
  Report ready_;
};

struct LinkCase {
  const char* id;                    // the link on navigation/links.html
  std::optional<std::string> given;  // exactly what the desktop's handler gets
};

// Every silent case is followed by a handed-off one: the handler sees the
// later one only after the window decided on the earlier click.
const LinkCase kLinkCases[] = {
    {"external", "https://example.org/x?q=a%20b#frag"},
    {"ownscheme", std::nullopt},
    {"mail", "mailto:Someone@Example.org?subject=Hello%20World"},
    {"file", std::nullopt},
    {"http", "http://app.velmaris.example/plain?x=1"},
    {"tel", std::nullopt},
    {"subdomain", "https://sub.app.velmaris.example/"},
    {"local", std::nullopt},
    {"lookalike", "https://evil-google.com/login"},
};

TEST_F(Navigation, ClickedLinksLeaveThePageAndReachTheDesktopHandlerExactly) {
  start("navigation/links.html");
  std::vector<std::string> expected;
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(std::string("link ") + c.id);
    click(c.id);
    if (c.given) {
      expected.push_back(*c.given);
      wait_for_handoffs(expected.size());
    }
  }
  const double decided = now_ms();
  EXPECT_EQ(handed_off(), expected);
  expect_page_kept(decided);
  // Nothing of the other sites was loaded in the window.
  EXPECT_EQ(foreign_requests(), Urls{});
}

// Every visible X window, top-level or not (GTK maps a few helper windows).
Urls visible_windows(Harness& h) {
  const RunResult all = h.run({"xdotool", "search", "--onlyvisible", "--name", ".*"});
  std::istringstream ids(all.out);
  Urls visible;
  for (std::string id; ids >> id;) visible.push_back(id);
  std::sort(visible.begin(), visible.end());
  return visible;
}

TEST_F(Navigation, NewWindowRequestsOpenNoWindow) {
  start("navigation/links.html");
  const Urls before = visible_windows(h());
  click("open");
  const Report opened = h().wait_for_report("opened");
  EXPECT_EQ(opened.body["isNull"], true) << "window.open handed the page a window";
  click("blank");
  click("form");
  // A link to another site that asks for a new window opens nothing at all:
  // it is not handed to the desktop either (the page may not use the
  // opener). A later link that is handed off shows that both clicks were
  // dealt with.
  click("external");
  wait_for_handoffs(1);
  const double decided = now_ms();
  expect_page_kept(decided);
  EXPECT_EQ(handed_off(), Urls{"https://example.org/x?q=a%20b#frag"});
  for (const Request& r : h().requests())
    EXPECT_NE(r.path, "/navigation/popup.html") << r.raw.dump();
  for (const Report& r : h().reports()) EXPECT_NE(r.kind(), "popup") << r.raw.dump();
  EXPECT_EQ(foreign_requests(), Urls{});
  int shown = 0;
  for (WindowId w : h().windows_named("Velmaris")) shown += h().viewable(w) ? 1 : 0;
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(visible_windows(h()), before) << "a window was added";
}

TEST_F(Navigation, FramesKeepLocalSchemesAndHandOffAFrameThatLeaves) {
  start("navigation/frames.html");
  const Report frames = h().wait_for_report("frames");
  for (const char* kind : {"blank", "srcdoc", "data", "blob"})
    EXPECT_EQ(frames.body[kind], true) << kind;
  h().wait_for_report("leaving-frame");
  EXPECT_EQ(wait_for_handoffs(1), Urls{"https://example.org/framed?from=frame"});
  expect_page_kept(now_ms());
  EXPECT_EQ(foreign_requests(), Urls{});
  EXPECT_EQ(handed_off(), Urls{"https://example.org/framed?from=frame"});
}

TEST_F(Navigation, RedirectToAnotherSiteIsHandedOffAtItsHop) {
  start("navigation/redirect.html");
  EXPECT_EQ(wait_for_handoffs(1), Urls{"https://example.org/landing?from=redirect"});
  // The service's hop was loaded; the hop it pointed to was not.
  h().wait_for_request(
      [](const Request& r) { return r.host == kServiceHost && r.path == "/__redirect"; },
      "the service's redirect");
  expect_page_kept(now_ms());
  EXPECT_EQ(foreign_requests(), Urls{});
}

TEST_F(Navigation, ServiceAndPartnerSitesLoadInTheWindow) {
  h().serve_root("navigation/partner.html");
  h().launch();
  h().wait_for_report(
      [](const Report& r) { return r.kind() == "partner" && r.body["last"] == true; },
      "the end of the partner walk");
  std::vector<std::string> hosts;
  for (const Report& r : h().reports())
    if (r.kind() == "partner") hosts.push_back(r.body["host"].get<std::string>());
  EXPECT_EQ(hosts, (Urls{"app.velmaris.example", "accounts.google.com", "www.paypal.com",
                         "demo.firebaseapp.com", "google.com", "apis.googleapis.com",
                         "www.gstatic.com", "app.velmaris.example"}));
  EXPECT_EQ(handed_off(), Urls{});
}

// Addresses our parser refuses are refused, in frames and as the page's
// own location: nothing is loaded, nothing handed to the desktop, the page
// stays. (The engine refuses most of them itself; the page reports which
// ones it took.)
TEST_F(Navigation, AddressesOurParserRefusesAreNotLoaded) {
  start("navigation/unparsable.html");
  const Report engine = h().wait_for_report("engine");
  std::printf("addresses the engine takes: %s\n", engine.body["engine"].dump().c_str());
  h().wait_for_report("tried");
  expect_page_kept(now_ms());
  EXPECT_EQ(handed_off(), Urls{});
  EXPECT_EQ(foreign_requests(), Urls{});
}

// One click is used once. A clicked link to another site goes to the
// desktop; ten frames' navigations that the page started on its own are
// redirected to other sites after the click: they do not inherit it (at
// most the three unasked hand-offs pass). Real input through the X server,
// so this runs on X11 only.
TEST_F(Navigation, AClickLeavesOnceAndOtherFramesRedirectsDoNotInheritIt) {
  start("navigation/one-click.html");
  click("out");
  const std::string clicked = "https://example.org/clicked-out";
  auto frame_outs = [&] {
    const Urls all = handed_off();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const std::string& u) {
      return u.starts_with("https://example.org/frame-out?i=");
    }));
  };
  // The frames' redirects are being decided once the unasked ones pass;
  // give the rest of the ten a moment.
  wait_until([&] { return frame_outs() >= 3; }, "the frames' redirects decided",
             std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  expect_page_kept(now_ms());
  std::size_t clicks = 0;
  Urls unasked;
  for (const std::string& url : handed_off()) {
    if (url == clicked) {
      ++clicks;
      continue;
    }
    EXPECT_TRUE(url.starts_with("https://example.org/frame-out?i=")) << url;
    unasked.push_back(url);
  }
  EXPECT_EQ(clicks, 1u);
  EXPECT_LE(unasked.size(), 3u) << ::testing::PrintToString(unasked);
}

// Hand-offs that no user action asked for: a page that, on its own, makes
// 20 frames of other sites, changes its location 10 times and opens 5 mail
// links reaches the desktop's handler at most 3 times; a link the user
// then clicks (real input through the X server, so this runs on X11 only)
// still reaches it. The same holds for a partner's page in the window.
class HandOffBurst : public Navigation, public ::testing::WithParamInterface<const char*> {};

TEST_P(HandOffBurst, ReachesTheDesktopHandlerAtMostThreeTimesWhileAClickStillDoes) {
  start(GetParam());
  const Urls clicked = {"https://example.org/clicked", "https://example.org/redirected"};
  auto was_clicked = [&](const std::string& url) {
    return std::find(clicked.begin(), clicked.end(), url) != clicked.end();
  };
  // A clicked link, and one whose redirect leaves the allowed sites: the
  // redirect keeps the click's gesture.
  click("clicked");
  click("redirect");
  wait_until(
      [&] {
        const Urls all = handed_off();
        return std::count_if(all.begin(), all.end(), was_clicked) == 2;
      },
      "both clicked links at the desktop's handler");
  expect_page_kept(now_ms());
  Urls unasked;
  for (const std::string& url : handed_off()) {
    if (was_clicked(url)) continue;
    unasked.push_back(url);
    EXPECT_TRUE(url.starts_with("https://example.org/frame?i=") ||
                url.starts_with("https://www.example.org/location?i=") ||
                url.starts_with("mailto:someone"))
        << url;
  }
  EXPECT_FALSE(unasked.empty()) << "the burst was not decided";
  EXPECT_LE(unasked.size(), 3u) << ::testing::PrintToString(unasked);
  for (const Request& r : h().requests())
    EXPECT_TRUE(r.host == kServiceHost || r.host == "demo.firebaseapp.com") << r.raw.dump();
}

INSTANTIATE_TEST_SUITE_P(Pages, HandOffBurst,
                         ::testing::Values("navigation/burst.html",
                                           "navigation/to-partner-burst.html"),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "Service" : "Partner");
                         });

// ---- The handler's environment ----

struct EnvironmentCase {
  const char* name;
  std::optional<std::string> user_renderer;  // the user's own GSK_RENDERER
};

class HandOffEnvironment : public Navigation,
                           public ::testing::WithParamInterface<EnvironmentCase> {};

// The browser started for a link gets the display's launch token, so that it
// may come to the front, and the environment the app was started with: none
// of the renderer choices the app makes for itself, the user's own values
// unchanged.
TEST_P(HandOffEnvironment, HandlerGetsALaunchTokenAndNoneOfOurVariables) {
  h().serve_root("navigation/leave.html");
  LaunchOptions options;
  options.env = {{"GSK_RENDERER", GetParam().user_renderer},
                 {"GDK_DEBUG", std::nullopt},
                 {"VELMARIS_TEST_USER_VALUE", "kept as given"}};
  h().launch(options);
  EXPECT_EQ(wait_for_handoffs(1), Urls{"https://example.org/left"});
  const auto env = handler_environment();
  auto value = [&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  EXPECT_EQ(value("GSK_RENDERER"), GetParam().user_renderer);
  EXPECT_EQ(value("GDK_DEBUG"), std::nullopt);
  EXPECT_EQ(value("VELMARIS_TEST_USER_VALUE"), "kept as given");
  EXPECT_EQ(value("HOME"), h().home().string());
  if (on_wayland()) {
    EXPECT_EQ(value("WAYLAND_DISPLAY"), "wayland-1");
    EXPECT_FALSE(value("XDG_ACTIVATION_TOKEN").value_or("").empty())
        << "no activation token for the handler";
  } else {
    EXPECT_EQ(value("DISPLAY"), h().display());
    EXPECT_FALSE(value("DESKTOP_STARTUP_ID").value_or("").empty())
        << "no startup-notification id for the handler";
  }
}

INSTANTIATE_TEST_SUITE_P(Renderer, HandOffEnvironment,
                         ::testing::Values(EnvironmentCase{"Ours", std::nullopt},
                                           EnvironmentCase{"TheUsers", "cairo"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmaris::e2e
