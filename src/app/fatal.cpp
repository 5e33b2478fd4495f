#include "app/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace velmaris::app {

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  // Other threads (the shell's workers) may still run: leave without running
  // static destructors under their feet.
  std::_Exit(101);
}

}  // namespace velmaris::app
