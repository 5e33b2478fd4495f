// A semantic version (MAJOR.MINOR.PATCH[-pre-release][+build]).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace velmaris::shell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  static Result<SemVer> parse(std::string_view text);
};

}  // namespace velmaris::shell
