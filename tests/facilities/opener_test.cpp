#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/facilities/opener.h"

namespace velmaris::shell {
namespace {

namespace fs = std::filesystem;

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmaris-opener-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(OpenerTest, RevealAndOpenRefuseWhatDoesNotExist) {
  auto opener = make_opener();
  std::ofstream(dir_ / "present.txt") << "x";
  fs::create_symlink(dir_ / "missing.txt", dir_ / "dangling");
  const fs::path cases[] = {
      dir_ / "missing.txt",
      dir_ / "no-folder" / "file.txt",
      dir_ / "dangling",  // a link to nothing does not resolve
      dir_ / "present.txt" / "under-a-file",
      fs::path(),
  };
  for (const auto& path : cases) {
    auto revealed = opener->reveal_item(path);
    EXPECT_FALSE(revealed) << path;
    if (!revealed) {
      EXPECT_NE(revealed.error().find("cannot reveal"), std::string::npos) << revealed.error();
    }
    EXPECT_FALSE(opener->open_path(path)) << path;
  }
}

TEST_F(OpenerTest, OpeningAnEmptyUrlIsARefusalNotACrash) {
  auto opener = make_opener();
  auto opened = opener->open_url("");
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().empty());
}

}  // namespace
}  // namespace velmaris::shell
