// Runs one opener operation in a process of its own, so that the test can
// give it a private desktop (XDG folders, session bus):
//   opener_probe open_url <url> | open_path <path> | reveal <path>
// Prints "ok" or "error: <text>".
#include <iostream>
#include <string>

#include "shell/facilities/opener.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: opener_probe open_url|open_path|reveal <argument>\n";
    return 2;
  }
  auto opener = velmaris::shell::make_opener();
  const std::string op = argv[1];
  velmaris::Result<void> result = velmaris::make_error("unknown operation " + op);
  if (op == "open_url") result = opener->open_url(argv[2]);
  if (op == "open_path") result = opener->open_path(argv[2]);
  if (op == "reveal") result = opener->reveal_item(argv[2]);
  std::cout << (result ? std::string("ok") : "error: " + result.error()) << std::endl;
  return 0;
}
