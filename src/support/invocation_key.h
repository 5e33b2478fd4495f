// The page bridge's invocation key: drawn once per launch, known only to the
// bridge's own script world and the native side.
#pragma once

#include <string>

#include "support/result.h"

namespace velmaris {

// 16 bytes from the operating system's entropy source, Z85-encoded (20 chars).
Result<std::string> generate_invocation_key();

}  // namespace velmaris
