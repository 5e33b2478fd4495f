// Runs one desktop operation of the facilities in a process of its own, so
// that the test can give it a private desktop (XDG folders, session bus):
//   desktop_probe open_url <url> | open_path <path> | reveal <path>
//   desktop_probe is_registered|register|unregister <identifier> <scheme>
// Prints "ok", "true"/"false" (is_registered) or "error: <text>".
#include <glib.h>

#include <iostream>
#include <optional>
#include <string>

#include "shell/facilities/deep_link.h"
#include "shell/facilities/opener.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: desktop_probe <operation> <arguments...>\n";
    return 2;
  }
  const std::string op = argv[1];
  velmaris::Result<void> result = velmaris::make_error("unknown operation " + op);
  if (op == "open_url" || op == "open_path" || op == "reveal") {
    auto opener = velmaris::shell::make_opener();
    if (op == "open_url") result = opener->open_url(argv[2]);
    if (op == "open_path") result = opener->open_path(argv[2]);
    if (op == "reveal") {
      // Waits for the outcome, as the page command does.
      std::optional<velmaris::Result<void>> revealed;
      opener->reveal_item(argv[2], [&](velmaris::Result<void> r) { revealed = std::move(r); });
      while (!revealed) g_main_context_iteration(nullptr, TRUE);
      result = std::move(*revealed);
    }
  } else if (argc == 4 && op == "is_registered") {
    auto registered = velmaris::shell::scheme_handler_is_default(argv[2], argv[3]);
    if (registered) {
      std::cout << (*registered ? "true" : "false") << std::endl;
      return 0;
    }
    result = velmaris::make_error(registered.error());
  } else if (argc == 4 && op == "register") {
    result = velmaris::shell::set_scheme_handler(argv[2], argv[3]);
  } else if (argc == 4 && op == "unregister") {
    result = velmaris::shell::reset_scheme_handler(argv[2], argv[3]);
  }
  std::cout << (result ? std::string("ok") : "error: " + result.error()) << std::endl;
  return 0;
}
