// The page tools a desktop user reaches for, in the real window: find in the
// page (Ctrl+F, the primary menu), printing the page to a PDF file through
// the print dialog (Ctrl+P and the page's window.print()), and uploads
// through the desktop's file chooser (a stand-in file-chooser portal on the
// test's private bus plays the user's choice).
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accessibility.h"
#include "harness.h"

namespace velmaris::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// X keysyms for typing on the Wayland lane.
constexpr unsigned kControl = 0xffe3, kShift = 0xffe1, kReturn = 0xff0d, kEscape = 0xff1b,
                   kDown = 0xff54, kHome = 0xff50, kSpace = 0x20;

// A key as both lanes type it: the xdotool chord and the keysyms.
struct Key {
  std::string chord;
  std::vector<unsigned> keysyms;
};
Key ctrl(char letter) { return {std::string("ctrl+") + letter, {kControl, unsigned(letter)}}; }
const Key kEnter{"Return", {kReturn}};
const Key kShiftEnter{"shift+Return", {kShift, kReturn}};
const Key kEsc{"Escape", {kEscape}};

class PageTools : public AppTest {
 protected:
  // Launches the app on `page` and waits until the page is loaded and the
  // window has the keyboard focus.
  void start(std::string_view page) {
    if (!on_wayland()) h().start_window_manager();
    h().serve_root(page);
    const std::size_t since = mark();
    h().launch();
    const WindowId window = h().wait_for_window("Velmaris");
    wait_kind(since, "ready");
    if (on_wayland()) {
      wait_after(
          since, [](const Report& r) { return r.body.value("hasFocus", false); },
          "the window to have the focus");
    } else {
      h().key("Home", window);  // gives the window the keyboard focus
      wait_after(
          since, [](const Report& r) { return r.kind() == "key" && r.body["key"] == "Home"; },
          "the page to get the keys");
    }
  }
  void press(const Key& key) {
    if (on_wayland()) {
      h().wayland_keys(key.keysyms);
    } else {
      h().key(key.chord);
    }
  }
  // Types lower-case letters, as a user would.
  void type(const std::string& word) {
    for (char c : word) press({std::string(1, c), {unsigned(c)}});
  }
  std::size_t mark() { return h().reports().size(); }
  Report wait_after(std::size_t since, const std::function<bool(const Report&)>& match,
                    const std::string& what) {
    return h().wait_for_report_since(since, match, what);
  }
  Report wait_kind(std::size_t since, const std::string& kind) {
    return wait_after(
        since, [&](const Report& r) { return r.kind() == kind; }, "report " + kind);
  }
  // The page got `key` (so the keyboard focus is on the page).
  void wait_for_page_key(std::size_t since, const std::string& key) {
    wait_after(
        since, [&](const Report& r) { return r.kind() == "key" && r.body["key"] == key; },
        "the page to get the key " + key);
  }
  // Waits until the main window's accessible nodes (outside the page) hold a
  // node named `name` (or none, when `present` is false).
  void wait_for_node(AccessibilityTree& tree, const std::string& name, bool present) {
    wait_until(
        [&] {
          const auto window = tree.window("Velmaris");
          if (!window) return false;
          const bool found = find_node(*window, [&](const AccessibilityTree::Node& n) {
                               return n.name == name;
                             }).has_value();
          return found == present;
        },
        (present ? "\"" : "no \"") + name + "\" in the window");
  }
};

// ---- Find ----

TEST_F(PageTools, FindBringsAWordFarBelowIntoViewAndEscClosesTheBar) {
  start("page_tools/find.html");
  AccessibilityTree tree(h());
  std::size_t since = mark();
  press(ctrl('f'));
  wait_for_node(tree, "Find in page", true);
  // Case-insensitive and incremental: typing the word finds its first
  // occurrence, 3000 pixels below the first screen, and scrolls to it.
  type("quetzalcoatl");
  wait_after(
      since, [](const Report& r) { return r.kind() == "seen" && r.body["id"] == "first"; },
      "the first match in view");
  wait_for_node(tree, "1 of 3", true);
  // The letters went into the bar, not to the page.
  const std::vector<Report> typed = h().reports();
  for (std::size_t i = since; i < typed.size(); ++i) {
    const Report& r = typed[i];
    EXPECT_FALSE(r.kind() == "key" && r.body["ctrl"] == false &&
                 r.body["key"].get<std::string>().size() == 1)
        << "the page got " << r.body.dump();
  }
  // Enter and Ctrl+G go forward, Shift+Enter and Ctrl+Shift+G back,
  // wrapping around at either end.
  struct Step {
    Key key;
    const char* position;
    const char* in_view;
  };
  const Key ctrl_shift_g{"ctrl+shift+g", {kControl, kShift, 'g'}};
  for (const Step& step : std::vector<Step>{{kEnter, "2 of 3", "second"},
                                            {ctrl('g'), "3 of 3", "third"},
                                            {ctrl('g'), "1 of 3", nullptr},
                                            {kShiftEnter, "3 of 3", nullptr},
                                            {ctrl_shift_g, "2 of 3", nullptr}}) {
    SCOPED_TRACE(step.key.chord);
    since = mark();
    press(step.key);
    wait_for_node(tree, step.position, true);
    if (step.in_view != nullptr) {
      const std::string id = step.in_view;
      wait_after(
          since, [&](const Report& r) { return r.kind() == "seen" && r.body["id"] == id; },
          "match " + id + " in view");
    }
  }
  // A text that is not on the page.
  type("qq");
  wait_for_node(tree, "No matches", true);

  // Esc closes the bar and gives the keys back to the page.
  press(kEsc);
  wait_for_node(tree, "Find in page", false);
  since = mark();
  type("x");
  wait_for_page_key(since, "x");
}

TEST_F(PageTools, APageWithAFindOfItsOwnKeepsCtrlFAndTheMenuStillFinds) {
  start("page_tools/own-find.html");
  AccessibilityTree tree(h());
  std::size_t since = mark();
  press(ctrl('f'));
  wait_kind(since, "own-find");
  // The bar did not take the focus: the next key reaches the page.
  type("x");
  wait_for_page_key(since, "x");
  wait_for_node(tree, "Find in page", false);

  // The primary menu's Find item opens the bar all the same.
  const auto main = tree.window("Velmaris");
  ASSERT_TRUE(main.has_value());
  const auto menu =
      find_node(*main, [](const AccessibilityTree::Node& n) { return n.name == "Main Menu"; });
  ASSERT_TRUE(menu.has_value() && !menu->children.empty()) << "no primary menu";
  tree.activate(menu->children.front());
  tree.activate(wait_for_menu_item(tree, "Velmaris", "Find\u2026"));
  wait_for_node(tree, "Find in page", true);
}

// ---- Print ----

struct PrintCase {
  const char* name;
  Key key;
};
void PrintTo(const PrintCase& c, std::ostream* out) { *out << c.name; }

class Printing : public PageTools, public ::testing::WithParamInterface<PrintCase> {};

// The dialog offers the desktop's printers; with no print service here, its
// file printer is the one printer, chosen at once: printing writes the page
// to a PDF file.
TEST_P(Printing, OpensThePrintDialogAndPrintsThePageToAPdfFile) {
  start("page_tools/print.html");
  press(GetParam().key);
  AccessibilityTree tree(h());
  wait_until([&] { return tree.window("Print").has_value(); }, "the print dialog");
  // The printer list has the focus: pick the first (the only) printer.
  press({"Home", {kHome}});
  press({"Down", {kDown}});
  press({"Home", {kHome}});
  // The dialog's Print button, as a screen reader user presses it.
  std::optional<AccessibilityTree::Node> print;
  wait_until(
      [&] {
        const auto dialog = tree.window("Print");
        print = dialog ? find_node(*dialog,
                                   [](const AccessibilityTree::Node& n) {
                                     // Named after its label, mnemonic and all.
                                     return n.role == "button" &&
                                            n.name.find("Print") != std::string::npos;
                                   })
                       : std::nullopt;
        return print.has_value();
      },
      "the dialog's Print button");
  // The button is insensitive until the printer is chosen: press it until
  // the file appears.
  // The file printer writes "output.pdf" (or a name after the page) to the
  // documents folder or the working folder, both in the test's work folder.
  std::string text;
  wait_until(
      [&] {
        tree.activate(*print);
        std::this_thread::sleep_for(1s);
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(h().work(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
          if (it->path().extension() != ".pdf") continue;
          const RunResult r = h().run({"pdftotext", it->path().string(), "-"});
          text = r.out;
          if (r.status.success() && text.find("Velmaris-7D3F-print-check") != std::string::npos)
            return true;
        }
        return false;
      },
      "a PDF file holding the page's text");
  EXPECT_THAT(text, HasSubstr("Printable receipt"));
  EXPECT_TRUE(h().app().running());
}

INSTANTIATE_TEST_SUITE_P(PageTools, Printing,
                         ::testing::Values(PrintCase{"CtrlP", ctrl('p')},
                                           PrintCase{"WindowPrint", {"p", {'p'}}}),
                         [](const ::testing::TestParamInfo<PrintCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Uploads ----

struct UploadCase {
  const char* name;
  const char* page;
  std::vector<std::string> chosen;    // what the user picks in the dialog ("" : cancels)
  std::vector<std::string> received;  // the files the page gets
  bool multiple;
  std::vector<std::string> accepted;  // the dialog's filter for the page's `accept`
};
void PrintTo(const UploadCase& c, std::ostream* out) { *out << c.name; }

class Uploads : public PageTools, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(Uploads, TheChosenFilesReachThePage) {
  const UploadCase& c = GetParam();
  const fs::path folder = h().home() / "Documents";
  fs::create_directories(folder);
  std::vector<std::string> argv{VELMARIS_E2E_FAKE_FILE_CHOOSER_PORTAL,
                                (h().work() / "portal.ready").string(),
                                (h().work() / "portal.log").string()};
  for (const std::string& name : c.chosen) {
    std::ofstream(folder / name) << "contents of " << name << "\n";
    argv.push_back((folder / name).string());
  }
  h().spawn(argv);
  wait_until([&] { return fs::exists(h().work() / "portal.ready"); }, "the file-chooser portal");

  start(c.page);
  std::size_t since = mark();
  press({"space", {kSpace}});  // the focused file input opens the chooser

  if (c.received.empty()) {
    // Cancelled: the input stays empty.
    EXPECT_EQ(wait_kind(since, "cancel").body["count"], 0);
  } else {
    const Report files = wait_kind(since, "files");
    std::vector<std::string> names;
    for (const Json& f : files.body["files"]) {
      names.push_back(f["name"]);
      EXPECT_EQ(f["text"], "contents of " + f["name"].get<std::string>() + "\n");
    }
    EXPECT_EQ(names, c.received);
  }

  // What the dialog was asked for.
  std::ifstream log(h().work() / "portal.log");
  std::string line;
  ASSERT_TRUE(std::getline(log, line)) << "the portal was not asked";
  const Json asked = Json::parse(line);
  EXPECT_EQ(asked["multiple"], c.multiple) << line;
  EXPECT_EQ(asked["modal"], true) << line;
  if (!on_wayland()) {
    EXPECT_THAT(asked["parent"].get<std::string>(), ::testing::StartsWith("x11:"));
  }
  if (c.accepted.empty()) {
    EXPECT_TRUE(asked["filters"].empty()) << line;
  } else {
    ASSERT_EQ(asked["filters"].size(), 2u) << line;
    std::vector<std::string> types;
    for (const Json& rule : asked["filters"][0][1]) types.push_back(rule[1]);
    EXPECT_EQ(types, c.accepted) << line;
    EXPECT_EQ(asked["filters"][1], Json::parse(R"(["All Files", [[0, "*"]]])")) << line;
    EXPECT_EQ(asked["current_filter"], asked["filters"][0][0]) << line;
  }
  EXPECT_FALSE(std::getline(log, line)) << "asked twice: " << line;
}

INSTANTIATE_TEST_SUITE_P(
    PageTools, Uploads,
    ::testing::Values(UploadCase{"OneFile",
                                 "page_tools/upload-single.html",
                                 {"receipt.txt"},
                                 {"receipt.txt"},
                                 false,
                                 {"text/plain", "image/png"}},
                      UploadCase{"OneOfSeveralPicked",
                                 "page_tools/upload-single.html",
                                 {"first.txt", "second.txt"},
                                 {"first.txt"},
                                 false,
                                 {"text/plain", "image/png"}},
                      UploadCase{"SeveralFiles",
                                 "page_tools/upload-multiple.html",
                                 {"a.txt", "b b.txt", "c.txt"},
                                 {"a.txt", "b b.txt", "c.txt"},
                                 true,
                                 {}},
                      UploadCase{"Cancelled", "page_tools/upload-multiple.html", {}, {}, true, {}}),
    [](const ::testing::TestParamInfo<UploadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmaris::e2e
