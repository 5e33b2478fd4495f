// The desktop's language reaches the service and the app's own words, under
// locales compiled for the test (localedef into the test's folder, found
// through LOCPATH): nothing on the system changes.
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace velmaris::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class Languages : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    const fs::path ready = h().work() / "notifications.ready";
    h().spawn({VELMARIS_E2E_FAKE_NOTIFICATIONS, notification_log().string(), ready.string()});
    wait_until([&] { return fs::exists(ready); }, "the stand-in notification service");
  }

  fs::path notification_log() { return h().work() / "notifications.jsonl"; }
  std::vector<Json> notifications() {
    std::vector<Json> shown;
    std::ifstream in(notification_log());
    for (std::string line; std::getline(in, line);)
      shown.push_back(Json::parse(line, nullptr, false));
    return shown;
  }

  // The app's environment for a desktop in `locale` ("de_DE"), which is
  // compiled (UTF-8) into the test's folder first; LANGUAGE as a desktop
  // sets it.
  LaunchOptions desktop_in(const std::string& locale, const std::string& language) {
    const fs::path dir = h().work() / "locales";
    const fs::path compiled = dir / (locale + ".UTF-8");
    fs::create_directories(dir);
    // --no-warnings: the system's sources are not all "ISO C" clean; -c
    // writes the locale anyway.
    const RunResult made = h().run(
        {"localedef", "-c", "--no-warnings=ascii", "-i", locale, "-f", "UTF-8", compiled.string()},
        {}, std::chrono::minutes(3));
    if (!fs::exists(compiled / "LC_MESSAGES")) {
      throw HarnessError("localedef did not make " + compiled.string() + ":\n" + made.out +
                         made.err);
    }
    LaunchOptions options;
    options.env = {{"LOCPATH", dir.string()},
                   {"LANG", locale + ".UTF-8"},
                   {"LANGUAGE", language},
                   {"LC_ALL", std::nullopt}};
    return options;
  }

  // Where the view's text sits across the window's page area, from 0 (left
  // edge) to 1 (right edge): the centre of the dark pixels below the title
  // strip. Text that starts at the right pulls it past the middle.
  double ink_centre(WindowId window) {
    const Geometry area = h().content_geometry(window);
    const fs::path shot = h().screenshot("direction");
    const int top = 80;  // below the strip of window buttons
    const RunResult gray =
        h().run({"convert", shot.string(), "-crop",
                 std::to_string(area.width) + "x" + std::to_string(area.height - top) + "+" +
                     std::to_string(area.x) + "+" + std::to_string(area.y + top),
                 "+repage", "-colorspace", "Gray", "-depth", "8", "pgm:-"});
    if (!gray.status.success()) throw HarnessError("convert failed: " + gray.err);
    // "P5\n<width> <height>\n255\n" and one byte a pixel.
    std::istringstream header(gray.out);
    std::string magic;
    int width = 0, height = 0, max = 0;
    header >> magic >> width >> height >> max;
    const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
    if (magic != "P5" || width <= 0 || gray.out.size() < start + std::size_t(width) * height)
      throw HarnessError("unexpected image from convert");
    double sum = 0, count = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (static_cast<unsigned char>(gray.out[start + std::size_t(y) * width + x]) < 128) {
          sum += x;
          ++count;
        }
      }
    }
    if (count == 0) throw HarnessError("no text in the window");
    return sum / count / width;
  }

  // The window's text as the user can copy it.
  std::string window_text(WindowId window) {
    h().key("ctrl+a", window);
    h().key("ctrl+c", window);
    return h().clipboard();
  }
  std::string wait_for_text(WindowId window, const std::string& text) {
    std::string last;
    try {
      wait_until([&] { return (last = window_text(window)).find(text) != std::string::npos; },
                 "the window to show \"" + text + "\"");
    } catch (const HarnessError&) {
      ADD_FAILURE() << "the window shows:\n" << last;
      throw;
    }
    return last;
  }
};

TEST_F(Languages, AGermanDesktopIsAskedForInGermanAndHearsOfAFailedDownloadInGerman) {
  // The download fails: a file stands where the Downloads folder should be.
  std::ofstream(h().home() / "blocked") << "a file\n";
  std::ofstream(h().xdg_config_home() / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/blocked/Downloads\"\n";
  h().serve_root("languages/download.html");
  h().launch(desktop_in("de_DE", "de_DE:de"));

  // What the page is told (the engine shows pages the first language
  // only), and what the service is asked with: every language, in order.
  const Report told = h().wait_for_report("languages");
  EXPECT_EQ(told.body["language"], "de-DE") << told.body.dump();
  EXPECT_EQ(told.body["languages"], Json({"de-DE"})) << told.body.dump();
  std::vector<std::string> asked;
  for (const Request& r : h().requests()) {
    if (r.host == kServiceHost && r.path == "/")
      asked.push_back(r.raw.value("accept_language", ""));
  }
  ASSERT_FALSE(asked.empty());
  EXPECT_THAT(asked.front(), StartsWith("de-DE,de;q=")) << asked.front();
  EXPECT_THAT(asked.front(), HasSubstr(",en-US;q=")) << asked.front();

  // The notice is ours: in German, with German quotes.
  std::vector<Json> shown;
  wait_until([&] { return !(shown = notifications()).empty(); }, "a notification");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["summary"], "Download fehlgeschlagen") << shown[0].dump();
  EXPECT_THAT(
      shown[0]["body"].get<std::string>(),
      HasSubstr("\u201Etop-level.bin\u201C wurde nicht gespeichert: es gibt keinen Ordner"));
}

// The view shown when the service cannot be reached speaks the desktop's
// language; a language without our translation gets English.
struct Speaking {
  const char* name;
  const char* locale;
  const char* language;
  const char* heading;
  const char* button;
  bool right_to_left;
};

void PrintTo(const Speaking& s, std::ostream* out) { *out << s.name; }

class FailureViewLanguage : public Languages, public ::testing::WithParamInterface<Speaking> {};

TEST_P(FailureViewLanguage, HeadingAndButtonAreInTheDesktopsLanguage) {
  const Speaking& s = GetParam();
  require_x11("the view is read through the X clipboard and a screenshot");
  h().start_window_manager();  // keyboard focus for copying the view's text
  // A network, and no service on it.
  (void)h().run({"ip", "route", "del", "default"});
  const RunResult route = h().run({"ip", "route", "add", "default", "dev", "lo"});
  ASSERT_TRUE(route.status.success()) << route.err;
  h().stop_service();
  h().launch(desktop_in(s.locale, s.language));
  const WindowId window = h().wait_for_window("Velmaris");
  const std::string text = wait_for_text(window, s.heading);
  EXPECT_THAT(text, HasSubstr(s.button)) << text;
  // The view reads in the language's direction: its lines start at the
  // right for Arabic, at the left otherwise.
  // A click on the empty bottom of the page clears the selection that the
  // copying made, so the screen shows the view as the user first sees it.
  const Geometry area = h().content_geometry(window);
  const RunResult clicked = h().run({"xdotool", "mousemove", std::to_string(area.x + 20),
                                     std::to_string(area.y + area.height - 20), "click", "1"});
  ASSERT_TRUE(clicked.status.success()) << clicked.err;
  const double centre = ink_centre(window);
  if (s.right_to_left) {
    EXPECT_GT(centre, 0.5) << "the view's text leans left";
  } else {
    EXPECT_LT(centre, 0.5) << "the view's text leans right";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, FailureViewLanguage,
    ::testing::Values(
        Speaking{"German", "de_DE", "de", "Der Dienst ist nicht erreichbar", "Erneut versuchen",
                 false},
        Speaking{"Japanese", "ja_JP", "ja", "サービスに接続できません", "再試行", false},
        Speaking{"Arabic", "ar_EG", "ar", "تعذّر الوصول إلى الخدمة", "إعادة المحاولة", true},
        // No translation of ours: English, as written.
        Speaking{"Swedish", "sv_SE", "sv", "The service cannot be reached", "Try again", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmaris::e2e
