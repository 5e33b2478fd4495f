#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/download_file.h"
#include "support/utf8.h"

namespace velmaris::shell {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PendingDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmaris-dl-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

TEST_F(PendingDownloadTest, WritesThroughAPrivateTemporaryFileThenMovesIntoPlace) {
  auto pending = PendingDownload::begin(dir_ / "report.pdf");
  ASSERT_TRUE(pending) << pending.error();
  const fs::path temp = pending->temp_path();
  EXPECT_EQ(temp.parent_path(), dir_);
  EXPECT_EQ(temp.filename().string().rfind(".report.pdf.velmaris-", 0), 0u) << temp;
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_EQ(fs::status(temp).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir_ / "report.pdf"));

  std::ofstream(temp, std::ios::binary) << "PDF bytes";
  auto moved = pending->commit();
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(slurp(dir_ / "report.pdf"), "PDF bytes");
  EXPECT_EQ(entries(), std::vector<std::string>{"report.pdf"});
}

TEST_F(PendingDownloadTest, NeverReplacesAFileThatAppearedMeanwhile) {
  auto pending = PendingDownload::begin(dir_ / "notes.txt");
  ASSERT_TRUE(pending) << pending.error();
  std::ofstream(pending->temp_path()) << "new";
  std::ofstream(dir_ / "notes.txt") << "someone else's";  // taken between the check and the end
  auto moved = pending->commit();
  EXPECT_FALSE(moved);
  EXPECT_NE(moved.error().find("already exists"), std::string::npos) << moved.error();
  EXPECT_EQ(slurp(dir_ / "notes.txt"), "someone else's");
  EXPECT_EQ(entries(), std::vector<std::string>{"notes.txt"});  // temporary file gone
}

TEST_F(PendingDownloadTest, FailedOrAbandonedDownloadsLeaveNothing) {
  {
    auto pending = PendingDownload::begin(dir_ / "a.bin");
    ASSERT_TRUE(pending);
    pending->discard();
    EXPECT_FALSE(pending->commit());  // nothing left to move
  }
  {
    auto pending = PendingDownload::begin(dir_ / "b.bin");
    ASSERT_TRUE(pending);
    PendingDownload moved_out = std::move(*pending);  // ownership moves with it
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(PendingDownloadTest, TwoDownloadsOfTheSameNameGetDistinctTemporaryFiles) {
  auto a = PendingDownload::begin(dir_ / "same.txt");
  auto b = PendingDownload::begin(dir_ / "same.txt");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->temp_path(), b->temp_path());
  std::ofstream(a->temp_path()) << "first";
  std::ofstream(b->temp_path()) << "second";
  EXPECT_TRUE(a->commit());
  EXPECT_FALSE(b->commit());
  EXPECT_EQ(slurp(dir_ / "same.txt"), "first");
  EXPECT_EQ(entries(), std::vector<std::string>{"same.txt"});
}

TEST_F(PendingDownloadTest, LongNamesStillGetATemporaryFile) {
  const std::string name(250, 'x');
  auto pending = PendingDownload::begin(dir_ / name);
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_LE(pending->temp_path().filename().string().size(), 255u);
  EXPECT_TRUE(pending->commit());
  EXPECT_TRUE(fs::exists(dir_ / name));
}

TEST_F(PendingDownloadTest, LongMultiByteNamesGetATemporaryNameOfWholeCharacters) {
  std::string name;
  for (int i = 0; i < 127; ++i) name += "\xC3\xA9";  // 254 bytes of "é"
  name += "x";
  auto pending = PendingDownload::begin(dir_ / name);
  ASSERT_TRUE(pending) << pending.error();
  const std::string temp = pending->temp_path().filename().string();
  EXPECT_LE(temp.size(), file_name_limit(dir_));
  EXPECT_TRUE(is_valid_utf8(temp)) << temp;
  std::ofstream(pending->temp_path()) << "bytes";
  ASSERT_TRUE(pending->commit());
  EXPECT_EQ(slurp(dir_ / name), "bytes");
}

TEST_F(PendingDownloadTest, RefusesDestinationsOutsideAPlainFolder) {
  for (const fs::path& bad : std::vector<fs::path>{
           "relative.txt",
           dir_ / "",                   // no file name
           dir_ / "..",                 // not a file name
           dir_ / "." / "x.txt",        // not a plain path
           dir_ / ".." / "escape.txt",  // leaves the folder
           dir_ / "missing" / "x.txt",  // folder does not exist
       }) {
    SCOPED_TRACE(bad.string());
    EXPECT_FALSE(PendingDownload::begin(bad));
  }
  EXPECT_TRUE(entries().empty());
}

TEST(PlainFileName, Table) {
  struct Case {
    std::string name;
    bool plain;
  };
  for (const Case& c : std::vector<Case>{{"report.pdf", true},
                                         {".profile", true},
                                         {"..hidden", true},
                                         {"", false},
                                         {".", false},
                                         {"..", false},
                                         {"a/b", false},
                                         {"/", false},
                                         {std::string("a\0b", 3), false}}) {
    EXPECT_EQ(is_plain_file_name(c.name), c.plain) << c.name;
  }
}

}  // namespace
}  // namespace velmaris::shell
