/*
 * Takes the instance guard when the facility initialises and acts on the role it gets. A primary
 * gives the runtime the guard's desktop session; the other two roles send their own arguments on
 * and mark this launch as handed over. Launches that reach the guard's callback go through
 * take_later_launch, which finds their links, calls the hand-off if there are none, and then
 * announces them.
 */
#include "shell/facilities/single_instance.h"

#include "shell/context.h"
#include "shell/facilities/instance_guard.h"
#include "shell/facilities/launch.h"
#include "shell/runtime.h"

namespace velmaris::shell {

namespace {

using facilities::InstanceGuard;

class SingleInstanceFacility final : public Facility {
 public:
  explicit SingleInstanceFacility(LaterLaunchHandOff hand_off) : hand_off_(std::move(hand_off)) {}

  std::string name() const override { return "single-instance"; }

  Result<void> initialize(AppHandle app, const Json&) override {
    auto guard = InstanceGuard::acquire(app.context().identifier, [this, app](LaterLaunch launch) {
      take_later_launch(app, hand_off_, std::move(launch));
    });
    if (!guard) return guard.failure();
    guard_ = std::move(guard).value();
    switch (guard_->role()) {
      case InstanceGuard::Role::Remote: {
        auto args = facilities::own_arguments();
        // No result is looked at here: the launch is marked handed over at once, and a refusal
        // arrives through the callback as a runtime failure.
        guard_->forward(args ? *args : std::vector<std::string>{}, [app] {
          app.runtime().fail("the running instance did not take over this launch");
        });
        app.runtime().hand_over_launch();
        break;
      }
      case InstanceGuard::Role::LockedOut: {
        // No session bus: the running instance's own channel. A launch
        // that nothing could take fails rather than report success.
        auto args = facilities::own_arguments();
        if (auto handed = guard_->hand_over_locally(args ? *args : std::vector<std::string>{});
            !handed) {
          return handed;
        }
        app.runtime().hand_over_launch();
        break;
      }
      case InstanceGuard::Role::Primary:
        app.runtime().set_desktop_session(guard_->session());
        break;
    }
    return {};
  }

 private:
  LaterLaunchHandOff hand_off_;
  // Declared after hand_off_ and so destroyed before it: the guard's callback uses hand_off_
  // through this.
  std::unique_ptr<InstanceGuard> guard_;
};

}  // namespace

void take_later_launch(AppHandle app, const LaterLaunchHandOff& hand_off, LaterLaunch launch) {
  launch.links = facilities::link_arguments(launch.args);
  if (hand_off && launch.links.empty()) {
    hand_off(app, launch.args, launch.cwd, launch.activation_token);
  }
  // Moved only now, because the hand-off above reads the same fields.
  app.runtime().announce_later_launch(std::move(launch));
}

std::unique_ptr<Facility> make_single_instance(LaterLaunchHandOff hand_off) {
  return std::make_unique<SingleInstanceFacility>(std::move(hand_off));
}

}  // namespace velmaris::shell
