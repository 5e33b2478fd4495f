// The web engine ends the whole process with a fatal error when one of its
// helper processes dies before it has told the engine its process id: one
// killed by the system's memory killer in its first milliseconds, or one
// that could not set up its sandbox. Nothing can go on in this process
// after that, but the user's window can come back: the program starts
// again in place (the same process id and arguments, the user's umask), at
// most a few times per process, so that a helper that can never start ends
// the program instead of restarting it for ever.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace velmaris::shell::gtk {

// Watches the process's log for that error from now on. `record` is a file
// of the application's data folder that counts the restarts; `user_umask`
// is the mask the program was started with. Call once, before the first web
// view exists.
void restart_in_place_on_engine_abort(std::filesystem::path record, mode_t user_umask);

}  // namespace velmaris::shell::gtk
