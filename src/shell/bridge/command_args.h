// Reading a page command's arguments, with one wording for a missing or
// mistyped argument whichever handler (the application's or a facility's)
// reads it.
#pragma once

#include <optional>
#include <string>

#include "shell/bridge/invocation.h"

namespace velmaris::shell {

// The string argument `key` of the call, or none after rejecting the call
// with "invalid args `<key>` for command `<command>`: " and the reason: the
// key is missing, or its value is of another JSON type.
inline std::optional<std::string> string_arg(Invocation& call, const std::string& key) {
  const std::string prefix = "invalid args `" + key + "` for command `" + call.command() + "`: ";
  const Json& args = call.args();
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end()) {
    call.reject(prefix + "command " + call.command() + " missing required key " + key);
    return std::nullopt;
  }
  if (!it->is_string()) {
    // The JSON reader's own wording for a value of the wrong type.
    call.reject(prefix + "type must be string, but is " + it->type_name());
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace velmaris::shell
