#include "shell/state_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velmaris::shell {
namespace {

namespace fs = std::filesystem;

class SmallRegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = "/tmp/velmaris-state-file-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

void write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// What may sit at a state file's path, and what reading it gives. None of
// them may block: a FIFO without a writer is the case that would.
struct Case {
  const char* name;
  std::function<void(const fs::path&)> make;  // puts something at the path
  std::optional<std::string> content;         // nullopt: an error
};

TEST_F(SmallRegularFile, ReadsOnlyARegularFileWithinTheLimitAndNeverBlocks) {
  constexpr std::size_t kLimit = 8;
  const Case cases[] = {
      {"regular", [](const fs::path& p) { write(p, "110\n"); }, "110\n"},
      {"empty", [](const fs::path& p) { write(p, ""); }, ""},
      {"exactly the limit", [](const fs::path& p) { write(p, "12345678"); }, "12345678"},
      {"one byte more", [](const fs::path& p) { write(p, "123456789"); }, std::nullopt},
      {"large and sparse",
       [](const fs::path& p) {
         write(p, "");
         fs::resize_file(p, 50u << 20);
       },
       std::nullopt},
      {"missing", [](const fs::path&) {}, std::nullopt},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt},
      {"link to a regular file",
       [](const fs::path& p) {
         write(p.string() + ".target", "110\n");
         fs::create_symlink(p.string() + ".target", p);
       },
       std::nullopt},
      {"link to a fifo",
       [](const fs::path& p) {
         ASSERT_EQ(::mkfifo((p.string() + ".fifo").c_str(), 0600), 0);
         fs::create_symlink(p.string() + ".fifo", p);
       },
       std::nullopt},
      {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path file = dir_ / ("state-" + std::to_string(n++));
    c.make(file);
    const auto read = read_small_regular_file(file, kLimit);
    if (c.content) {
      ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
      EXPECT_EQ(*read, *c.content) << c.name;
    } else {
      EXPECT_FALSE(read.ok()) << c.name << " was read: \"" << *read << '"';
    }
  }
}

TEST_F(SmallRegularFile, ADeviceNamedDirectlyIsRefusedWithoutReadingIt) {
  // /dev/zero never ends: a reader that trusted the file's size (0) would
  // not stop.
  const auto read = read_small_regular_file("/dev/zero", 8);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("not a regular file"), std::string::npos) << read.error();
}

}  // namespace
}  // namespace velmaris::shell
