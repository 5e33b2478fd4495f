#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "support/result.h"

namespace velmaris {

// Z85 (ZeroMQ RFC 32) encoding; the input length must be a multiple of 4.
Result<std::string> z85_encode(std::span<const std::uint8_t> data);
Result<std::string> z85_decode(std::string_view text);

}  // namespace velmaris
