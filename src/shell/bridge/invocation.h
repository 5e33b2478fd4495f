// One page call as the bridge hands it to a command handler, after the
// access table has allowed it.
#pragma once

#include <string>

#include "shell/bridge/json.h"

namespace velmaris::shell {

class Invocation {
 public:
  virtual ~Invocation() = default;
  virtual const std::string& command() const = 0;
  virtual const Json& args() const = 0;
  virtual const std::string& window_label() const = 0;
  virtual void resolve(Json value) = 0;        // the page's promise resolves with value
  virtual void reject(std::string error) = 0;  // the page's promise rejects with the string
};

}  // namespace velmaris::shell
