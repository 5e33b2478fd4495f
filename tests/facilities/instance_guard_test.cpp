// The single-instance guard against a real, private D-Bus session bus: the
// probe program (instance_probe.cpp) takes the guard the way the facility
// does, in separate processes.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <memory>

#include "process.h"
#include "shell/bridge/json.h"
#include "shell/facilities/instance_guard.h"

namespace velmaris::shell::facilities {
namespace {

namespace fs = std::filesystem;
using test::Child;

constexpr const char* kIdentifier = "app.velmaris.desktop";

class InstanceGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmaris-instance-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    bus_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session",
                                                            "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus_->started());
    auto address = bus_->read_line();
    ASSERT_TRUE(address && !address->empty()) << "dbus-daemon printed no address";
    env_ = {{"DBUS_SESSION_BUS_ADDRESS", *address},
            {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()}};
  }
  void TearDown() override {
    bus_.reset();
    fs::remove_all(dir_);
  }

  std::unique_ptr<Child> launch(std::vector<std::string> args = {}, const std::string& cwd = {}) {
    std::vector<std::string> argv{PROBE_PATH, kIdentifier};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Child>(argv, env_, cwd);
  }
  // Starts a primary and waits until it owns the identifier.
  std::unique_ptr<Child> primary(const char* expected = "primary") {
    auto child = launch();
    EXPECT_EQ(child->read_line().value_or("<nothing>"), expected);
    return child;
  }

  fs::path dir_;
  std::unique_ptr<Child> bus_;
  std::map<std::string, std::string> env_;
};

TEST_F(InstanceGuardTest, LaterLaunchHandsItsArgumentsAndFolderToThePrimaryAndExitsZero) {
  auto first = primary();
  const std::vector<std::string> args{"--open-url", "velmaris://a", "https://b.example/",
                                      "plain arg", ""};
  auto second = launch(args, dir_.string());
  EXPECT_EQ(second->wait(), 0);
  EXPECT_FALSE(second->read_line()) << "a later launch prints nothing";

  auto line = first->read_line();
  ASSERT_TRUE(line);
  const Json got = Json::parse(*line);
  std::vector<std::string> expected{PROBE_PATH, kIdentifier};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(got["args"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(got["cwd"], dir_.string());

  // Each later launch arrives once, in order.
  for (const char* link : {"velmaris://1", "velmaris://2"}) {
    auto next = launch({"--open-url", link});
    EXPECT_EQ(next->wait(), 0);
    auto seen = first->read_line();
    ASSERT_TRUE(seen);
    EXPECT_EQ(Json::parse(*seen)["args"].back(), link);
  }
}

// The launcher's token travels with the hand-off so that the primary can
// bring its window forward: Wayland's when both are set.
TEST_F(InstanceGuardTest, LaterLaunchHandsOverItsLaunchersActivationToken) {
  auto first = primary();
  struct Case {
    const char* wayland;  // XDG_ACTIVATION_TOKEN, null: unset
    const char* x11;      // DESKTOP_STARTUP_ID, null: unset
    const char* expected;
  };
  for (const Case& c :
       {Case{"wl-token-1", nullptr, "wl-token-1"}, Case{nullptr, "x11-id_TIME42", "x11-id_TIME42"},
        Case{"wl-token-2", "x11-id_TIME43", "wl-token-2"}, Case{nullptr, nullptr, ""}}) {
    SCOPED_TRACE(std::string(c.wayland ? c.wayland : "(unset)") + " / " +
                 (c.x11 ? c.x11 : "(unset)"));
    // An empty value removes the variable (also one this test inherited).
    env_["XDG_ACTIVATION_TOKEN"] = c.wayland != nullptr ? c.wayland : "";
    env_["DESKTOP_STARTUP_ID"] = c.x11 != nullptr ? c.x11 : "";
    auto later = launch();
    EXPECT_EQ(later->wait(), 0);
    auto seen = first->read_line();
    ASSERT_TRUE(seen);
    EXPECT_EQ(Json::parse(*seen)["token"], c.expected);
  }
}

TEST_F(InstanceGuardTest, ACrashedPrimaryLeavesNothingBehind) {
  auto first = primary();
  first->kill_now();
  EXPECT_EQ(first->wait(), -SIGKILL);
  auto next = primary();
  auto later = launch({"x"});
  EXPECT_EQ(later->wait(), 0);
  EXPECT_TRUE(next->read_line());
}

TEST_F(InstanceGuardTest, TenSimultaneousLaunchesLeaveExactlyOnePrimary) {
  std::vector<std::unique_ptr<Child>> launches;
  for (int i = 0; i < 10; ++i)
    launches.push_back(launch({"--open-url", "velmaris://" + std::to_string(i)}));
  int primaries = 0, handed_over = 0;
  Child* the_primary = nullptr;
  for (auto& child : launches) {
    // A primary prints "primary" and keeps running; the others exit 0 after
    // their hand-off and print nothing.
    auto first_line = child->read_line();
    if (first_line == "primary") {
      ++primaries;
      the_primary = child.get();
    } else {
      EXPECT_FALSE(first_line) << *first_line;
      EXPECT_EQ(child->wait(), 0);
      ++handed_over;
    }
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(handed_over, 9);
  ASSERT_NE(the_primary, nullptr);
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(the_primary->read_line()) << "hand-off " << i;
}

TEST_F(InstanceGuardTest, ALaterLaunchGivesUpOnAPrimaryThatNeverAnswers) {
  env_["PROBE_HANG"] = "1";
  auto hung = primary();
  env_.erase("PROBE_HANG");
  env_["PROBE_HANDOFF_LIMIT_MS"] = "300";
  auto later = launch({"--open-url", "velmaris://a"});
  // GLib asks the primary for its actions while registering: that is where
  // a hung primary is noticed.
  EXPECT_EQ(later->read_line().value_or("<nothing>"),
            "error: single instance: the running instance of app.velmaris.desktop does not answer");
  EXPECT_EQ(later->wait(), 101);
}

// A later launch is answered once its arguments are the primary's: it does
// not wait for what the primary then does with them. Here the primary's
// handler cannot finish before the later launch has ended.
TEST_F(InstanceGuardTest, ALaterLaunchEndsWithoutWaitingForThePrimarysHandler) {
  struct Case {
    const char* transport;
    bool bus;
    const char* later_says;  // the later launch's own line, if any
  };
  for (const Case& c :
       {Case{"session bus", true, nullptr}, Case{"lock holder's channel", false, "locked-out"}}) {
    SCOPED_TRACE(c.transport);
    const fs::path released = dir_ / "released";
    fs::remove(released);
    auto env = env_;
    if (!c.bus) env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_ / "no-bus").string();
    env_["PROBE_HOLD"] = released.string();
    auto first = primary(c.bus ? "primary" : "primary-lock");
    env_.erase("PROBE_HOLD");
    // Generous, yet short of the minute the handler could wait.
    env_["PROBE_HANDOFF_LIMIT_MS"] = "15000";
    auto later = launch({"--open-url", "velmaris://held"});
    if (c.later_says != nullptr) {
      EXPECT_EQ(later->read_line().value_or("<nothing>"), c.later_says);
    }
    EXPECT_EQ(later->wait(), 0);
    std::FILE* f = std::fopen(released.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    auto seen = first->read_line();
    ASSERT_TRUE(seen);
    EXPECT_EQ(Json::parse(*seen)["args"].back(), "velmaris://held");
    first->kill_now();
    first->wait();
    env_ = env;
  }
}

TEST_F(InstanceGuardTest, WithoutASessionBusALockFileKeepsLaunchesUnique) {
  env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_ / "no-bus").string();
  env_["DISPLAY"] = "";
  auto first = primary("primary-lock");
  EXPECT_TRUE(fs::exists(InstanceGuard::lock_path(kIdentifier)) ||
              fs::exists(dir_ / "runtime" / (std::string(kIdentifier) + ".lock")));

  auto second = launch({"--open-url", "velmaris://a"});
  EXPECT_EQ(second->read_line().value_or("<nothing>"), "locked-out");
  EXPECT_EQ(second->wait(), 0);

  // The kernel drops the lock with its holder.
  first->kill_now();
  first->wait();
  auto third = primary("primary-lock");
}

// Without a session bus the lock holder's own channel carries later launches:
// each arrives whole and in order, with its folder and token, and the launch
// ends with status 0. The channel is the user's alone.
TEST_F(InstanceGuardTest, WithoutASessionBusLaterLaunchesReachTheLockHolderInOrder) {
  env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_ / "no-bus").string();
  auto first = primary("primary-lock");
  const fs::path channel = dir_ / "runtime" / kIdentifier / "hand-off";
  ASSERT_TRUE(fs::is_socket(channel)) << channel;
  EXPECT_EQ(fs::status(channel.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(channel).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  env_["XDG_ACTIVATION_TOKEN"] = "wl-token-7";
  for (const char* link : {"velmaris://1", "velmaris://2", "velmaris://3"}) {
    auto later = launch({"--open-url", link}, dir_.string());
    EXPECT_EQ(later->read_line().value_or("<nothing>"), "locked-out");
    EXPECT_EQ(later->wait(), 0);
    auto seen = first->read_line();
    ASSERT_TRUE(seen) << link;
    const Json got = Json::parse(*seen);
    EXPECT_EQ(got["args"], Json({PROBE_PATH, kIdentifier, "--open-url", link}));
    EXPECT_EQ(got["cwd"], dir_.string());
    EXPECT_EQ(got["token"], "wl-token-7");
  }
}

// What a later launch cannot hand over it does not report as handed over.
// Whatever reaches the channel, the lock holder keeps serving.
TEST_F(InstanceGuardTest, WithoutASessionBusALaunchNothingCarriesFailsAndSaysWhy) {
  env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_ / "no-bus").string();
  auto first = primary("primary-lock");
  const fs::path channel = dir_ / "runtime" / kIdentifier / "hand-off";
  ASSERT_TRUE(fs::is_socket(channel));

  // Messages that are no launch: closed without an answer.
  auto send_raw = [&](const std::string& bytes) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", channel.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    shutdown(fd, SHUT_WR);
    char answer = 0;
    EXPECT_EQ(read(fd, &answer, 1), 0) << "answered a message that is no launch";
    close(fd);
  };
  send_raw(std::string("\xff\xff\xff\xff", 4));            // longer than any launch may be
  send_raw(std::string("\x00\x00\x00\x10", 4) + "short");  // ends before its length
  send_raw(std::string("\x00\x00\x00\x00", 4));            // empty

  auto handed = launch({"--open-url", "velmaris://after"});
  EXPECT_EQ(handed->read_line().value_or("<nothing>"), "locked-out");
  EXPECT_EQ(handed->wait(), 0);
  auto seen = first->read_line();
  ASSERT_TRUE(seen);
  EXPECT_EQ(Json::parse(*seen)["args"].back(), "velmaris://after");

  // The channel is gone while the lock is held: the link cannot travel.
  fs::remove(channel);
  auto lost = launch({"--open-url", "velmaris://lost"});
  const std::string said = lost->read_line().value_or("<nothing>");
  EXPECT_EQ(said.rfind("not-handed-over: another instance of app.velmaris.desktop is running, but "
                       "this launch cannot be handed to it: cannot reach it",
                       0),
            0u)
      << said;
  EXPECT_NE(lost->wait(), 0);
}

TEST(InstanceGuard, LockFileLivesInTheRuntimeFolderOrAPerUserTmpName) {
  const char* saved = g_getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved ? saved : "";
  g_setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime", TRUE);
  EXPECT_EQ(InstanceGuard::lock_path("app.velmaris-x.desktop"),
            "/tmp/app_velmaris_x_desktop_si." + std::to_string(getuid()) + ".lock");
  g_setenv("XDG_RUNTIME_DIR", "/tmp", TRUE);  // not ours: owned by root, shared
  if (getuid() != 0) {
    EXPECT_EQ(InstanceGuard::lock_path("a.b").rfind("/tmp/a_b_si.", 0), 0u);
  }
  if (saved) {
    g_setenv("XDG_RUNTIME_DIR", keep.c_str(), TRUE);
  } else {
    g_unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST(InstanceGuard, RefusesAnInvalidIdentifier) {
  for (const char* id :
       {"", "velmaris", "app..velmaris", "1app.velmaris", "app/velmaris.desktop"}) {
    auto guard = InstanceGuard::acquire(id, nullptr);
    EXPECT_FALSE(guard) << id;
    if (!guard) {
      EXPECT_NE(guard.error().find("invalid application identifier"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace velmaris::shell::facilities
