// Launch: the main window as the desktop and the page see it, the page
// set-up (user agent, injected scripts, hidden static blocks) and how the
// process ends.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace velmaris::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Safari/605.1.15 VelmarisDesktop/1.0";
constexpr std::string_view kHidingRule = ".seo-static { display: none !important; }";

class Launch : public AppTest {};

TEST_F(Launch, MainWindowHasTitleSizeAndPosition) {
  h().serve_root("launch/window.html");
  h().launch();
  const WindowId window = h().wait_for_window("Velmaris");
  const Report page = h().wait_for_report("window");

  // The title is the window's name for the desktop although it is not drawn.
  EXPECT_EQ(h().text_property(window, "_NET_WM_NAME").value_or("(none)"), "Velmaris");
  EXPECT_EQ(h().text_property(window, "WM_NAME").value_or("(none)"), "Velmaris");
  // An ordinary top-level window that the desktop ties to the app's entry
  // (app.velmaris.desktop.desktop) by its class.
  EXPECT_EQ(h().wm_class(window).second, "app.velmaris.desktop");
  EXPECT_EQ(h().atom_list_property(window, "_NET_WM_WINDOW_TYPE"),
            std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"});
  EXPECT_FALSE(h().has_property(window, "WM_TRANSIENT_FOR")) << "the window has no parent";

  // The page gets the whole inner size: no title bar strip is taken from it.
  EXPECT_EQ(page.body["innerWidth"], 1360);
  EXPECT_EQ(page.body["innerHeight"], 880);
  EXPECT_EQ(page.body["titlebar"], Json("overlay"));
  // Without a compositor GTK draws a thin frame of its own inside the X
  // window; the app sizes the window so that the page still gets 1360 x 880.
  // The frame is the same on every side: no title bar strip is taken.
  const Geometry g = h().geometry(window);
  const int margin_x = g.width - page.body["innerWidth"].get<int>();
  const int margin_y = g.height - page.body["innerHeight"].get<int>();
  EXPECT_EQ(margin_x, margin_y) << "window " << g.width << "x" << g.height;
  EXPECT_LE(margin_x, 20);

  // Centred on the screen (up to a pixel of rounding).
  const Geometry screen = h().screen();
  EXPECT_NEAR(g.x + g.width / 2, screen.width / 2, 1)
      << "screen " << screen.width << "x" << screen.height;
  EXPECT_NEAR(g.y + g.height / 2, screen.height / 2, 1)
      << "screen " << screen.width << "x" << screen.height;

  // Minimum size announced to the window manager (for the whole window,
  // frame included); no maximum.
  const SizeHints hints = h().size_hints(window);
  ASSERT_TRUE(hints.min_size.has_value());
  EXPECT_EQ(hints.min_size->first - margin_x, 960);
  EXPECT_EQ(hints.min_size->second - margin_y, 640);
  if (hints.max_size) {
    EXPECT_GT(hints.max_size->first, 10000);
    EXPECT_GT(hints.max_size->second, 10000);
  }
  // The one window of the app.
  int shown = 0;
  for (WindowId w : h().windows_named("Velmaris")) shown += h().viewable(w) ? 1 : 0;
  EXPECT_EQ(shown, 1);
}

TEST_F(Launch, UserAgentIsTheDesktopOneForServerAndPage) {
  h().serve_root("launch/window.html");
  h().launch();
  const Report page = h().wait_for_report("window");
  ASSERT_EQ(kUserAgent.size(), 137u);
  EXPECT_EQ(page.body["userAgent"], Json(kUserAgent));
  EXPECT_EQ(page.user_agent, std::string(kUserAgent)) << "User-Agent of the page's own request";
  const Request root = h().wait_for_request(
      [](const Request& r) { return r.host == kServiceHost && r.path == "/" && r.method == "GET"; },
      "GET / of the service");
  EXPECT_EQ(root.user_agent, std::string(kUserAgent));
  // The app loads the root of the web origin first: nothing else of the
  // service was asked for before it.
  const auto all = h().requests();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().path, "/");
}

TEST_F(Launch, WindowRefusesSizesBelowTheMinimumButGrowsFreely) {
  h().start_window_manager();  // the window manager enforces the size hints
  h().serve_root("launch/window.html");
  h().launch();
  const WindowId window = h().wait_for_window("Velmaris");
  const Report page = h().wait_for_report("window");
  // The window's frame around the page (see MainWindowHasTitleSizeAndPosition).
  const Geometry g = h().geometry(window);
  const int margin_x = g.width - page.body["innerWidth"].get<int>();
  const int margin_y = g.height - page.body["innerHeight"].get<int>();

  // Too small: the window manager holds it at the minimum.
  h().request_size(window, 700 + margin_x, 500 + margin_y);
  const Report shrunk = h().wait_for_report(
      [](const Report& r) {
        return r.kind() == "resize" && r.body["innerWidth"].get<int>() < 1360;
      },
      "shrinking resize");
  EXPECT_EQ(shrunk.body["innerWidth"], 960);
  EXPECT_EQ(shrunk.body["innerHeight"], 640);

  // Larger than the first size: no upper limit.
  h().request_size(window, 1500 + margin_x, 1000 + margin_y);
  const Report grown = h().wait_for_report(
      [](const Report& r) {
        return r.kind() == "resize" && r.body["innerWidth"].get<int>() > 1360;
      },
      "growing resize");
  EXPECT_EQ(grown.body["innerWidth"], 1500);
  EXPECT_EQ(grown.body["innerHeight"], 1000);
  for (const Report& r : h().reports()) {
    if (r.kind() != "resize") continue;
    EXPECT_GE(r.body["innerWidth"].get<int>(), 960) << r.raw.dump();
    EXPECT_GE(r.body["innerHeight"].get<int>(), 640) << r.raw.dump();
  }
}

// Injected scripts: present before the page's own first script, on every
// main-frame document, never in a frame.
TEST_F(Launch, InjectedScriptsRunInTopFrameOnlyAndOnEveryNavigation) {
  h().serve_root("launch/scripts.html");
  h().launch();
  for (const std::string visit : {"1", "2"}) {
    SCOPED_TRACE("visit " + visit);
    const Report r = h().wait_for_report(
        [&](const Report& r) { return r.kind() == "scripts" && r.body["visit"] == visit; },
        "scripts, visit " + visit);
    const Json& b = r.body;
    EXPECT_EQ(b["titlebar"], Json("overlay"));
    EXPECT_EQ(b["hidingStyles"], 1) << "the hiding style is added exactly once";
    EXPECT_EQ(b["hidingStyleText"], Json(kHidingRule));
    // At document start there is no head yet: the style hangs off <html>.
    EXPECT_EQ(b["hidingStyleParent"], Json("HTML"));
    EXPECT_EQ(b["seoDisplay"], Json("none"));
    EXPECT_EQ(b["plainDisplay"], Json("block"));
    // The embedded frame got neither script.
    EXPECT_EQ(b["frame"]["titlebar"], nullptr);
    EXPECT_EQ(b["frame"]["hidingStyles"], 0);
    EXPECT_EQ(b["frame"]["seoDisplay"], Json("block"));
  }
}

TEST_F(Launch, StaticBlocksHiddenOnAPageWithoutHead) {
  h().serve_root("launch/nohead.xhtml");
  h().launch();
  const Report r = h().wait_for_report("nohead");
  EXPECT_EQ(r.body["hasHead"], false);
  EXPECT_EQ(r.body["hidingStyles"], 1);
  EXPECT_EQ(r.body["hidingStyleParent"], Json("html"));
  EXPECT_EQ(r.body["seoDisplay"], Json("none"));
  EXPECT_EQ(r.body["plainDisplay"], Json("block"));
}

TEST_F(Launch, ClosingTheWindowEndsTheProcessWithStatusZero) {
  h().serve_root("launch/window.html");
  Process& app = h().launch();
  const WindowId window = h().wait_for_window("Velmaris");
  h().wait_for_report("window");
  h().close_window(window);
  const ExitStatus status = app.wait();
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << app.err();
}

// The program keeps no log: a start that goes well, a page shown and the
// window closed, leaves standard output and standard error empty (the
// toolkit and the engine included).
TEST_F(Launch, ANormalStartAndCloseWriteNothing) {
  h().serve_root("launch/window.html");
  Process& app = h().launch();
  h().wait_for_report("window");
  EXPECT_EQ(app.err(), "");
  EXPECT_EQ(app.out(), "");
  const WindowId window = h().wait_for_window("Velmaris");
  h().close_window(window);
  const ExitStatus status = app.wait();
  EXPECT_TRUE(status.success()) << status.describe();
  EXPECT_EQ(app.err(), "");
  EXPECT_EQ(app.out(), "");
}

TEST_F(Launch, WithoutADisplayStartUpFailsWithStatus101) {
  const RunResult r = h().run_app(
      LaunchOptions{.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}});
  EXPECT_TRUE(r.status.exited) << r.status.describe();
  EXPECT_EQ(r.status.code, 101) << r.err;
  EXPECT_THAT(r.err, StartsWith("error while running Velmaris")) << r.err;
  EXPECT_TRUE(h().windows_named("Velmaris").empty());
  EXPECT_TRUE(h().requests().empty()) << "no page was loaded";
}

// Website data (the signed-in user's cookies among it) is the user's alone:
// its folders are 0700, a folder left open by an earlier version is closed,
// and nothing the engine writes there can be read by other users.
TEST_F(Launch, WebsiteDataIsPrivate) {
  const fs::path data = h().xdg_data_home() / "app.velmaris.desktop";
  const fs::path cache = h().xdg_cache_home() / "app.velmaris.desktop";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  h().serve_root("launch/storage.html");
  h().launch();
  EXPECT_EQ(h().wait_for_report("stored").body["cookie"], "session=secret");
  wait_until([&] { return fs::exists(data / "cookies.sqlite"); }, "the cookie store");
  for (const fs::path& dir : {data, cache}) {
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
  }
  const Privacy privacy = privacy_under({data, cache});
  EXPECT_GT(privacy.entries, 0u);
  for (const fs::path& open : privacy.open_to_others) ADD_FAILURE() << "open to others: " << open;
}

// A state file is read only when it is a plain file: a FIFO at the zoom
// level's path, which a plain read waits on for ever (before the window
// exists), is passed over and the default level used.
struct Occupant {
  const char* name;
  bool through_a_link;  // the path is a symbolic link to the FIFO
};

class StateFileOccupied : public Launch, public ::testing::WithParamInterface<Occupant> {};

TEST_P(StateFileOccupied, StartsAtTheDefaultZoom) {
  const fs::path data = h().xdg_data_home() / "app.velmaris.desktop";
  fs::create_directories(data);
  const fs::path level = data / "zoom-level";
  const fs::path fifo = GetParam().through_a_link ? h().work() / "elsewhere.fifo" : level;
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  if (GetParam().through_a_link) fs::create_symlink(fifo, level);
  h().serve_root("launch/window.html");
  h().launch();
  EXPECT_EQ(h().wait_for_report("window").body["innerWidth"], 1360);
  EXPECT_TRUE(h().app().running());
}

INSTANTIATE_TEST_SUITE_P(Occupants, StateFileOccupied,
                         ::testing::Values(Occupant{"Fifo", false}, Occupant{"LinkToAFifo", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmaris::e2e
