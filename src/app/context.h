// The build-time configuration of Velmaris, as the shell receives it.
#pragma once

#include "shell/context.h"
#include "support/result.h"

namespace velmaris::app {

// Produces the whole configuration record: identity, package information,
// page and security settings, facility settings, the embedded local page,
// the window icon, the access table and the global page scripts. Fails when
// a build-time text (version, access table) does not parse.
Result<shell::BuildContext> make_build_context();

}  // namespace velmaris::app
