#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "shell/paths.h"

namespace velmaris::shell {
namespace {

namespace fs = std::filesystem;

// GLib reads the home folder and the user directories once per process, so
// every case runs download_dir() in a fresh process (the probe) with its own
// environment.
class DownloadDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmaris-paths-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  // "ok:<path>" or "error:<text>".
  static std::string run_child(const std::string& home, const std::string& config_home) {
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "HOME", home.c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", config_home.c_str(), TRUE);
    const char* argv[] = {VELMARIS_DOWNLOAD_DIR_PROBE, nullptr};
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DEFAULT, nullptr,
                                  nullptr, &out, nullptr, &status, &error);
    g_strfreev(env);
    if (!ran) {
      std::string msg = error->message;
      g_error_free(error);
      ADD_FAILURE() << msg;
      return {};
    }
    std::string text = out != nullptr ? out : "";
    g_free(out);
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
    return text;
  }

  fs::path root_;
};

TEST_F(DownloadDir, UsesTheUserDirectoryWhenConfigured) {
  const fs::path home = root_ / "home";
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs")
      << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Fetched files\"\n";
  EXPECT_EQ(run_child(home.string(), (home / ".config").string()),
            "ok:" + (home / "Fetched files").string());
}

TEST_F(DownloadDir, FallsBackToDownloadsInHomeAndCreatesIt) {
  struct Case {
    const char* name;
    const char* user_dirs;  // null: no user-dirs.dirs at all
  };
  for (const Case& c : {Case{"absent", nullptr},
                        Case{"without-download-entry", "XDG_MUSIC_DIR=\"$HOME/Music\"\n"}}) {
    SCOPED_TRACE(c.name);
    const fs::path home = root_ / c.name;
    fs::create_directories(home / ".config");
    if (c.user_dirs != nullptr) std::ofstream(home / ".config" / "user-dirs.dirs") << c.user_dirs;
    EXPECT_EQ(run_child(home.string(), (home / ".config").string()),
              "ok:" + (home / "Downloads").string());
    EXPECT_TRUE(fs::is_directory(home / "Downloads"));
  }
}

TEST_F(DownloadDir, ExistingDownloadsFolderIsKept) {
  const fs::path home = root_ / "home";
  fs::create_directories(home / "Downloads");
  std::ofstream(home / "Downloads" / "keep.txt") << "kept";
  EXPECT_EQ(run_child(home.string(), (home / ".config").string()),
            "ok:" + (home / "Downloads").string());
  std::ifstream in(home / "Downloads" / "keep.txt");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "kept");
}

TEST_F(DownloadDir, ErrorWithoutAUsableHome) {
  // A home that is not an absolute folder, or one where "Downloads" cannot be
  // made (a file is in the way).
  const fs::path home = root_ / "blocked";
  fs::create_directories(home);
  std::ofstream(home / "Downloads") << "a file, not a folder";
  for (const std::string& h : {std::string("relative/home"), home.string()}) {
    SCOPED_TRACE(h);
    auto got = run_child(h, (root_ / "no-config").string());
    EXPECT_EQ(got.rfind("error:", 0), 0u) << got;
  }
}

// Website data folders: created private, and loosened ones tightened.
TEST(MakePrivateDir, LeavesOnlyTheOwnerIn) {
  char tmpl[] = "/tmp/velmaris-private-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  struct Case {
    const char* name;
    fs::path dir;
    std::optional<fs::perms> existing;  // the folder's mode before, when it exists
  };
  const Case cases[] = {
      {"new, with new parents", root / "new/a/b", std::nullopt},
      {"readable by all", root / "open",
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
           fs::perms::others_read | fs::perms::others_exec},
      {"writable by all", root / "wide", fs::perms::all},
      {"already private", root / "private", fs::perms::owner_all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.existing) {
      fs::create_directory(c.dir);
      fs::permissions(c.dir, *c.existing);
    }
    ASSERT_TRUE(make_private_dir(c.dir));
    EXPECT_EQ(fs::status(c.dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(make_private_dir(c.dir));  // again: nothing to do
  }
  std::ofstream(root / "file") << "x";
  auto file = make_private_dir(root / "file");
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().find((root / "file").string()), std::string::npos) << file.error();
  fs::remove_all(root);
}

}  // namespace
}  // namespace velmaris::shell
