// Packaging: what `cmake --install` puts where, the Debian package and its
// metadata, that a distribution's checker finds nothing to report on it, and
// that the unpacked package's desktop entry starts the installed program for
// a velmaris link.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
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
                                    std::string(VELMARIS_E2E_MODULE_DIR) + "/libvelmaris-gtk.so",
                                    "share/applications/" + id + ".desktop",
                                    "share/metainfo/" + id + ".metainfo.xml",
                                    "share/icons/hicolor/32x32/apps/" + id + ".png",
                                    "share/icons/hicolor/128x128/apps/" + id + ".png",
                                    "share/icons/hicolor/256x256/apps/" + id + ".png",
                                    "share/man/man1/velmaris.1.gz",
                                    "share/doc/velmaris-desktop/copyright",
                                    "share/doc/velmaris-desktop/changelog.gz"};
  // Our words in every language we have them in.
  for (const char* lang : {"ar", "de", "es", "fr", "it", "ja", "pt_BR", "zh_CN"})
    files.push_back(std::string("share/locale/") + lang + "/LC_MESSAGES/velmaris.mo");
  return files;
}

class Packaging : public AppTest {
 protected:
  // Runs CPack on the build folder into `out`; returns the package with
  // `extension` (".deb", or ".ddeb" for the debug symbols).
  std::map<std::string, fs::path> build_packages() {
    const fs::path out = h().work() / "deb";
    const RunResult built =
        h().run({"cpack", "-G", "DEB", "--config", (build_dir() / "CPackConfig.cmake").string(),
                 "-B", out.string()},
                {}, std::chrono::minutes(10));
    if (!built.status.success()) throw HarnessError("cpack failed: " + built.out + built.err);
    std::map<std::string, fs::path> packages;
    for (const auto& entry : fs::directory_iterator(out)) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".deb" || extension == ".ddeb") packages[extension] = entry.path();
    }
    return packages;
  }
};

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
  const fs::path deb = build_packages()[".deb"];
  ASSERT_FALSE(deb.empty());
  EXPECT_EQ(deb.filename().string().rfind("velmaris-desktop_1.0.0_", 0), 0u) << deb;

  // Metadata: name, version, description, dependencies computed from the binaries.
  const RunResult fields =
      h().run({"dpkg-deb", "-f", deb.string(), "Package", "Version", "Description", "Depends"});
  ASSERT_TRUE(fields.status.success()) << fields.err;
  EXPECT_THAT(fields.out, HasSubstr("Package: velmaris-desktop\n"));
  EXPECT_THAT(fields.out, HasSubstr("Version: 1.0.0\n"));
  EXPECT_THAT(fields.out, HasSubstr("Description: Velmaris for the Linux desktop\n"));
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

// What a distribution asks of a package: lintian reports no error and no
// warning on the package or its debug symbols; the binaries are stripped and
// their debug information is in the companion package, found by build ID;
// no maintainer script refreshes the linker cache for the private module.
TEST_F(Packaging, DebianPackagesAreCleanWithDebugSymbolsApart) {
  const auto packages = build_packages();
  ASSERT_EQ(packages.size(), 2u) << "a .deb and a .ddeb";
  const fs::path deb = packages.at(".deb"), ddeb = packages.at(".ddeb");
  EXPECT_EQ(ddeb.filename().string().rfind("velmaris-desktop-dbgsym_1.0.0_", 0), 0u) << ddeb;

  for (const fs::path& package : {deb, ddeb}) {
    const RunResult lint = h().run(
        {"lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", package.string()}, {},
        std::chrono::minutes(5));
    EXPECT_TRUE(lint.status.success()) << package.filename() << ":\n" << lint.out << lint.err;
  }

  // No maintainer scripts at all: the caches are the desktop's triggers'.
  const RunResult control = h().run({"dpkg-deb", "--info", deb.string()});
  ASSERT_TRUE(control.status.success()) << control.err;
  for (const char* script : {"postinst", "postrm", "preinst", "prerm", "triggers"})
    EXPECT_THAT(control.out, ::testing::Not(HasSubstr(std::string(" ") + script))) << control.out;

  // Stripped binaries whose debug link names a file of the debug package.
  const fs::path root = h().work() / "unpacked";
  ASSERT_TRUE(h().run({"dpkg-deb", "-x", deb.string(), root.string()}).status.success());
  ASSERT_TRUE(h().run({"dpkg-deb", "-x", ddeb.string(), root.string()}).status.success());
  for (const std::string& binary :
       {std::string("usr/bin/velmaris"),
        "usr/" + std::string(VELMARIS_E2E_MODULE_DIR) + "/libvelmaris-gtk.so"}) {
    const RunResult sections = h().run({"readelf", "-S", "-n", (root / binary).string()});
    ASSERT_TRUE(sections.status.success()) << sections.err;
    EXPECT_THAT(sections.out, ::testing::Not(HasSubstr(".debug_info"))) << binary;
    EXPECT_THAT(sections.out, ::testing::Not(HasSubstr(".symtab"))) << binary;
    EXPECT_THAT(sections.out, HasSubstr(".gnu_debuglink")) << binary;
    const auto at = sections.out.find("Build ID: ");
    ASSERT_NE(at, std::string::npos) << binary;
    const std::string id = sections.out.substr(at + 10, sections.out.find('\n', at) - at - 10);
    const fs::path debug =
        root / "usr/lib/debug/.build-id" / id.substr(0, 2) / (id.substr(2) + ".debug");
    const RunResult info = h().run({"readelf", "-S", debug.string()});
    EXPECT_THAT(info.out, HasSubstr(".debug_info")) << debug << info.err;
  }

  // The manual page reads as a manual page, and tells where the state is kept.
  // (As plain text: col takes out the overstrikes of bold and underline.)
  const RunResult page = h().run({"sh", "-c", "man --warnings -E UTF-8 -l \"$1\" | col -bx", "sh",
                                  (root / "usr/share/man/man1/velmaris.1.gz").string()},
                                 {.env = {{"MANWIDTH", "120"}}});
  ASSERT_TRUE(page.status.success()) << page.err;
  EXPECT_EQ(page.err, "");
  for (const char* said : {"--open-url", "velmaris://", ".local/state/app.velmaris.desktop"})
    EXPECT_THAT(page.out, HasSubstr(said));
}

}  // namespace
}  // namespace velmaris::e2e
