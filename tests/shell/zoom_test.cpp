#include "shell/zoom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmaris::shell {
namespace {

namespace fs = std::filesystem;

TEST(Zoom, KeysStepThroughTheLevelsAndStopAtTheEnds) {
  struct Case {
    int from, in, out;
  };
  for (const Case& c : std::vector<Case>{{100, 110, 90},
                                         {30, 50, 30},
                                         {300, 300, 240},
                                         {105, 110, 100},  // between steps
                                         {10, 30, 30},     // below the range
                                         {500, 300, 300}}) {
    EXPECT_EQ(zoom_in(c.from), c.in) << c.from;
    EXPECT_EQ(zoom_out(c.from), c.out) << c.from;
  }
  // Zooming in from the smallest step reaches the largest, and back.
  int level = kZoomSteps[0], steps = 0;
  while (level != zoom_in(level)) level = zoom_in(level), ++steps;
  EXPECT_EQ(level, 300);
  EXPECT_EQ(steps, static_cast<int>(std::size(kZoomSteps)) - 1);
}

TEST(Zoom, StoredLevelIsReadOnlyWhenWellFormed) {
  struct Case {
    const char* text;
    std::optional<int> level;
  };
  for (const Case& c : std::vector<Case>{{"120\n", 120},
                                         {"30", 30},
                                         {"300\n", 300},
                                         {"29", std::nullopt},
                                         {"301", std::nullopt},
                                         {"", std::nullopt},
                                         {"\n", std::nullopt},
                                         {"1.2", std::nullopt},
                                         {"-100", std::nullopt},
                                         {" 120", std::nullopt},
                                         {"120\n\n", std::nullopt},
                                         {"0120", std::nullopt},
                                         {"99999999999999999999", std::nullopt}}) {
    EXPECT_EQ(parse_zoom(c.text), c.level) << '"' << c.text << '"';
  }
}

class ZoomFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = "/tmp/velmaris-zoom-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ZoomFile, LevelSurvivesASaveAndALoadInANewFolder) {
  const fs::path file = zoom_file(dir_ / "app.velmaris.desktop");
  EXPECT_EQ(load_zoom(file), kDefaultZoom) << "no file yet";
  ASSERT_TRUE(save_zoom(file, 133));
  EXPECT_EQ(load_zoom(file), 133);
  ASSERT_TRUE(save_zoom(file, 67));
  EXPECT_EQ(load_zoom(file), 67);
  // Nothing else is left beside it.
  std::vector<fs::path> entries(fs::directory_iterator(file.parent_path()), {});
  EXPECT_EQ(entries, std::vector<fs::path>{file});
}

TEST_F(ZoomFile, DamagedOrUnreadableFileMeansTheDefaultLevel) {
  const fs::path file = zoom_file(dir_);
  std::ofstream(file) << "garbage that is much longer than any level";
  EXPECT_EQ(load_zoom(file), kDefaultZoom);
  fs::remove(file);
  fs::create_directory(file);  // a folder where the file should be
  EXPECT_EQ(load_zoom(file), kDefaultZoom);
  EXPECT_FALSE(save_zoom(file, 120)) << "a folder is not replaced";
  EXPECT_TRUE(fs::is_directory(file));
}

}  // namespace
}  // namespace velmaris::shell
