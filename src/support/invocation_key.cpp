#include "support/invocation_key.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/z85.h"

namespace velmaris {

Result<std::string> generate_invocation_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(std::string("cannot read the system entropy source: ") +
                        std::strerror(errno));
    }
    if (n == 0) return make_error("cannot read the system entropy source: no data");
    filled += static_cast<std::size_t>(n);
  }
  return z85_encode(bytes);
}

}  // namespace velmaris
