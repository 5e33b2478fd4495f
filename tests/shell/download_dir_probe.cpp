// Prints what download_dir() answers in this process's environment:
// "ok:<path>" or "error:<text>". The paths test runs it with a prepared HOME
// and XDG_CONFIG_HOME (GLib reads them once per process).
#include <cstdio>

#include "shell/paths.h"

int main() {
  auto dir = velmaris::shell::download_dir();
  if (dir) {
    std::printf("ok:%s", dir->c_str());
  } else {
    std::printf("error:%s", dir.error().c_str());
  }
  return 0;
}
