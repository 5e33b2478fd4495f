// The single-instance guard: GApplication's uniqueness on the session bus,
// keyed by the application identifier, without any user-interface library.
//
// The first launch owns the identifier's bus name and receives every later
// launch's argument list and working directory through GApplication's
// "command-line" call, on the thread that runs the default main context (the
// main thread). A later launch finds the name owned, forwards its arguments
// and working directory, and is told so by role() == Role::Remote.
//
// D-Bus names belong to the connection that owns them, so a crashed primary
// leaves nothing behind: the bus drops its name, and the next launch becomes
// the primary.
//
// Without a session bus GApplication cannot tell whether another instance
// runs. The guard then falls back to a lock file taken with flock() and held
// for the primary's lifetime: $XDG_RUNTIME_DIR/<identifier>.lock, or
// /tmp/<identifier>_si.<uid>.lock without a runtime folder. The lock holder
// takes later launches through a channel of its own (local_channel.h) at
// channel_path(). A launch that finds the lock held is a Role::LockedOut
// launch: it hands itself over through that channel (hand_over_locally),
// and fails when it cannot. The kernel releases the lock when the primary
// dies, so a crash leaves no stale lock. When even the lock file cannot be
// opened, the launch runs as a primary: starting the application matters
// more than uniqueness.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/desktop_session.h"
#include "shell/later_launch.h"
#include "support/result.h"

namespace velmaris::shell::facilities {

class InstanceGuard {
 public:
  enum class Role {
    Primary,    // owns the bus name; receives later launches
    Remote,     // another instance owns the name; forward() hands over
    LockedOut,  // no session bus and another instance holds the lock file:
                // hand_over_locally() hands over
  };
  using LaunchHandler = std::function<void(LaterLaunch)>;

  // How long a later launch waits for the primary, at registration (GLib
  // asks the primary for its actions) and at the hand-off: the session bus's
  // usual call timeout. Only a primary whose main loop hangs takes that long.
  static constexpr std::chrono::milliseconds kDefaultLimit{25000};

  // Registers `identifier` (a valid GApplication id). `on_launch` is called
  // in the primary once per later launch, in the order they came, on the
  // main loop's turn after the launch was answered. Fails for an invalid
  // identifier, when the bus refuses the registration, or when the running
  // instance does not answer within `limit`.
  static Result<std::unique_ptr<InstanceGuard>> acquire(
      const std::string& identifier, LaunchHandler on_launch,
      std::chrono::milliseconds limit = kDefaultLimit);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  Role role() const;
  // Primary only: the registered application and its session bus (both null
  // without a bus).
  DesktopSession session() const;
  // Whether uniqueness rests on the lock file (no session bus).
  bool uses_lock_file() const;
  // Remote only: hands `args` and this process's working directory to the
  // primary and waits until it has taken them. Returns the primary's status.
  // A primary whose main loop hangs never answers: when the hand-off has not
  // finished within the limit, `on_timeout` runs on a watchdog thread (it is
  // expected to end the process: GLib's hand-off call cannot be abandoned).
  int forward(const std::vector<std::string>& args, std::function<void()> on_timeout);

  // LockedOut only: hands `args`, this process's working directory and its
  // launcher's activation token to the lock holder through its channel and
  // waits, at most the limit, until it has taken them. Fails, saying why,
  // when nothing could take them.
  Result<void> hand_over_locally(const std::vector<std::string>& args);

  // The lock file's path for `identifier` (exposed for tests).
  static std::string lock_path(const std::string& identifier);
  // The lock holder's hand-off socket: $XDG_RUNTIME_DIR/<identifier>/hand-off,
  // or /tmp/<identifier>_si.<uid>/hand-off without a runtime folder.
  static std::string channel_path(const std::string& identifier);

 private:
  struct Impl;
  explicit InstanceGuard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmaris::shell::facilities
