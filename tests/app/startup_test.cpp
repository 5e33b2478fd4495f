// Start-up failures of the real assembly, each in a child process.
#include <gtest/gtest.h>

#include <string>

#include "child.h"
#include "temp_dir.h"

namespace velmaris::app {
namespace {

// Runs the probe with no session bus and a private runtime folder, so that
// the single-instance facility falls back to a lock file of its own.
testing::ChildOutcome run_probe(const std::string& mode, const testing::TempDir& runtime_dir) {
  auto out = testing::run_child(
      {PROBE_PATH, mode},
      {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime_dir.path().string() + "/no-bus"},
       {"XDG_RUNTIME_DIR", runtime_dir.path().string()},
       {"DISPLAY", ""},
       {"WAYLAND_DISPLAY", ""}});
  EXPECT_TRUE(out.started) << PROBE_PATH;
  return out;
}

struct StartupCase {
  const char* mode;
  const char* message;  // a line of standard error
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.mode; }

class StartupFailure : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupFailure, EndsWithStatus101AndSaysWhy) {
  testing::TempDir runtime_dir;
  const testing::ChildOutcome out = run_probe(GetParam().mode, runtime_dir);
  EXPECT_EQ(out.status, 101) << out.err;
  EXPECT_NE(out.err.find(std::string(GetParam().message) + "\n"), std::string::npos) << out.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupFailure,
    ::testing::Values(
        StartupCase{"bad-origin", "valid site URL: invalid domain character"},
        StartupCase{"failing-facility",
                    "error while running Velmaris: failed to initialise facility refusing: this "
                    "facility never starts"},
        // A setup hook that cannot build its window ends the process before
        // the user sees anything, with the hook's error.
        StartupCase{"no-window", "error while running Velmaris: no window backend is loaded"}));

}  // namespace
}  // namespace velmaris::app
