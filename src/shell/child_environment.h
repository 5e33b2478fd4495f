// What a program that we start for the user (the browser for a link, the
// mail client, the file manager) gets as its environment: the environment
// this process was started with, not the one it runs with. The toolkit's
// renderer choices that we make for ourselves, the compositor socket renamed
// for the web engine and anything else set in this process stay here; the
// user's own values pass unchanged, also when we changed them for ourselves.
//
// The launcher's activation token and startup-notification id were this
// launch's to spend and are never passed on: a program we start gets fresh
// ones from the display's launch context.
//
// The file-creation mask goes with it: the window's process narrows its own
// to 077 once the toolkit starts (its web engine writes the user's private
// website data), and a program started for the user gets the mask the user
// started us with.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaris::shell {

// One change to an environment: set `name` to `value`, or unset it.
struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;  // nullopt: unset
  bool operator==(const EnvironmentChange&) const = default;
};

class StartEnvironment {
 public:
  // This process's environment and file-creation mask as they are now: call
  // before anything in the process changes them. Leaves the mask as it is.
  static StartEnvironment capture();
  // From "NAME=value" entries (an entry without "=" is ignored; the first of
  // two entries of one name counts, as getenv() finds it) and a mask.
  explicit StartEnvironment(const std::vector<std::string>& entries, mode_t umask = 022);

  // The changes that turn `now` ("NAME=value" entries, such as the process's
  // environment when a program is started) into what the program gets, in
  // name order.
  std::vector<EnvironmentChange> changes_for_child(const std::vector<std::string>& now) const;

  // The variables that belong to one launch alone.
  static bool launch_only(std::string_view name);

  // The file-creation mask the process started with.
  mode_t umask() const { return umask_; }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;  // sorted by name
  mode_t umask_;
};

}  // namespace velmaris::shell
