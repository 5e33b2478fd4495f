// Starts the application the way the executable does, with one start-up
// variation chosen by the first argument, for the start-up failure tests:
//   bad-origin        the window address does not parse
//   failing-facility  a further facility refuses to initialise
//   no-window         no window backend, so the setup hook cannot build one
#include <string_view>

#include "app/run.h"

namespace {

class RefusingFacility : public velmaris::shell::Facility {
 public:
  std::string name() const override { return "refusing"; }
  velmaris::Result<void> initialize(velmaris::shell::AppHandle,
                                    const velmaris::shell::Json&) override {
    return velmaris::make_error("this facility never starts");
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  velmaris::app::RunOptions options;
  options.headless = true;
  if (mode == "bad-origin") {
    options.web_origin = "https://exa mple.example/";
  } else if (mode == "failing-facility") {
    options.extra_facility = std::make_unique<RefusingFacility>();
  } else if (mode != "no-window") {
    return 2;
  }
  velmaris::app::run(std::move(options));
}
