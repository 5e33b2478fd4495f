// Packaging: what `cmake --install` puts where, the Debian package and its
// metadata, and that the unpacked package's desktop entry starts the
// installed program for a velmaris link.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace velmaris::e2e {
namespace {

using ::testing::HasSubstr;

constexpr const char* kId = "app.velmaris.desktop";

// The build folder of the app under test (<build>/src/app/velmaris).
fs::path build_dir() { return Harness::app_binary().parent_path().parent_path().parent_path(); }

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files the desktop integration installs, relative to the prefix.
std::vector<std::string> desktop_files() {
  const std::string id = kId;
  std::vector<std::string> files = {"bin/velmaris",
                                    "lib/velmaris/libvelmaris-gtk.so",
                                    "share/applications/" + id + ".desktop",
                                    "share/metainfo/" + id + ".metainfo.xml",
                                    "share/icons/hicolor/32x32/apps/" + id + ".png",
                                    "share/icons/hicolor/128x128/apps/" + id + ".png",
                                    "share/icons/hicolor/256x256/apps/" + id + ".png"};
  // Our words in every language we have them in.
  for (const char* lang : {"ar", "de", "es", "fr", "it", "ja", "pt_BR", "zh_CN"})
    files.push_back(std::string("share/locale/") + lang + "/LC_MESSAGES/velmaris.mo");
  return files;
}

class Packaging : public AppTest {};

TEST_F(Packaging, InstallPutsTheDesktopFilesInPlaceAndRefreshesTheMimeCache) {
  const fs::path prefix = h().work() / "prefix";
  const RunResult installed =
      h().run({"cmake", "--install", build_dir().string(), "--prefix", prefix.string()}, {},
              std::chrono::minutes(5));
  ASSERT_TRUE(installed.status.success()) << installed.out << installed.err;
  for (const auto& file : desktop_files()) EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  // GIO finds the scheme's handler through this cache.
  EXPECT_THAT(slurp(prefix / "share/applications/mimeinfo.cache"),
              HasSubstr("x-scheme-handler/velmaris=" + std::string(kId) + ".desktop;"));
  // The icons are the sizes their folders claim.
  for (const auto& [folder, size] : {std::pair{"32x32", 32}, {"128x128", 128}, {"256x256", 256}}) {
    const RunResult info =
        h().run({"identify", "-format", "%w %h",
                 (prefix / "share/icons/hicolor" / folder / "apps" / (std::string(kId) + ".png"))
                     .string()});
    EXPECT_EQ(info.out, std::to_string(size) + " " + std::to_string(size)) << folder << info.err;
  }
}

TEST_F(Packaging, DebianPackageHoldsTheFilesAndStartsFromTheDesktopForALink) {
  const fs::path out = h().work() / "deb";
  const RunResult built =
      h().run({"cpack", "-G", "DEB", "--config", (build_dir() / "CPackConfig.cmake").string(), "-B",
               out.string()},
              {}, std::chrono::minutes(10));
  ASSERT_TRUE(built.status.success()) << built.out << built.err;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << built.out;
  EXPECT_EQ(deb.filename().string().rfind("velmaris-desktop_1.0.0_", 0), 0u) << deb;

  // Metadata: name, version, description, dependencies computed from the binaries.
  const RunResult fields =
      h().run({"dpkg-deb", "-f", deb.string(), "Package", "Version", "Description", "Depends"});
  ASSERT_TRUE(fields.status.success()) << fields.err;
  EXPECT_THAT(fields.out, HasSubstr("Package: velmaris-desktop\n"));
  EXPECT_THAT(fields.out, HasSubstr("Version: 1.0.0\n"));
  EXPECT_THAT(fields.out, HasSubstr("Description: Velmaris for Mac and Windows"));
  EXPECT_THAT(fields.out, HasSubstr("libglib2.0-0"));
  EXPECT_THAT(fields.out, HasSubstr("libwebkitgtk-6.0-4"));

  const RunResult contents = h().run({"dpkg-deb", "--contents", deb.string()});
  ASSERT_TRUE(contents.status.success()) << contents.err;
  for (const auto& file : desktop_files()) {
    EXPECT_THAT(contents.out, HasSubstr("./usr/" + file + "\n")) << file;
  }
  EXPECT_THAT(contents.out, ::testing::Not(HasSubstr("mimeinfo.cache")))
      << "caches belong to the target system";

  // Unpacked into a root: the desktop (MIME cache refreshed as the package
  // manager's trigger would) starts the installed program for a link.
  const fs::path root = h().work() / "root";
  ASSERT_TRUE(h().run({"dpkg-deb", "-x", deb.string(), root.string()}).status.success());
  const fs::path apps = root / "usr/share/applications";
  ASSERT_TRUE(h().run({"update-desktop-database", apps.string()}).status.success());
  h().serve_root("deeplink/queue.html");
  const LaunchOptions desktop{
      .env = {{"XDG_DATA_DIRS", (root / "usr/share").string() + ":/usr/share"},
              {"PATH", (root / "usr/bin").string() + ":/usr/bin:/bin"}}};
  const RunResult opened = h().run({"gio", "open", "velmaris://x"}, desktop);
  ASSERT_TRUE(opened.status.success()) << opened.err;
  const Report first = h().wait_for_report(
      [](const Report& r) { return r.kind() == "take" && r.body["reason"] == "load"; },
      "the first take");
  EXPECT_EQ(first.body["links"], Json(std::vector<std::string>{"velmaris://x"}));

  // It is the installed program that runs.
  const WindowId window = h().wait_for_window();
  const RunResult pid = h().run({"xprop", "-id", std::to_string(window), "_NET_WM_PID"});
  const auto eq = pid.out.find("= ");
  ASSERT_NE(eq, std::string::npos) << pid.out << pid.err;
  const std::string exe =
      fs::read_symlink("/proc/" + pid.out.substr(eq + 2, pid.out.find('\n') - eq - 2) + "/exe");
  EXPECT_EQ(exe, (root / "usr/bin/velmaris").string());
  h().close_window(window);
}

}  // namespace
}  // namespace velmaris::e2e
