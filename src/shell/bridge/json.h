#pragma once

#include <nlohmann/json.hpp>

namespace velmaris::shell {
using Json = nlohmann::json;
}
