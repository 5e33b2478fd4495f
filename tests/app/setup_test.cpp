// The setup hook on a real shell runtime: the window it asks for, the
// handlers it attaches, and intake started before the window.
#include "app/setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands.h"
#include "app/intake.h"
#include "app/navigation.h"
#include "app/pending_links.h"
#include "recording.h"
#include "shell/context.h"
#include "shell/facilities/deep_link.h"
#include "shell/facilities/single_instance.h"
#include "shell/runtime.h"
#include "test_backend.h"

namespace velmaris::app {
namespace {

using shell::Json;
using testing::RecordingBackend;
using testing::RecordingOpener;
using testing::RecordingWindow;

// Compared character for character with the script the window carries, so even a whitespace change
// there has to be repeated here. The script falls back to the root element because the document
// may have no head yet when it runs.
const char* const kHideStatic =
    "(() => {\n"
    "  const style = document.createElement('style');\n"
    "  style.textContent = '.seo-static { display: none !important; }';\n"
    "  (document.head || document.documentElement).appendChild(style);\n"
    "})();";
const char* const kTitleBarMarker = "window.__VELMARIS_TITLEBAR__ = 'overlay';";

// SetUp builds the application but does not run the setup hook; each test calls setup() itself,
// and can first arm a failure or fill the queue. The hook then acts on the recording backend and
// opener, which the tests read through plain pointers.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can use app_ and the
    // two pointers unchecked.
    auto builder = shell::Builder::create();
    ASSERT_TRUE(builder) << builder.error();
    auto opener = std::make_unique<RecordingOpener>();
    // The address is taken before ownership moves into the builder; afterwards there is no other
    // way here to read what was recorded.
    opener_ = opener.get();
    builder->plugin(shell::make_deep_link()).plugin(std::move(opener)).manage<PendingLinks>();
    // The handle must be taken now, because build_headless consumes the builder.
    app_ = builder->handle();
    auto backend = std::make_unique<RecordingBackend>(*app_);
    backend_ = backend.get();
    app_->runtime().set_backend(std::move(backend));
    app_->runtime().set_emit_hook([](std::string_view, const Json&) -> Result<void> { return {}; });
    shell::BuildContext context;
    context.identifier = "app.velmaris.desktop.test";
    // The key matches the facility's name, and the scheme is the one used by the links in these
    // tests.
    context.plugins.emplace("deep-link",
                            Json{{"desktop", {{"schemes", Json::array({"velmaris"})}}}});
    auto app = std::move(*builder).build_headless(std::move(context));
    ASSERT_TRUE(app) << app.error();
    // The application is never destroyed, so backend_ and opener_ do not dangle while a test is
    // running.
    testing::keep_until_exit(std::move(*app));
  }

  // The setup hook as run() installs it, with the web origin `origin`.
  Result<void> setup(std::string_view origin) {
    // Collecting the message and returning lets the hook carry on to its own error result, so a
    // test can compare the two.
    return setup_main_window(*app_, origin, [this](const std::string& message) {
      bad_origin_messages_.push_back(message);
    });
  }

  std::optional<shell::AppHandle> app_;
  std::vector<std::string> bad_origin_messages_;
  // Neither pointer owns its object.
  RecordingBackend* backend_ = nullptr;
  RecordingOpener* opener_ = nullptr;
};

TEST_F(Setup, BuildsTheMainWindowAsConfigured) {
  ASSERT_TRUE(setup("https://app.velmaris.example/start?x=1"));
  ASSERT_EQ(backend_->windows.size(), 1u);
  const shell::WindowSpec& spec = backend_->windows[0]->spec();
  EXPECT_EQ(spec.label, "main");
  EXPECT_EQ(spec.url.href(), "https://app.velmaris.example/start?x=1");
  EXPECT_EQ(spec.title, "Velmaris");
  ASSERT_TRUE(spec.inner_size);
  EXPECT_EQ(spec.inner_size->width, 1360);
  EXPECT_EQ(spec.inner_size->height, 880);
  ASSERT_TRUE(spec.min_inner_size);
  EXPECT_EQ(spec.min_inner_size->width, 960);
  EXPECT_EQ(spec.min_inner_size->height, 640);
  EXPECT_TRUE(spec.center);
  EXPECT_EQ(spec.user_agent,
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
            "Gecko) Version/18.0 Safari/605.1.15 VelmarisDesktop/1.0");
  // The vector comparison also fixes the order: the hiding script first, the title bar marker
  // second.
  EXPECT_EQ(spec.initialization_scripts, (std::vector<std::string>{kHideStatic, kTitleBarMarker}));
  EXPECT_EQ(spec.title_bar_style, shell::TitleBarStyle::Overlay);
  EXPECT_TRUE(spec.hidden_title);
  EXPECT_TRUE(spec.ask_permissions);
  EXPECT_TRUE(spec.remember_state);
  // For the two handlers this checks only that one is attached; the next two tests call them.
  EXPECT_TRUE(spec.on_navigation);
  EXPECT_TRUE(spec.on_download);
}

TEST_F(Setup, NavigationHandlerReachesTheOpener) {
  ASSERT_TRUE(setup("https://app.velmaris.example/"));
  const shell::WindowSpec& spec = backend_->windows[0]->spec();
  auto own = url::Url::parse("https://app.velmaris.example/other");
  auto outside = url::Url::parse("HTTPS://Example.ORG");
  EXPECT_TRUE(spec.on_navigation(*own, false));
  EXPECT_FALSE(spec.on_navigation(*outside, true));
  EXPECT_EQ(opener_->opened, std::vector<std::string>{"https://example.org/"});
  // Unasked hand-offs are limited for the window.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(spec.on_navigation(*outside, false));
  // The extra 1 is the asked-for hand-off above, which does not use up the allowance. The loop has
  // to try more often than kMaxUnasked for the limit to show, so raising that constant means
  // raising the 5 as well.
  EXPECT_EQ(opener_->opened.size(), 1u + HandOffLimit::kMaxUnasked);
}

TEST_F(Setup, DownloadHandlerRevealsThroughTheApplicationsOpener) {
  ASSERT_TRUE(setup("https://app.velmaris.example/"));
  RecordingWindow& window = *backend_->windows[0];
  auto url = url::Url::parse("https://app.velmaris.example/r.pdf");
  const shell::DownloadOrigin service{url::Url::parse("https://app.velmaris.example/").value()};
  shell::DownloadEvent finished = shell::DownloadFinished{*url, "/d/r.pdf", true, service};
  // Both events are answered with true; the success flag alone decides whether the file is
  // revealed, so x.pdf is missing from the list below.
  EXPECT_TRUE(window.spec().on_download(finished));
  shell::DownloadEvent failed = shell::DownloadFinished{*url, "/d/x.pdf", false, service};
  EXPECT_TRUE(window.spec().on_download(failed));
  EXPECT_EQ(opener_->revealed, std::vector<std::filesystem::path>{"/d/r.pdf"});
}

TEST_F(Setup, StartsLinkIntakeBeforeTheWindow) {
  ASSERT_TRUE(setup("https://app.velmaris.example/"));
  // Plays a second start of the program with these arguments and working directory. One launch
  // does two things: its link lands in the queue, and the existing window is brought forward.
  shell::take_later_launch(*app_, on_second_launch,
                           {{"velmaris", "--open-url", "velmaris://after"}, "/"});
  EXPECT_EQ(app_->state<PendingLinks>().take_all(), std::vector<std::string>{"velmaris://after"});
  // The order matters: the window is restored and shown before it is given focus.
  EXPECT_EQ(backend_->windows[0]->calls,
            (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

// Nothing that can fail comes before the intake: with a web origin that does
// not parse, links already reach the queue when the hook gives up.
TEST_F(Setup, StartsLinkIntakeBeforeTheWebOriginCanFail) {
  // The space in the host makes the address unparsable.
  auto result = setup("https://exa mple.example/");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "valid site URL: invalid domain character");
  EXPECT_EQ(bad_origin_messages_, std::vector<std::string>{result.error()});
  EXPECT_TRUE(backend_->windows.empty());
  // No window exists at this point, so the launch handler has to queue the link without one to
  // raise.
  shell::take_later_launch(*app_, on_second_launch,
                           {{"velmaris", "--open-url", "velmaris://kept"}, "/"});
  EXPECT_EQ(app_->state<PendingLinks>().take_all(), std::vector<std::string>{"velmaris://kept"});
}

TEST_F(Setup, AWindowTheShellCannotCreateIsTheHooksError) {
  // The backend clears this flag when it fails, so only the next window is refused.
  backend_->fail_next = true;
  auto result = setup("https://app.velmaris.example/");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cannot create the web view");
}

// The command handler as the bridge calls it: the queue and the opener are
// found through the application.
TEST_F(Setup, CommandHandlerReachesTheQueueAndTheOpener) {
  // The setup hook is not run here: dispatch needs the managed queue and the opener, but no
  // window.
  app_->state<PendingLinks>().push({"velmaris://queued"});
  // The call lives on the stack, and the pointer from answer_later does not own it, so it must be
  // answered before this test ends.
  testing::RecordedCall take("take_deep_links", Json::object());
  EXPECT_TRUE(dispatch(*app_, take));
  EXPECT_EQ(take.resolved, Json::array({"velmaris://queued"}));

  testing::RecordedCall open("open_external", Json{{"url", "mailto:a@b.example"}});
  EXPECT_TRUE(dispatch(*app_, open));
  // A JSON null is still an answer; a call that was never resolved would hold no value and fail
  // this comparison.
  EXPECT_EQ(open.resolved, Json(nullptr));
  EXPECT_EQ(opener_->opened, std::vector<std::string>{"mailto:a@b.example"});

  testing::RecordedCall unknown("get_current", Json::object());
  EXPECT_FALSE(dispatch(*app_, unknown));
  // False means the command is not one of the application's own, and the call is left unanswered,
  // neither resolved nor rejected.
  EXPECT_EQ(unknown.answers, 0);
}

}  // namespace
}  // namespace velmaris::app
