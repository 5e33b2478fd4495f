// The application's page commands: open_external and take_deep_links.
#pragma once

#include <functional>

#include "app/pending_links.h"
#include "shell/app.h"
#include "shell/facilities/opener.h"

namespace velmaris::app {

// What the commands reach in the running application; looked up only by
// the command that needs it.
struct CommandTargets {
  std::function<PendingLinks&()> links;
  std::function<shell::Opener&()> opener;
};

// Answers the call through `call` and returns true for the two commands;
// returns false, answering nothing, for any other name.
bool dispatch_command(shell::Invocation& call, const CommandTargets& targets);

// The command handler installed on the application builder.
bool dispatch(shell::AppHandle app, shell::Invocation& call);

}  // namespace velmaris::app
