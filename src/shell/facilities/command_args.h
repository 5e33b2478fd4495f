// Argument reading for the facilities' page commands, with the bridge's
// wording for a missing or mistyped argument.
#pragma once

#include <optional>
#include <string>

#include "shell/app.h"

namespace velmaris::shell::facilities {

// The string argument `key` of the invocation, or none after rejecting the
// call with a readable error.
inline std::optional<std::string> string_arg(Invocation& call, const std::string& key) {
  const std::string prefix = "invalid args `" + key + "` for command `" + call.command() + "`: ";
  const Json& args = call.args();
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end()) {
    call.reject(prefix + "command " + call.command() + " missing required key " + key);
    return std::nullopt;
  }
  if (!it->is_string()) {
    call.reject(prefix + "invalid type: " + std::string(it->type_name()) + ", expected a string");
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace velmaris::shell::facilities
