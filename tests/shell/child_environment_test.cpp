// What a program started for the user gets as its environment: the one this
// process started with, whatever the process set for itself since.
#include "shell/child_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace velmaris::shell {
namespace {

using Entries = std::vector<std::string>;
using Changes = std::vector<EnvironmentChange>;

// Applies `changes` to `now`, as the launch context does, giving the
// program's environment in name order.
Entries applied(Entries now, const Changes& changes) {
  for (const EnvironmentChange& c : changes) {
    std::erase_if(now, [&](const std::string& e) { return e.rfind(c.name + "=", 0) == 0; });
    if (c.value) now.push_back(c.name + "=" + *c.value);
  }
  std::sort(now.begin(), now.end());
  return now;
}

struct Case {
  const char* what;
  Entries at_start;
  Entries now;
  Entries child;  // what the program gets, in name order
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ChildEnvironment : public ::testing::TestWithParam<Case> {};

TEST_P(ChildEnvironment, IsTheEnvironmentTheProcessStartedWith) {
  const Case& c = GetParam();
  const Changes changes = StartEnvironment(c.at_start).changes_for_child(c.now);
  EXPECT_EQ(applied(c.now, changes), c.child);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChildEnvironment,
    ::testing::Values(
        Case{"nothing changed: nothing to do",
             {"HOME=/home/u", "PATH=/usr/bin"},
             {"HOME=/home/u", "PATH=/usr/bin"},
             {"HOME=/home/u", "PATH=/usr/bin"}},
        Case{"our renderer choices stay with us",
             {"HOME=/home/u"},
             {"GDK_DEBUG=gl-disable", "GSK_RENDERER=cairo", "HOME=/home/u"},
             {"HOME=/home/u"}},
        Case{"the user's own renderer passes, our debug flag does not",
             {"GSK_RENDERER=cairo", "HOME=/home/u"},
             {"GDK_DEBUG=gl-disable", "GSK_RENDERER=cairo", "HOME=/home/u"},
             {"GSK_RENDERER=cairo", "HOME=/home/u"}},
        Case{"a value we changed goes back to the user's",
             {"WAYLAND_DISPLAY=/run/user/1000/wayland-0"},
             {"WAYLAND_DISPLAY=app.example-wayland"},
             {"WAYLAND_DISPLAY=/run/user/1000/wayland-0"}},
        Case{"a value we removed comes back",
             {"GDK_DEBUG=", "LANG=de_DE.UTF-8"},
             {"LANG=de_DE.UTF-8"},
             {"GDK_DEBUG=", "LANG=de_DE.UTF-8"}},
        Case{"our launch's tokens are spent, whether still set or not",
             {"DESKTOP_STARTUP_ID=ours_TIME1", "HOME=/h", "XDG_ACTIVATION_TOKEN=ours"},
             {"HOME=/h", "XDG_ACTIVATION_TOKEN=ours"},
             {"HOME=/h"}},
        Case{"a value holding '=' is kept whole", {"OPTS=a=b=c"}, {"OPTS=x"}, {"OPTS=a=b=c"}},
        Case{"entries without a name or '=' are ignored",
             {"=odd", "junk", "A=1"},
             {"A=1", "B=2"},
             {"A=1"}}));

// The environment is captured when asked: later changes are the process's own.
TEST(StartEnvironment, CapturesTheProcessEnvironmentAsItWas) {
  ::setenv("VELMARIS_TEST_USER_VALUE", "mine", 1);
  ::unsetenv("VELMARIS_TEST_OWN_VALUE");
  const StartEnvironment start = StartEnvironment::capture();
  ::setenv("VELMARIS_TEST_USER_VALUE", "changed", 1);
  ::setenv("VELMARIS_TEST_OWN_VALUE", "ours", 1);
  Entries now;
  for (char** e = environ; *e != nullptr; ++e) now.emplace_back(*e);
  const Changes changes = start.changes_for_child(now);
  EXPECT_EQ(changes, (Changes{{"VELMARIS_TEST_OWN_VALUE", std::nullopt},
                              {"VELMARIS_TEST_USER_VALUE", "mine"}}));
  ::unsetenv("VELMARIS_TEST_OWN_VALUE");
  ::unsetenv("VELMARIS_TEST_USER_VALUE");
}

// So is the file-creation mask, and reading it leaves the mask alone.
TEST(StartEnvironment, CapturesTheFileCreationMaskAsItWas) {
  const mode_t before = ::umask(027);
  const StartEnvironment start = StartEnvironment::capture();
  const mode_t after_capture = ::umask(077);
  EXPECT_EQ(after_capture, 027);
  EXPECT_EQ(start.umask(), 027);
  ::umask(before);
}

}  // namespace
}  // namespace velmaris::shell
