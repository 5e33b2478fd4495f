// The desktop entry as generated for this build: what makes the desktop hand
// velmaris links to us, and to the running window's class.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "shell/facilities/launch.h"
#include "velmaris/build_config.h"

namespace velmaris::shell::facilities {
namespace {

TEST(DesktopEntry, ClaimsTheSchemeAndPassesLinksAfterTheLinkOption) {
  g_autoptr(GKeyFile) entry = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  ASSERT_TRUE(g_key_file_load_from_file(entry, DESKTOP_FILE_PATH, G_KEY_FILE_NONE, &error))
      << DESKTOP_FILE_PATH << ": " << (error ? error->message : "");
  auto get = [&](const char* key) {
    g_autofree gchar* value = g_key_file_get_string(entry, "Desktop Entry", key, nullptr);
    return value ? std::string(value) : std::string("<missing>");
  };
  const std::string id(build_config::kIdentifier);
  EXPECT_EQ(get("Name"), "Velmaris");
  EXPECT_EQ(get("Type"), "Application");
  EXPECT_EQ(get("Icon"), id);
  EXPECT_EQ(get("StartupWMClass"), id);
  EXPECT_EQ(get("MimeType"), "x-scheme-handler/velmaris;");

  // Exec: the program, the link option, then the field code for a list of
  // URLs, so that one desktop request with several links is one launch.
  gint argc = 0;
  g_auto(GStrv) argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(get("Exec").c_str(), &argc, &argv, nullptr)) << get("Exec");
  ASSERT_EQ(argc, 3) << get("Exec");
  EXPECT_EQ(std::string(argv[0]), "velmaris");
  EXPECT_EQ(std::string(argv[1]), kLinkOption);
  EXPECT_EQ(std::string(argv[2]), "%U");
  EXPECT_EQ(std::string(DESKTOP_FILE_PATH).substr(std::string(DESKTOP_FILE_PATH).rfind('/') + 1),
            id + ".desktop");
}

}  // namespace
}  // namespace velmaris::shell::facilities
