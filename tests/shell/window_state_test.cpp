#include "shell/window_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmaris::shell {

void PrintTo(const WindowState& s, std::ostream* out) {
  *out << s.inner_size.width << "x" << s.inner_size.height << (s.maximized ? " maximized" : "");
}

namespace {

namespace fs = std::filesystem;

TEST(WindowState, StoredStateIsReadOnlyWhenWholeAndPlausible) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<WindowState> state;
  };
  const std::vector<Case> cases{
      {"as written", "[Window]\nwidth=1100\nheight=720\nmaximized=false\n",
       WindowState{{1100, 720}, false}},
      {"maximised", "[Window]\nwidth=1400\nheight=900\nmaximized=true\n",
       WindowState{{1400, 900}, true}},
      {"keys in another order, comments, no last line break",
       "# kept by the app\n[Window]\nmaximized=false\nheight=700\nwidth=1000",
       WindowState{{1000, 700}, false}},
      {"smaller than any window may be (fitted later)",
       "[Window]\nwidth=10\nheight=10\nmaximized=false\n", WindowState{{10, 10}, false}},
      {"largest side", "[Window]\nwidth=32767\nheight=32767\nmaximized=false\n",
       WindowState{{32767, 32767}, false}},
      {"empty", "", std::nullopt},
      {"binary garbage",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0",
                   10),
       std::nullopt},
      {"no group", "width=1100\nheight=720\nmaximized=false\n", std::nullopt},
      {"another group", "[Other]\nwidth=1100\nheight=720\nmaximized=false\n", std::nullopt},
      {"no height", "[Window]\nwidth=1100\nmaximized=false\n", std::nullopt},
      {"no maximized", "[Window]\nwidth=1100\nheight=720\n", std::nullopt},
      {"negative width", "[Window]\nwidth=-1100\nheight=720\nmaximized=false\n", std::nullopt},
      {"negative height", "[Window]\nwidth=1100\nheight=-1\nmaximized=false\n", std::nullopt},
      {"zero", "[Window]\nwidth=0\nheight=720\nmaximized=false\n", std::nullopt},
      {"larger than any screen", "[Window]\nwidth=32768\nheight=720\nmaximized=false\n",
       std::nullopt},
      {"beyond an int", "[Window]\nwidth=99999999999999999999\nheight=720\nmaximized=false\n",
       std::nullopt},
      {"not a number", "[Window]\nwidth=wide\nheight=720\nmaximized=false\n", std::nullopt},
      {"a fraction", "[Window]\nwidth=1100.5\nheight=720\nmaximized=false\n", std::nullopt},
      {"not a truth value", "[Window]\nwidth=1100\nheight=720\nmaximized=maybe\n", std::nullopt},
      {"cut short", "[Window]\nwidth=1100\nhei", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_window_state(c.text), c.state) << c.name;
  }
  // What the app writes, it reads back.
  for (const WindowState& s : {WindowState{{960, 640}, false}, WindowState{{2500, 1400}, true}}) {
    EXPECT_EQ(parse_window_state(format_window_state(s)), s);
  }
}

TEST(WindowState, StoredSizeIsFittedToTheWorkAreaAndTheMinimum) {
  struct Case {
    const char* name;
    LogicalSize stored;
    std::optional<LogicalSize> area;
    LogicalSize fitted;
  };
  const LogicalSize minimum{960, 640};
  const std::vector<Case> cases{
      {"fits", {1100, 720}, LogicalSize{1920, 1050}, {1100, 720}},
      {"too small", {300, 200}, LogicalSize{1920, 1050}, {960, 640}},
      {"too narrow only", {500, 900}, LogicalSize{1920, 1050}, {960, 900}},
      {"too large", {3000, 2000}, LogicalSize{1920, 1050}, {1920, 1050}},
      {"too tall only", {1200, 2000}, LogicalSize{1920, 1050}, {1200, 1050}},
      {"area smaller than the minimum", {1200, 800}, LogicalSize{800, 600}, {960, 640}},
      {"no area known", {3000, 2000}, std::nullopt, {3000, 2000}},
      {"an empty area is no area", {1100, 720}, LogicalSize{0, 0}, {1100, 720}},
  };
  for (const Case& c : cases) {
    const LogicalSize got = fit_window_size(c.stored, minimum, c.area);
    EXPECT_EQ(got.width, c.fitted.width) << c.name;
    EXPECT_EQ(got.height, c.fitted.height) << c.name;
  }
  const LogicalSize unlimited = fit_window_size({300, 200}, std::nullopt, std::nullopt);
  EXPECT_EQ(unlimited.width, 300);
  EXPECT_EQ(unlimited.height, 200);
}

class WindowStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = "/tmp/velmaris-window-state-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(WindowStateFile, StateSurvivesASaveInAFreshPrivateFolder) {
  const fs::path file = window_state_file(dir_ / "state" / "app.velmaris.desktop", "main");
  EXPECT_EQ(file.filename(), "window-main.ini");
  EXPECT_EQ(load_window_state(file), std::nullopt) << "no file yet";
  ASSERT_TRUE(save_window_state(file, {{1100, 720}, false}));
  EXPECT_EQ(load_window_state(file), (WindowState{{1100, 720}, false}));
  ASSERT_TRUE(save_window_state(file, {{1100, 720}, true}));
  EXPECT_EQ(load_window_state(file), (WindowState{{1100, 720}, true}));
  // Nothing else is left beside it, and only the user may enter the folder.
  std::vector<fs::path> entries(fs::directory_iterator(file.parent_path()), {});
  EXPECT_EQ(entries, std::vector<fs::path>{file});
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Whatever sits where the file should be gives no state, at once: a named
// pipe that nobody writes to must not hold up the start.
TEST_F(WindowStateFile, AnythingButASmallRegularFileIsNoState) {
  const fs::path file = window_state_file(dir_, "main");
  const std::string good = format_window_state({{1100, 720}, false});
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Case> cases{
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a folder", [&] { fs::create_directory(file); }},
      {"a device", [&] { fs::create_symlink("/dev/zero", file); }},
      {"a huge file",
       [&] { std::ofstream(file) << good << "# " << std::string(1 << 20, 'x') << "\n"; }},
  };
  for (const Case& c : cases) {
    c.make();
    EXPECT_EQ(load_window_state(file), std::nullopt) << c.name;
    fs::remove_all(file);
  }
  // A stale link to nowhere is no state either; saving replaces it.
  fs::create_symlink(dir_ / "nowhere", file);
  EXPECT_EQ(load_window_state(file), std::nullopt);
  ASSERT_TRUE(save_window_state(file, {{1000, 700}, false}));
  EXPECT_EQ(load_window_state(file), (WindowState{{1000, 700}, false}));
}

}  // namespace
}  // namespace velmaris::shell
