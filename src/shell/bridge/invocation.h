// One page call as the bridge hands it to a command handler, after the
// access table has allowed it.
#pragma once

#include <memory>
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
  // For a handler that knows its answer only after it has returned: the
  // call's answer moves to the returned invocation, which the handler keeps
  // and answers later, on the main thread; this one then answers nothing.
  // One released without an answer answers null, as a handler that returns
  // without answering does.
  virtual std::shared_ptr<Invocation> answer_later() = 0;
};

}  // namespace velmaris::shell
