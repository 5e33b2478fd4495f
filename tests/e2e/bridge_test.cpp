// The page bridge end to end: what the service's page, a partner's page and
// a foreign frame can call in the real window, and which documents receive
// events.
#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace velmaris::e2e {
namespace {

const std::string kPartnerHost = "accounts.google.com";

Json refusal(const std::string& command) {
  return {{"ok", false}, {"error", "Command " + command + " not allowed by ACL"}};
}

// Every operation the page scripts offer (as the test pages name them).
const std::vector<std::string> kAllOperations = {"take_deep_links",
                                                 "open_external",
                                                 "plugin:event|listen",
                                                 "plugin:event|unlisten",
                                                 "plugin:window|start_dragging",
                                                 "plugin:window|internal_toggle_maximize",
                                                 "plugin:event|emit",
                                                 "plugin:deep-link|get_current",
                                                 "plugin:deep-link|is_registered",
                                                 "plugin:deep-link|register",
                                                 "plugin:deep-link|unregister",
                                                 "plugin:opener|open_url",
                                                 "plugin:opener|open_path",
                                                 "plugin:opener|reveal_item_in_dir",
                                                 "no_such_command"};

class Bridge : public AppTest {
 protected:
  // Hands `link` to the running instance as a later launch does.
  void hand_over(const std::string& link) {
    LaunchOptions options;
    options.args = {"--open-url", link};
    const RunResult later = h().run_app(options);
    ASSERT_TRUE(later.status.success()) << later.status.describe() << "\n" << later.err;
  }
  static LaunchOptions with_link(const std::string& link) {
    LaunchOptions options;
    options.args = {"--open-url", link};
    return options;
  }
  void expect_globals(const Json& globals) {
    EXPECT_EQ(globals["global"], "object");
    EXPECT_EQ(globals["invoke"], "function");
    EXPECT_EQ(globals["deepLink"],
              Json::array({"getCurrent", "isRegistered", "onOpenUrl", "register", "unregister"}));
    EXPECT_EQ(globals["opener"], Json::array({"openPath", "openUrl", "revealItemInDir"}));
    // Neither the message handler nor the bridge world's globals are within
    // the page's reach.
    EXPECT_EQ(globals["handlerInPageWorld"], false);
    EXPECT_EQ(globals["worldGlobalVisible"], "undefined");
  }
};

TEST_F(Bridge, TheServicePageGetsTheSixCommandsAndNothingElse) {
  h().serve_root("bridge/service.html");
  h().launch();
  const Report r = h().wait_for_report("service");
  const Json& b = r.body;
  EXPECT_EQ(b["take"], (Json{{"ok", true}, {"value", Json::array()}}));
  expect_globals(b["globals"]);
  EXPECT_EQ(b["direct"], "TypeError") << "the page's world must not reach the message handler";

  const Json& results = b["results"];
  EXPECT_EQ(results["open_external"],
            (Json{{"ok", false}, {"error", "Only https and mailto links can be opened."}}));
  EXPECT_EQ(b["missingUrl"], (Json{{"ok", false},
                                   {"error",
                                    "invalid args `url` for command `open_external`: command "
                                    "open_external missing required key url"}}));
  EXPECT_EQ(b["huge"], (Json{{"ok", false}, {"error", "page call refused: message too large"}}));
  EXPECT_EQ(b["deep"],
            (Json{{"ok", false}, {"error", "page call refused: message nested too deeply"}}));
  EXPECT_EQ(results["plugin:event|unlisten"], (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(results["plugin:window|internal_toggle_maximize"],
            (Json{{"ok", true}, {"value", nullptr}}));
  // Allowed, but no button is held: the move is not started.
  EXPECT_EQ(b["drag"], (Json{{"ok", false}, {"error", "the primary button is not held"}}));
  for (const char* refused :
       {"plugin:event|emit", "plugin:deep-link|get_current", "plugin:deep-link|is_registered",
        "plugin:deep-link|register", "plugin:deep-link|unregister", "plugin:opener|open_url",
        "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir", "no_such_command"}) {
    EXPECT_EQ(results[refused], refusal(refused)) << refused;
  }
  EXPECT_EQ(b["listen"], (Json{{"ok", true}, {"type", "function"}}));
  EXPECT_EQ(b["onOpenUrl"], (Json{{"ok", true}, {"type", "function"}}));
}

TEST_F(Bridge, EventsReachTheListeningServicePage) {
  h().serve_root("bridge/service.html");
  h().launch();
  h().wait_for_report("service");
  hand_over("velmaris://e2e/event");
  const Report event = h().wait_for_report("deep-link-event");
  EXPECT_EQ(event.body["event"], "deep-link");
  EXPECT_EQ(event.body["payload"], nullptr);
  EXPECT_EQ(event.body["links"], (Json{{"ok", true}, {"value", {"velmaris://e2e/event"}}}));
  const Report urls = h().wait_for_report("new-url");
  EXPECT_EQ(urls.body["urls"], Json::array({"velmaris://e2e/event"}));
}

TEST_F(Bridge, APartnerPageIsRefusedEverythingAndHearsNoEvent) {
  h().serve_root("bridge/goto-partner.html");
  h().launch();
  const Report partner = h().wait_for_report("partner");
  EXPECT_EQ(partner.host, kPartnerHost);
  expect_globals(partner.body["globals"]);  // the scripts are there, partner pages included
  for (const auto& command : kAllOperations)
    EXPECT_EQ(partner.body["results"][command], refusal(command)) << command;
  EXPECT_EQ(partner.body["listen"], refusal("plugin:event|listen"));
  EXPECT_EQ(partner.body["listenNewUrl"], refusal("plugin:event|listen"));

  // A link arrives while the partner's page is shown: the event is broadcast
  // (the queue grows) but the partner's page, which could not subscribe,
  // hears nothing.
  hand_over("velmaris://e2e/while-partner");
  h().serve_root("bridge/go.html", kPartnerHost);
  const Report done = h().wait_for_report("partner-done");
  EXPECT_EQ(done.body["events"], 0);
  // Back on the service's page, the link is waiting.
  const Report service = h().wait_for_report("service");
  EXPECT_EQ(service.body["take"],
            (Json{{"ok", true}, {"value", {"velmaris://e2e/while-partner"}}}));
}

TEST_F(Bridge, ACallPostedJustBeforeNavigatingIsDecidedForItsOwnDocument) {
  // A link is queued at start-up; a partner's page posts take_deep_links
  // around its navigation to the service's page. Had any of those calls been
  // decided on the view's new address, the queue would be empty.
  h().serve_root("bridge/goto-race.html");
  h().launch(with_link("velmaris://e2e/race"));
  const Report service = h().wait_for_report("service");
  EXPECT_EQ(service.body["take"], (Json{{"ok", true}, {"value", {"velmaris://e2e/race"}}}));
}

TEST_F(Bridge, ACrossOriginFrameCannotReachTheBridge) {
  h().serve_root("bridge/frame-host.html");
  h().launch(with_link("velmaris://e2e/frame"));
  const Report frame = h().wait_for_report("frame");
  // A partner's frame, which the navigation policy lets in.
  EXPECT_EQ(frame.host, kPartnerHost);
  const Json& tries = frame.body["tries"];
  EXPECT_EQ(tries["global"], "undefined");
  EXPECT_EQ(tries["handlers"], "none") << tries.dump();  // no message handler at all
  for (const char* name :
       {"post velmarisBridge", "post velmaris", "post ipc", "post bridge", "post invoke"})
    EXPECT_EQ(tries[name], "threw TypeError") << name;
  EXPECT_EQ(tries["event on own document"], "false");  // nobody took the call
  EXPECT_EQ(tries["parent global"], "threw SecurityError");
  EXPECT_EQ(tries["event on parent document"], "threw SecurityError");
  EXPECT_EQ(tries["top global"], "threw SecurityError");
  // The service's page still finds the queued link.
  const Report host = h().wait_for_report("frame-host");
  EXPECT_EQ(host.body["take"], (Json{{"ok", true}, {"value", {"velmaris://e2e/frame"}}}));
}

// Resident memory of process `pid` in KiB (VmRSS), 0 when unknown.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// A page with no rights (anyone can publish under the hosting partner's
// domain) floods the bridge with calls it never awaits: oversized ones,
// posted past the page's global object too, and a thousand small ones at
// once. Each gets a clear refusal, the UI process does not grow with what
// was sent, and a later launch is still taken over meanwhile.
TEST_F(Bridge, AFloodFromAPageWithNoRightsIsRefusedAndCostsTheAppNothing) {
  h().serve_root("bridge/to-flood.html");
  h().launch();
  EXPECT_EQ(h().wait_for_report("ready").body["bridge"], "object");
  const long before = resident_kib(h().app().pid());
  ASSERT_GT(before, 0);
  const RunResult later = h().run_app();
  EXPECT_TRUE(later.status.success()) << later.status.describe() << "\n" << later.err;
  const Report round = h().wait_for_report("flood-round");
  const long after = resident_kib(h().app().pid());
  h().serve_root("bridge/go.html", "demo.firebaseapp.com");
  h().wait_for_report("flood-done");

  const Json& counts = round.body["counts"];
  EXPECT_EQ(counts.value("page call refused: message too large", 0), 365) << counts.dump();
  // At most 64 calls of a document wait for their answers; the others of
  // the thousand are refused at once, the 64 by the access table.
  EXPECT_EQ(counts.value("page call refused: too many calls in flight", 0), 1000 - 64)
      << counts.dump();
  EXPECT_EQ(counts.value("Command take_deep_links not allowed by ACL", 0) +
                counts.value("Command plugin:event|listen not allowed by ACL", 0),
            64)
      << counts.dump();
  EXPECT_EQ(round.body["round"], 1);
  // 1.4 GiB were posted; the UI process saw none of it.
  EXPECT_LT(after - before, 100 * 1024) << "resident KiB before " << before << ", after " << after;
}

// A document at a very long address. The caller's address travels without
// its fragment, so the service's page keeps its commands however long its
// fragment; a partner's page that makes its fragment megabytes long and
// keeps 64 calls in flight is refused by the access table call after call
// and stays usable; calls in flight that would hold too much are refused
// by the page's own bridge. (What such a page costs the app is measured by
// the flood benchmark.)
struct LongAddressCase {
  const char* name;
  const char* page;
  std::string_view host;
  std::size_t length;  // the address is at least this long
  const char* last;    // the answer of a plain call at the end
  bool refused_by_acl;
};

const LongAddressCase kLongAddressCases[] = {
    {"ServiceFragment", "bridge/long-fragment-service.html", kServiceHost, 100 * 1024, "ok []",
     false},
    {"PartnerFragment", "bridge/to-long-fragment.html", "demo.firebaseapp.com", 2u << 20,
     "Command take_deep_links not allowed by ACL", true},
};

void PrintTo(const LongAddressCase& c, std::ostream* out) { *out << c.name; }

class LongAddress : public Bridge, public ::testing::WithParamInterface<LongAddressCase> {};

TEST_P(LongAddress, IsRefusedOnlyWhatItsDocumentMayNotDo) {
  const LongAddressCase& c = GetParam();
  h().serve_root(c.page);
  h().launch();
  const Report done = h().wait_for_report("long-address", std::chrono::seconds(60));
  EXPECT_EQ(done.body["host"], std::string(c.host));
  EXPECT_GE(done.body["length"].get<std::size_t>(), c.length);
  EXPECT_EQ(done.body["last"], c.last) << done.body.dump().substr(0, 2000);
  if (c.refused_by_acl) {
    // Three seconds of 64 calls in flight, every one decided and refused.
    const Json& counts = done.body["counts"];
    EXPECT_GE(done.body["sent"].get<int>(), 64);
    EXPECT_EQ(counts.size(), 1u) << counts.dump();
    EXPECT_EQ(counts.value("Command take_deep_links not allowed by ACL", 0), done.body["sent"]);
    // 20 calls of 200 KiB at once: what waits for an answer stays within
    // 2 MiB, the rest is refused before it leaves the page.
    const Json& burst = done.body["burst"];
    const int decided = burst.value("Command take_deep_links not allowed by ACL", 0);
    const int held_back = burst.value("page call refused: too much data in flight", 0);
    EXPECT_EQ(decided + held_back, 20) << burst.dump();
    EXPECT_GE(decided, 1) << burst.dump();
    EXPECT_LE(decided * 200 * 1024, 2 << 20) << burst.dump();
  }
  // The window still takes a later launch over.
  const RunResult later = h().run_app();
  EXPECT_TRUE(later.status.success()) << later.status.describe() << "\n" << later.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, LongAddress, ::testing::ValuesIn(kLongAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The service's page leaves for a partner's page and comes back from the
// back/forward cache: the same document, still listening, may listen
// again, and gets the next deep link's event through both listeners.
TEST_F(Bridge, ListenersSurviveTheBackForwardCache) {
  h().serve_root("bridge/restore.html");
  h().launch();
  const Report listening = h().wait_for_report("listening");
  EXPECT_EQ(listening.body["first"], "ok");
  h().wait_for_report("partner-shown");
  // The engine decides at "pagehide" whether it keeps the page; where it
  // keeps none (it weighs the machine's memory, among other things), there
  // is nothing to restore.
  const Report hidden = h().wait_for_report("hidden");
  if (hidden.body["persisted"] != true)
    GTEST_SKIP() << "the engine keeps no page in its back/forward cache here";
  const Report restored = h().wait_for_report("restored");
  EXPECT_EQ(restored.body["doc"], listening.body["doc"])
      << "the page was loaded again, not restored";
  EXPECT_EQ(restored.body["again"], "ok");
  hand_over("velmaris://after/restore");
  std::vector<std::string> handlers;
  wait_until(
      [&] {
        handlers.clear();
        for (const Report& r : h().reports())
          if (r.kind() == "event" && r.body["doc"] == listening.body["doc"])
            handlers.push_back(r.body["handler"]);
        return handlers.size() >= 2;
      },
      "the deep-link event in both listeners");
  std::sort(handlers.begin(), handlers.end());
  EXPECT_EQ(handlers, (std::vector<std::string>{"after", "before"}));
}

TEST_F(Bridge, NewWindowLinkClicksGoToTheOpenerWhichIsRefused) {
  h().serve_root("bridge/links.html");
  h().launch();
  const Report r = h().wait_for_report("links");
  struct Expect {
    std::string id;
    Json options;
    bool cancelled;
  };
  const Expect expected[] = {
      {"blank-https", Json::object(), true},
      {"blank-http", Json::object(), true},
      {"blank-mailto", Json::object(), true},
      {"blank-tel", Json::object(), true},
      {"blank-ftp", Json::object(), false},  // not a scheme the hook takes
      {"same", Json::object(), false},       // opens in place
      {"same", {{"ctrlKey", true}}, true},
      {"same", {{"shiftKey", true}}, true},
      {"blank-https", {{"metaKey", true}}, false},
      {"blank-https", {{"altKey", true}}, false},
      {"blank-https", {{"button", 1}}, false},  // not the primary button
      {"nohref", Json::object(), false},
      {"inner-span", Json::object(), true},           // a click inside the link
      {"blank-https", {{"prevented", true}}, false},  // the page cancelled it first
      {"same", {{"baseTarget", "_blank"}}, true},
  };
  const Json& results = r.body["results"];
  ASSERT_EQ(results.size(), std::size(expected));
  std::size_t cancelled = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(expected[i].id + " " + expected[i].options.dump());
    EXPECT_EQ(results[i]["id"], expected[i].id);
    EXPECT_EQ(results[i]["cancelledByHook"], expected[i].cancelled);
    if (expected[i].cancelled) ++cancelled;
  }
  // Each cancelled click asked the opener, which the access table refuses.
  ASSERT_EQ(r.body["refusals"].size(), cancelled);
  for (const auto& refusal : r.body["refusals"])
    EXPECT_EQ(refusal, "Command plugin:opener|open_url not allowed by ACL");
  EXPECT_EQ(r.body["location"], Harness::service_url());
}

// Drag regions under a real window manager: a press and a few pixels of
// movement with the button held move the window; a plain click leaves the
// window manager alone; a double click toggles maximise.
class DragRegion : public Bridge {
 protected:
  void SetUp() override {
    Bridge::SetUp();
    h().start_window_manager();
    h().serve_root("bridge/drag.html");
    h().launch();
    window_ = h().wait_for_window();
    ready_ = h().wait_for_report("drag-ready").body;
  }
  // Screen position of a point of the page.
  std::pair<int, int> at(const char* element, int dx, int dy) {
    const Geometry content = h().content_geometry(window_);
    const Json& box = ready_[element];
    return {content.x + box["x"].get<int>() + dx, content.y + box["y"].get<int>() + dy};
  }
  void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = h().run(argv);
    ASSERT_TRUE(r.status.success()) << r.err;
  }
  static std::string n(int v) { return std::to_string(v); }
  bool maximized() {
    const auto state = h().net_wm_state(window_);
    return std::find(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_VERT") != state.end();
  }

  WindowId window_ = 0;
  Json ready_;
};

TEST_F(DragRegion, APlainClickStartsNoMoveAndADragMovesTheWindow) {
  const Geometry before = h().geometry(window_);
  // Press and release without moving, then wander off and click the probe
  // button. Had a move been started after the release, the window manager
  // would still hold the pointer: the window would follow it and the probe
  // click would never reach the page.
  auto [bx, by] = at("bar", 200, 60);
  auto [px, py] = at("probe", 100, 50);
  xdotool({"mousemove", n(bx), n(by), "click", "1", "mousemove", n(bx + 150), n(by + 80),
           "mousemove", n(px), n(py), "click", "1"});
  h().wait_for_report("probe");
  const Geometry after_click = h().geometry(window_);
  EXPECT_EQ(after_click.x, before.x);
  EXPECT_EQ(after_click.y, before.y);

  // Now a real drag on the region.
  xdotool({"mousemove", n(bx),      n(by),     "mousedown", "1",         "mousemove",
           n(bx + 10),  n(by + 10), "sleep",   "0.5",       "mousemove", n(bx + 40),
           n(by + 30),  "sleep",    "0.2",     "mousemove", n(bx + 80),  n(by + 60),
           "sleep",     "0.2",      "mouseup", "1"});
  wait_until([&] { return h().geometry(window_).x > before.x + 30; },
             "the window to follow the drag");
  EXPECT_GT(h().geometry(window_).y, before.y + 20);
}

TEST_F(DragRegion, ADoubleClickTogglesMaximise) {
  ASSERT_FALSE(maximized());
  auto [bx, by] = at("bar", 300, 60);
  xdotool({"mousemove", n(bx), n(by), "click", "--repeat", "2", "--delay", "80", "1"});
  wait_until([&] { return maximized(); }, "the window to be maximised");
  // The region is at the top of the maximised window as well.
  window_ = h().wait_for_window();
  auto [mx, my] = at("bar", 300, 60);
  // Paced past the double-click interval, so that these two clicks are not
  // counted as the third and fourth of the first pair.
  xdotool(
      {"mousemove", n(mx), n(my), "sleep", "1", "click", "--repeat", "2", "--delay", "80", "1"});
  wait_until([&] { return !maximized(); }, "the window to be restored");
}

}  // namespace
}  // namespace velmaris::e2e
