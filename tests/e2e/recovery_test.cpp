// The window recovers by itself: a service that does not listen, answers
// 502/503/504 or shows a certificate the test CA did not sign; engine
// processes killed under the page; the reload keys. A form is sent once:
// recovery never sends it again and the user's reload asks first.
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "accessibility.h"
#include "harness.h"

namespace velmaris::e2e {
namespace {

using namespace std::chrono_literals;
using Links = std::vector<std::string>;

// The parent of `pid` (0 when it has ended).
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::stoi(line.substr(5)));
  return 0;
}

// Descendants of `ancestor` whose name (as the kernel keeps it, at most 15
// characters) is `comm`. The process table is the machine's: other
// programs' processes of the same name are not ours to kill.
std::set<pid_t> processes_named(std::string_view comm, pid_t ancestor) {
  std::set<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "comm");
    std::string line;
    if (!std::getline(in, line) || line != comm) continue;
    const auto pid = static_cast<pid_t>(std::stoi(name));
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
      if (up == ancestor) {
        found.insert(pid);
        break;
      }
    }
  }
  return found;
}

class Recovery : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    h().start_window_manager();  // keyboard focus for the key presses
  }

  WindowId start(std::string_view page) {
    h().serve_root(page);
    h().launch();
    return h().wait_for_window();
  }

  // The window's text as the user can copy it.
  std::string window_text(WindowId window) {
    h().key("ctrl+a", window);
    h().key("ctrl+c", window);
    return h().clipboard();
  }
  void wait_for_text(WindowId window, std::string_view text) {
    std::string last;
    try {
      wait_until(
          [&] {
            last = window_text(window);
            return last.find(text) != std::string::npos;
          },
          "the window to show \"" + std::string(text) + "\"");
    } catch (const HarnessError&) {
      ADD_FAILURE() << "the window shows:\n" << last;
      throw;
    }
  }

  // A later launch hands `links` to the running app.
  void hand_over(const Links& links) {
    LaunchOptions options;
    options.args = {"--open-url"};
    options.args.insert(options.args.end(), links.begin(), links.end());
    const RunResult later = h().run_app(options);
    EXPECT_TRUE(later.status.success()) << later.status.describe() << "\n" << later.err;
  }
  // Every link the deep-link test page took, in the order of its takes.
  Links taken() {
    std::vector<std::pair<int, Links>> takes;
    for (const auto& r : h().reports())
      if (r.kind() == "take")
        takes.emplace_back(r.body["seq"].get<int>(), r.body["links"].get<Links>());
    std::sort(takes.begin(), takes.end());
    Links all;
    for (auto& [seq, links] : takes) all.insert(all.end(), links.begin(), links.end());
    return all;
  }
  void wait_until_taken(const std::string& link) {
    wait_until(
        [&] {
          const Links all = taken();
          return std::find(all.begin(), all.end(), link) != all.end();
        },
        "the page to take " + link);
  }

  std::size_t requests_for_root() {
    const auto requests = h().requests();
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(),
                      [](const Request& r) { return r.host == kServiceHost && r.path == "/"; }));
  }
  // Kills (SIGKILL) every process named `comm` that is not in `killed` yet,
  // once there is one, and adds them there.
  void kill_new(std::string_view comm, std::set<pid_t>& killed) {
    std::set<pid_t> alive;
    wait_until(
        [&] {
          alive.clear();
          for (pid_t pid : processes_named(comm, h().app().pid()))
            if (!killed.count(pid)) alive.insert(pid);
          return !alive.empty();
        },
        "a running " + std::string(comm));
    for (pid_t pid : alive) ::kill(pid, SIGKILL);
    killed.insert(alive.begin(), alive.end());
  }

  std::vector<Report> reports_of(std::string_view kind) {
    std::vector<Report> out;
    for (auto& r : h().reports())
      if (r.kind() == kind) out.push_back(r);
    return out;
  }

  // Requests with `method` for the address that recovery/form.html sends
  // its form to.
  std::size_t form_requests(std::string_view method) {
    const auto requests = h().requests();
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const Request& r) {
          return r.method == method && r.path == "/__form/recovery/answer.html";
        }));
  }
};

// ---- the service does not listen ----

struct Outage {
  const char* name;
  bool network_at_launch;  // a default route exists when the app starts
  const char* says;        // what the failure view says
};

class ServiceDown : public Recovery, public ::testing::WithParamInterface<Outage> {};

TEST_P(ServiceDown, ShowsTheFailureViewThenLoadsByItselfAndTheQueuedLinksWait) {
  const Outage& outage = GetParam();
  // The namespace has no default route (one an earlier test in the same
  // namespace added goes): the system reports no network until the test
  // adds one.
  (void)h().run({"ip", "route", "del", "default"});
  auto add_route = [&] {
    const RunResult r = h().run({"ip", "route", "add", "default", "dev", "lo"});
    ASSERT_TRUE(r.status.success()) << r.err;
  };
  if (outage.network_at_launch) add_route();
  h().stop_service();
  const WindowId window = start("deeplink/queue.html");
  wait_for_text(window, outage.says);
  wait_for_text(window, "try again by itself");

  // A link that arrives meanwhile waits in the queue: the view takes nothing.
  hand_over({"velmaris://while/down"});

  h().start_service();
  // Without the network coming back, the next timed retry finds the service;
  // with it, the change itself sends the page loading.
  if (!outage.network_at_launch) add_route();
  const Report first = h().wait_for_report(
      [](const Report& r) { return r.kind() == "take" && r.body["reason"] == "load"; },
      "the page's first take");
  EXPECT_EQ(first.body["links"], Json(Links{"velmaris://while/down"}));
  EXPECT_TRUE(h().app().running());
  (void)h().run({"ip", "route", "del", "default"});
}

INSTANTIATE_TEST_SUITE_P(
    Outages, ServiceDown,
    ::testing::Values(Outage{"NoNetworkUntilItComesBack", false, "You are offline"},
                      Outage{"NetworkUpServiceRefuses", true, "The service cannot be reached"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a certificate the test CA did not sign ----

TEST_F(Recovery, UntrustedCertificateShowsTheNotSafeViewWithoutRetryingUntilTheUserReloads) {
  const fs::path cert = h().work() / "stranger.pem";
  const fs::path key = h().work() / "stranger.key";
  const RunResult made = h().run(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-sha256", "-days", "30", "-keyout", key.string(), "-out", cert.string(), "-subj",
       "/CN=app.velmaris.example", "-addext", "subjectAltName=DNS:app.velmaris.example"});
  ASSERT_TRUE(made.status.success()) << made.err;
  h().stop_service();
  h().start_service(cert, key);

  const WindowId window = start("recovery/page.html");
  wait_for_text(window, "The connection is not safe");
  // No request got through, and none comes later: an automatic retry would
  // have come within the first seconds of the back-off.
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(h().requests().empty()) << h().requests().size() << " requests reached the service";
  EXPECT_TRUE(reports_of("loaded").empty());

  // With a valid certificate again, the user's reload loads the page.
  h().stop_service();
  h().start_service();
  h().key("ctrl+r", window);
  h().wait_for_report("loaded");
}

// ---- 502, 503, 504 ----

class Unavailable : public Recovery, public ::testing::WithParamInterface<unsigned> {};

TEST_P(Unavailable, KeepsWhatTheServiceSentUntilItAnswersNormally) {
  h().serve_root_status(GetParam());
  start("recovery/page.html");
  const Report sent = h().wait_for_report("loaded");
  // Retries in the background leave the page on screen...
  wait_until([&] { return requests_for_root() >= 3; }, "two background retries");
  EXPECT_EQ(reports_of("loaded").size(), 1u) << "an unavailable answer replaced the page";
  // ...until an answer that is not 502/503/504 replaces it.
  h().serve_root_status(0);
  const Report normal = h().wait_for_report(
      [](const Report& r) { return r.kind() == "loaded" && r.body["loads"] == 2; },
      "the page to be replaced");
  EXPECT_NE(normal.body["id"], sent.body["id"]);
  // Retries ended with it.
  const std::size_t after = requests_for_root();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(requests_for_root(), after);
}

INSTANTIATE_TEST_SUITE_P(Statuses, Unavailable, ::testing::Values(502u, 503u, 504u));

// ---- engine processes killed under the page ----

struct Kill {
  const char* name;
  const char* process;  // as /proc/<pid>/comm shows it
  int times;
};

class ProcessKilled : public Recovery, public ::testing::WithParamInterface<Kill> {};

TEST_P(ProcessKilled, ThePageComesBackAndTakesDeepLinks) {
  const Kill& kill_spec = GetParam();
  start("deeplink/queue.html");
  h().wait_for_report("ready");
  // Each kill waits until the page is back from the one before: a process
  // killed while it is still being launched makes the engine give up the
  // whole process, which then starts again in place (see
  // WebProcessKilledWhileItStartsTheWindowComesBack); not what this test is
  // about.
  std::set<pid_t> killed;
  std::size_t ready_before_kill = 0;
  for (int round = 0; round < kill_spec.times; ++round) {
    if (round > 0)
      wait_until([&] { return reports_of("ready").size() > ready_before_kill; },
                 "the page to come back");
    ready_before_kill = reports_of("ready").size();
    kill_new(kill_spec.process, killed);
  }
  hand_over({"velmaris://after/the/crash"});
  wait_until_taken("velmaris://after/the/crash");
  EXPECT_TRUE(h().app().running());
}

INSTANTIATE_TEST_SUITE_P(Processes, ProcessKilled,
                         ::testing::Values(Kill{"WebProcessTwiceInARow", "WebKitWebProces", 2},
                                           Kill{"NetworkProcess", "WebKitNetworkPr", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A web process killed in its first milliseconds, before it has told the
// engine its process id (as the system's memory killer may do, or a sandbox
// that cannot be set up): the engine gives up the whole process, which
// starts again in place, so the window comes back with its page and takes
// links as before.
TEST_F(Recovery, WebProcessKilledWhileItStartsTheWindowComesBack) {
  h().serve_root("deeplink/queue.html");
  h().launch();
  const auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
  std::set<pid_t> first;
  while ((first = processes_named("WebKitWebProces", h().app().pid())).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no web process started";
    ASSERT_TRUE(h().app().running()) << h().app().err();
  }
  for (pid_t pid : first) ::kill(pid, SIGKILL);
  h().wait_for_report("ready");
  hand_over({"velmaris://after/an/early/death"});
  wait_until_taken("velmaris://after/an/early/death");
  EXPECT_TRUE(h().app().running());
}

// Website data is the user's alone (see the launch tests), also in the files
// that a network process started after the first one writes: the engine
// starts a new one by itself when the last one ended.
TEST_F(Recovery, WebsiteDataWrittenAfterTheNetworkProcessRestartsIsPrivateToo) {
  start("recovery/storage.html");
  h().wait_for_report("stored");
  std::set<pid_t> killed;
  kill_new("WebKitNetworkPr", killed);
  pid_t restarted = 0;
  wait_until(
      [&] {
        for (pid_t pid : processes_named("WebKitNetworkPr", h().app().pid()))
          if (!killed.count(pid)) restarted = pid;
        return restarted != 0;
      },
      "a new network process");
  // Databases saved from now on were made by the new process.
  const double since = h().reports().back().time_ms;
  wait_until(
      [&] {
        int saved = 0;
        for (const Report& r : reports_of("stored"))
          saved += r.time_ms > since && r.body["saved"] == true;
        return saved >= 3;
      },
      "three databases saved by the new network process");
  const fs::path data = h().xdg_data_home() / "app.velmaris.desktop";
  const fs::path cache = h().xdg_cache_home() / "app.velmaris.desktop";
  const Privacy privacy = privacy_under({data, cache});
  EXPECT_GT(privacy.entries, 0u);
  for (const fs::path& open : privacy.open_to_others) ADD_FAILURE() << "open to others: " << open;
  EXPECT_TRUE(h().app().running());
}

TEST_F(Recovery, WebProcessThatKeepsCrashingEndsInTheFailureViewUntilTheUserTriesAgain) {
  const WindowId window = start("recovery/page.html");
  h().wait_for_report("loaded");
  std::set<pid_t> killed;
  // Four crashes reload the page (at once, then after 1, 2 and 4 s); the
  // fifth in a row gives up.
  for (int crash = 1; crash <= 5; ++crash) {
    const std::size_t loads = reports_of("loaded").size();
    kill_new("WebKitWebProces", killed);
    if (crash < 5)
      wait_until([&] { return reports_of("loaded").size() > loads; },
                 "reload " + std::to_string(crash));
  }
  wait_for_text(window, "The page stopped working");
  const std::size_t loads = reports_of("loaded").size();
  // The view's "Try again" button has the focus.
  h().key("Return", window);
  wait_until([&] { return reports_of("loaded").size() > loads; }, "the page after \"Try again\"");
  EXPECT_TRUE(h().app().running());
}

// ---- forms ----

TEST_F(Recovery, AFormAnswered503IsSentOnceWhileAPageAnswered503IsRetried) {
  // A page loaded by its address: loaded again behind its 503 answer.
  h().serve_root_status(503);
  const WindowId window = start("recovery/page.html");
  h().wait_for_report("loaded");
  wait_until([&] { return requests_for_root() >= 3; }, "two background retries");
  // The next retry gets the form page, which sends its form; the service
  // answers the form with 503 as well.
  h().serve_form_status(503);
  h().serve_root("recovery/form.html");
  h().serve_root_status(0);
  const Report answer = h().wait_for_report("answer");
  // The retries' back-off (1, 2, 4, 8 s) would have sent it four times.
  std::this_thread::sleep_for(15s);
  EXPECT_EQ(form_requests("POST"), 1u);
  EXPECT_EQ(form_requests("GET"), 0u);
  EXPECT_EQ(reports_of("answer").size(), 1u);
  // The service's answer is still the document on screen.
  h().key("x", window);
  EXPECT_EQ(h().wait_for_report("probe").body["id"], answer.body["id"]);
}

TEST_F(Recovery, AFormsAnswerWhoseWebProcessCrashesComesBackByItsAddress) {
  start("recovery/form.html");
  h().wait_for_report("answer");
  std::set<pid_t> killed;
  kill_new("WebKitWebProces", killed);
  wait_until([&] { return reports_of("answer").size() >= 2; }, "the answer to come back");
  EXPECT_EQ(form_requests("POST"), 1u) << "the form was sent again";
  EXPECT_EQ(form_requests("GET"), 1u);
  EXPECT_TRUE(h().app().running());
}

TEST_F(Recovery, ReloadingAFormsAnswerAsksBeforeSendingTheFormAgain) {
  const WindowId window = start("recovery/form.html");
  const Report answer = h().wait_for_report("answer");
  AccessibilityTree tree(h());
  auto question = [&] {
    std::optional<AccessibilityTree::Node> dialog;
    wait_until([&] { return (dialog = tree.window("Send the form again?")).has_value(); },
               "the question");
    return *dialog;
  };

  // Ctrl+R asks. Return takes the default answer, Cancel: nothing is sent
  // and the answer stays on screen.
  h().key("ctrl+r", window);
  const AccessibilityTree::Node asked = question();
  std::vector<std::string> labels;
  collect(asked, {"label"}, labels);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "label: Send the form again?"), labels.end())
      << ::testing::PrintToString(labels);
  h().key("Return", h().wait_for_window("Send the form again?"));
  wait_until([&] { return !tree.window("Send the form again?").has_value(); },
             "the question to go");
  h().key("x", window);
  EXPECT_EQ(h().wait_for_report("probe").body["id"], answer.body["id"]);
  EXPECT_EQ(form_requests("POST"), 1u);

  // F5 asks again; "Send Again" sends it a second time.
  h().key("F5", window);
  const auto send = find_node(question(), [](const AccessibilityTree::Node& n) {
    return n.role == "button" && n.name.rfind("Send Again", 0) == 0;
  });
  ASSERT_TRUE(send.has_value()) << "no Send Again button";
  tree.activate(*send);
  wait_until([&] { return reports_of("answer").size() >= 2; }, "the answer to the second form");
  EXPECT_EQ(form_requests("POST"), 2u);
}

// ---- reload keys ----

TEST_F(Recovery, CtrlRAndF5ReloadUnlessThePageKeepsThem) {
  const WindowId window = start("recovery/page.html");
  h().wait_for_report("loaded");
  auto loaded = [&](int loads) {
    return h().wait_for_report(
        [&](const Report& r) { return r.kind() == "loaded" && r.body["loads"] == loads; },
        "load " + std::to_string(loads));
  };
  h().key("ctrl+r", window);
  loaded(2);
  h().key("F5", window);
  const Report third = loaded(3);

  // From now on the page handles both keys itself.
  for (const auto& [chord, key] : {std::pair{"ctrl+r", "r"}, std::pair{"F5", "F5"}}) {
    h().key(chord, window);
    h().wait_for_report(
        [&](const Report& r) {
          return r.kind() == "key-kept" && r.body["id"] == third.body["id"] && r.body["key"] == key;
        },
        std::string("the page to keep ") + chord);
  }
  h().key("x", window);
  h().wait_for_report([&](const Report& r) { return r.kind() == "probe"; }, "the probe");
  EXPECT_EQ(h().wait_for_report("probe").body["id"], third.body["id"]);
  EXPECT_EQ(reports_of("loaded").size(), 3u);
}

}  // namespace
}  // namespace velmaris::e2e
