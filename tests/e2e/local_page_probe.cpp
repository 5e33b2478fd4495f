// The application as the executable assembles it (facilities, the pending
// link queue, the command dispatcher, link intake, the build context with the
// access table and the embedded local page), except that its windows show
// the embedded-content scheme: the program itself never navigates there, so
// this is the only way to run page code in the local context.
//
//   e2e_local_page_probe <script.js> [--open-url <link>...]
//
// Opens the window "main" at the root of the embedded-content scheme and the
// window "other" at a path that holds no asset, and gives both `script.js`
// as a document-start script of the page's world (after the bridge's global
// scripts). The links after --open-url are this launch's deep links, queued
// by the real intake.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include "app/commands.h"
#include "app/context.h"
#include "app/intake.h"
#include "app/pending_links.h"
#include "shell/assets.h"
#include "shell/facilities/deep_link.h"
#include "shell/facilities/opener.h"
#include "shell/window.h"
#include "support/url.h"

namespace {

[[noreturn]] void die(const std::string& message) {
  std::cerr << "local page probe: " << message << "\n";
  std::exit(101);
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die(std::string("cannot read ") + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

velmaris::Result<void> open_window(velmaris::shell::AppHandle app, std::string label,
                                   const std::string& address, const std::string& script) {
  auto url = velmaris::url::Url::parse(address);
  if (!url) return velmaris::make_error(address + ": " + url.error());
  velmaris::shell::WindowBuilder window(std::move(app), std::move(label), *url);
  window.title("Velmaris local page").inner_size(800, 600).initialization_script(script);
  auto built = window.build();
  if (!built) return built.failure();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmaris;
  if (argc < 2) die("usage: e2e_local_page_probe <script.js> [--open-url <link>...]");
  const std::string script = read_file(argv[1]);
  const std::string root = std::string(shell::kLocalScheme) + "://localhost/";

  auto created = shell::Builder::create();
  if (!created) die(created.error());
  shell::Builder builder = std::move(*created);
  builder.plugin(shell::make_deep_link()).plugin(shell::make_opener());
  builder.manage<app::PendingLinks>()
      .invoke_handler(app::dispatch)
      .setup([&](shell::AppHandle handle) -> Result<void> {
        app::start_link_intake(handle);
        if (auto r = open_window(handle, "main", root, script); !r) return r;
        return open_window(handle, "other", root + "nothing/here", script);
      });

  auto context = app::make_build_context();
  if (!context) die(context.error());
  auto application = std::move(builder).build(std::move(*context));
  if (!application) die(application.error());
  auto ended = application->run();
  if (!ended) die(ended.error());
  std::fflush(nullptr);
  std::_Exit(*ended);
}
