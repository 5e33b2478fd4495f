#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "shell/app.h"
#include "shell/context.h"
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
    // Known at once: nothing is asked of the file manager.
    std::optional<Result<void>> revealed;
    opener->reveal_item(path, [&](Result<void> r) { revealed = std::move(r); });
    ASSERT_TRUE(revealed.has_value()) << path;
    EXPECT_FALSE(*revealed) << path;
    if (!*revealed) {
      EXPECT_NE(revealed->error().find("cannot reveal"), std::string::npos) << revealed->error();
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

// The window's process keeps umask 077 for its web engine's files; the
// browser it starts for a link must get the mask the user started the app
// with, as the application recorded it when it was made. The default
// handler here is a real desktop entry that GIO finds in the test's own XDG
// folders, and its program records its umask.
TEST_F(OpenerTest, ProgramStartedForALinkGetsTheUsersUmaskNotThePrivateOne) {
  const fs::path data = dir_ / "data", config = dir_ / "config", log = dir_ / "started.txt";
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  const fs::path script = dir_ / "browser";
  std::ofstream(script) << "#!/bin/sh\necho \"$(umask) $1\" > '" << log.string() << ".part'\n"
                        << "mv '" << log.string() << ".part' '" << log.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(data / "applications" / "velmaris-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Browser\nNoDisplay=true\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=velmaris-test-browser.desktop\n";
  // GIO reads these once, at its first look-up.
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir_ / "none").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (dir_ / "none").c_str(), 1);

  const mode_t before = ::umask(027);  // the user's
  auto builder = Builder::create();
  ASSERT_TRUE(builder) << builder.error();
  builder->plugin(make_opener());
  AppHandle handle = builder->handle();
  BuildContext context;
  context.identifier = "app.velmaris.openertest";
  auto app = std::move(*builder).build_headless(std::move(context));
  ASSERT_TRUE(app) << app.error();
  ::umask(077);  // what the window's process narrows it to
  auto opened = handle.facility<Opener>().open_url("https://example.test/page");
  ::umask(before);
  ASSERT_TRUE(opened) << opened.error();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(log) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string line;
  std::getline(std::ifstream(log), line);
  EXPECT_EQ(line, "0027 https://example.test/page");
}

}  // namespace
}  // namespace velmaris::shell
