#include "shell/facilities/single_instance.h"

#include <unistd.h>

#include <cstdio>

#include "shell/context.h"
#include "shell/facilities/instance_guard.h"
#include "shell/facilities/launch.h"
#include "shell/runtime.h"

namespace velmaris::shell {

namespace {

using facilities::InstanceGuard;

[[noreturn]] void end_launch() {
  std::fflush(stdout);
  std::fflush(stderr);
  // Nothing of this launch needs tearing down; skip the destructors of the
  // half-built application.
  _exit(0);
}

class SingleInstanceFacility final : public Facility {
 public:
  explicit SingleInstanceFacility(SecondLaunchHandler handler) : on_second_launch_(std::move(handler)) {}

  std::string name() const override { return "single-instance"; }

  Result<void> initialize(AppHandle app, const Json&) override {
    auto guard = InstanceGuard::acquire(app.context().identifier, [this, app](facilities::Launch launch) {
      // Before the handler brings the window forward.
      if (!launch.activation_token.empty()) app.runtime().hand_activation_token(std::move(launch.activation_token));
      if (on_second_launch_) on_second_launch_(app, launch.args, launch.cwd);
      app.runtime().announce_later_launch(std::move(launch.args), std::move(launch.cwd));
    });
    if (!guard) return make_error(guard.error());
    switch ((*guard)->role()) {
      case InstanceGuard::Role::Remote: {
        auto args = facilities::own_arguments();
        (*guard)->forward(args ? *args : std::vector<std::string>{}, [] {
          std::fputs("error while running Velmaris: the running instance did not take over this launch\n", stderr);
          std::fflush(stderr);
          _exit(101);
        });
        end_launch();
      }
      case InstanceGuard::Role::LockedOut:
        end_launch();
      case InstanceGuard::Role::Primary:
        break;
    }
    guard_ = std::move(guard).value();
    return {};
  }

 private:
  SecondLaunchHandler on_second_launch_;
  std::unique_ptr<InstanceGuard> guard_;
};

}  // namespace

std::unique_ptr<Facility> make_single_instance(SecondLaunchHandler on_second_launch) {
  return std::make_unique<SingleInstanceFacility>(std::move(on_second_launch));
}

}  // namespace velmaris::shell
