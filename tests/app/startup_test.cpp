// Start-up failures of the real assembly, each in a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_dir.h"

extern char** environ;

namespace velmaris::app {
namespace {

struct Outcome {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string err;  // standard error
};

// Runs the probe with no session bus and a private runtime folder, so that
// the single-instance facility falls back to a lock file of its own.
Outcome run_probe(const std::string& mode, const testing::TempDir& runtime_dir) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "DBUS_SESSION_BUS_ADDRESS" || name == "XDG_RUNTIME_DIR" || name == "DISPLAY" ||
        name == "WAYLAND_DISPLAY") {
      continue;
    }
    env_store.push_back(entry);
  }
  env_store.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime_dir.path().string() +
                      "/no-bus");
  env_store.push_back("XDG_RUNTIME_DIR=" + runtime_dir.path().string());
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string probe = PROBE_PATH;
  std::string mode_arg = mode;
  char* argv[] = {probe.data(), mode_arg.data(), nullptr};

  int err_pipe[2];
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(err_pipe[1]);
  Outcome out;
  if (spawned != 0) {
    close(err_pipe[0]);
    ADD_FAILURE() << "cannot start " << probe;
    return out;
  }
  char buf[4096];
  for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.err.append(buf, static_cast<std::size_t>(n));
  }
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  const Outcome out = run_probe(GetParam().mode, runtime_dir);
  EXPECT_EQ(out.status, 101) << out.err;
  EXPECT_NE(out.err.find(std::string(GetParam().message) + "\n"), std::string::npos) << out.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupFailure,
    ::testing::Values(
        StartupCase{"bad-origin", "valid site URL: invalid domain character"},
        StartupCase{"failing-facility",
                    "error while running Velmaris: failed to initialise facility refusing: this "
                    "facility never starts"}));

// A setup hook that cannot build its window ends the process before the
// user sees anything.
TEST(StartupFailure, SetupHookErrorEndsTheProcess) {
  testing::TempDir runtime_dir;
  const Outcome out = run_probe("no-window", runtime_dir);
  EXPECT_EQ(out.status, 101) << out.err;
}

}  // namespace
}  // namespace velmaris::app
