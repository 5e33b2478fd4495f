// The embedded local page in a real web view: what its scheme serves, what
// the page may call in the window "main" and elsewhere, and links that page
// commands hand to the desktop.
//
// The program never shows the local page (its window loads the web origin
// and its navigation policy refuses the embedded-content scheme), so these
// tests run the local page probe (local_page_probe.cpp): the application's
// own facilities, queue, dispatcher, intake and build context around two
// windows that load that scheme.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

// Set by the build when the probe can be built (it needs the page bridge).
#ifndef VELMARIS_E2E_LOCAL_PAGE_PROBE
#define VELMARIS_E2E_LOCAL_PAGE_PROBE ""
#endif

namespace velmaris::e2e {
namespace {

// The embedded page, byte for byte.
constexpr std::string_view kLocalPage =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"UTF-8\"><title>Velmaris</title></head>\n"
    "<body "
    "style=\"font-family:system-ui,sans-serif;display:flex;align-items:center;justify-content:"
    "center;"
    "height:100vh;margin:0;color:#0F172A\">\n"
    "  <p>Velmaris needs an internet connection. Connect, then reopen the app.</p>\n"
    "</body>\n"
    "</html>\n";

constexpr std::string_view kQueuedLink = "velmaris://local/queued?x=1";

Json refusal(const std::string& command) {
  return {{"ok", false}, {"error", "Command " + command + " not allowed by ACL"}};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw HarnessError("cannot write " + path.string());
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The desktop's default handler of https and mailto links for the app: a
// desktop entry whose program appends each link it is given to a file.
class PageCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    opened_ = h().work() / "opened.txt";
    const fs::path recorder = h().work() / "record-link";
    write_text(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_.string() + "'\n");
    fs::permissions(recorder, fs::perms::owner_all);
    write_text(
        h().xdg_data_home() / "applications" / "velmaris-e2e-recorder.desktop",
        "[Desktop Entry]\nType=Application\nName=Link recorder\nExec=" + recorder.string() +
            " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n");
    write_text(h().xdg_config_home() / "mimeapps.list",
               "[Default Applications]\n"
               "x-scheme-handler/https=velmaris-e2e-recorder.desktop\n"
               "x-scheme-handler/mailto=velmaris-e2e-recorder.desktop\n");
  }

  // Waits until the recorder has been handed `count` links and returns them.
  std::vector<std::string> wait_for_opened(std::size_t count) {
    std::vector<std::string> seen;
    wait_until(
        [&] {
          seen = lines_of(read_text(opened_));
          return seen.size() >= count;
        },
        std::to_string(count) + " link(s) handed to the desktop");
    return seen;
  }
  std::vector<std::string> opened() { return lines_of(read_text(opened_)); }

  // Starts the local page probe with this launch's deep link.
  Process& start_probe() {
    if (std::string_view(VELMARIS_E2E_LOCAL_PAGE_PROBE).empty())
      throw HarnessError("this build has no local page probe (it needs the page bridge)");
    const fs::path script = Harness::pages_dir() / "menu" / "local-probe.js";
    return h().spawn(
        {VELMARIS_E2E_LOCAL_PAGE_PROBE, script.string(), "--open-url", std::string(kQueuedLink)});
  }
  // The report of the local page in the window showing `path`.
  Report local_report(Process& probe, const std::string& path) {
    return h().wait_for_report(
        [&](const Report& r) {
          if (!probe.running()) throw HarnessError("the local page probe ended: " + probe.err());
          const std::string page = r.page();
          return r.kind() == "local" && page.size() > path.size() &&
                 page.compare(page.size() - path.size(), path.size(), path) == 0 &&
                 page.find("://localhost/") != std::string::npos;
        },
        "local page report at " + path);
  }

  fs::path opened_;
};

TEST_F(PageCommands, TheLocalSchemeServesTheOnePageAtEveryPath) {
  Process& probe = start_probe();
  for (const std::string path : {"://localhost/", "/nothing/here"}) {
    SCOPED_TRACE(path);
    const Report r = local_report(probe, path);
    const std::string page = r.page();
    const std::string scheme = page.substr(0, page.find(':'));
    EXPECT_NE(scheme, "velmaris") << "the embedded-content scheme is not the deep-link scheme";
    EXPECT_NE(scheme, "https");

    // The document shown is the page.
    const Json& doc = r.body["doc"];
    EXPECT_EQ(doc["title"], "Velmaris");
    EXPECT_EQ(doc["lang"], "en");
    EXPECT_EQ(doc["text"], "Velmaris needs an internet connection. Connect, then reopen the app.");
    EXPECT_EQ(doc["color"], "rgb(15, 23, 42)");
    EXPECT_EQ(doc["charset"], "UTF-8");
    EXPECT_EQ(doc["contentType"], "text/html");
    EXPECT_EQ(doc["scripts"], 0);
    EXPECT_EQ(doc["links"], 0);
    EXPECT_EQ(doc["images"], 0);
    // No content security policy applies: inline script and eval run.
    EXPECT_EQ(r.body["csp"], (Json{{"inlineScript", true}, {"eval", true}, {"violations", 0}}));

    // Every path of the scheme answers with the same bytes, as "text/html"
    // and without a content security policy.
    const Json& paths = r.body["paths"];
    for (const std::string requested :
         {"", "/", "/index.html", "/index", "/nothing/here", "/index.html/"}) {
      SCOPED_TRACE("request path \"" + requested + "\"");
      const Json& answer = paths[requested];
      ASSERT_EQ(answer["ok"], true) << answer.dump();
      const Json& v = answer["value"];
      EXPECT_EQ(v["status"], 200);
      EXPECT_EQ(v["body"], Json(std::string(kLocalPage)));
      EXPECT_EQ(v["body"].get<std::string>().size(), 325u);
      // Served as "text/html": the engine takes it as an HTML document.
      EXPECT_EQ(v["framed"], (Json{{"contentType", "text/html"}, {"title", "Velmaris"}}));
      // The scheme's answer carries no header of its own (WebKit shows the
      // page none of the response's fields): no policy, nothing extra.
      EXPECT_EQ(v["headers"], Json::object());
    }
  }
}

TEST_F(PageCommands, InWindowMainTheLocalPageGetsTheSixCommandsAndNothingElse) {
  Process& probe = start_probe();
  const Report main_page = local_report(probe, "://localhost/");
  ASSERT_EQ(main_page.body["bridge"], "object");
  const Json& results = main_page.body["results"];
  // The queue held this launch's link; the command swaps it out.
  EXPECT_EQ(results["take_deep_links"],
            (Json{{"ok", true}, {"value", Json::array({std::string(kQueuedLink)})}}));
  EXPECT_EQ(results["open_external"], (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(results["open_external (ftp)"],
            (Json{{"ok", false}, {"error", "Only https and mailto links can be opened."}}));
  EXPECT_EQ(results["plugin:event|listen"], (Json{{"ok", true}, {"value", "function"}}));
  EXPECT_EQ(results["plugin:event|unlisten"], (Json{{"ok", true}, {"value", nullptr}}));
  // Allowed, but no button is held: no move starts.
  EXPECT_EQ(results["plugin:window|start_dragging"],
            (Json{{"ok", false}, {"error", "the primary button is not held"}}));
  EXPECT_EQ(results["plugin:window|internal_toggle_maximize"],
            (Json{{"ok", true}, {"value", nullptr}}));
  for (const char* refused :
       {"plugin:event|emit", "plugin:deep-link|get_current", "plugin:deep-link|register",
        "plugin:opener|open_url", "plugin:opener|open_path", "no_such_command"}) {
    EXPECT_EQ(results[refused], refusal(refused)) << refused;
  }
  // The desktop got the link as the URL parser writes it.
  EXPECT_EQ(wait_for_opened(1), std::vector<std::string>{"https://example.org/from-local?q=1#f"});

  // The same page in another window gets nothing.
  const Report other = local_report(probe, "/nothing/here");
  ASSERT_EQ(other.body["bridge"], "object");
  for (const auto& [command, answer] : other.body["results"].items()) {
    const std::string name = command == "open_external (ftp)" ? "open_external" : command;
    EXPECT_EQ(answer, refusal(name)) << command;
  }
  EXPECT_EQ(other.body["results"].size(), results.size());
  EXPECT_EQ(opened().size(), 1u) << "the refused call opened nothing";
}

TEST_F(PageCommands, TheServicePageHandsNormalisedLinksToTheDesktop) {
  h().serve_root("menu/open-external.html");
  h().launch();
  const Report r = h().wait_for_report("open-external");
  const Json& results = r.body["results"];
  // Each call answers null once the desktop has taken the link.
  ASSERT_TRUE(results.is_array());
  for (const Json& result : results)
    EXPECT_EQ(result["answer"], (Json{{"ok", true}, {"value", nullptr}})) << result.dump();
  // Sorted: each link starts its own handler process, which may finish in
  // any order.
  const std::vector<std::string> expected = {
      "https://example.org/a/c?x=%20y#top",
      "https://xn--bcher-kva.example/",
      "mailto:someone@example.org?subject=Hello%20there",
  };
  ASSERT_EQ(results.size(), expected.size());
  std::vector<std::string> seen = wait_for_opened(expected.size());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace velmaris::e2e
