// The running instance's hand-off channel when there is no session bus: a
// Unix stream socket in a folder that only the user may enter (0700, the
// socket 0600). The running instance takes a connection only from a process
// of its own user (the peer's credentials), reads one launch (its arguments,
// working directory and activation token), hands it on, and answers with one
// byte once it has. A later launch connects, writes its launch and waits for
// that byte; without it the launch was not handed over.
//
// One message is at most kMaxMessageBytes (as much link text as the queue of
// links holds); a longer one, a connection that sends nothing for
// kReadLimit, and connections beyond kMaxConnections at a time are dropped
// without an answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "shell/later_launch.h"
#include "support/result.h"

namespace velmaris::shell::facilities {

class LocalChannel {
 public:
  static constexpr std::size_t kMaxMessageBytes = (16u << 20) + (64u << 10);
  static constexpr std::size_t kMaxConnections = 16;
  static constexpr std::chrono::seconds kReadLimit{10};

  using LaunchHandler = std::function<void(LaterLaunch)>;

  // Listens at `socket_path` (its folder is made private, or must be: owned
  // by the user, not a link, no access for others). `on_launch` runs on the
  // thread of the default main context, once per launch handed over.
  static Result<std::unique_ptr<LocalChannel>> listen(const std::string& socket_path,
                                                      LaunchHandler on_launch);
  // Hands `launch` to the instance listening at `socket_path` and waits, at
  // most `limit`, until it has taken it.
  static Result<void> hand_over(const std::string& socket_path, const LaterLaunch& launch,
                                std::chrono::milliseconds limit);

  ~LocalChannel();
  LocalChannel(const LocalChannel&) = delete;
  LocalChannel& operator=(const LocalChannel&) = delete;

 private:
  struct Impl;
  explicit LocalChannel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmaris::shell::facilities
