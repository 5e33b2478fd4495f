#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/runtime.h"
#include "shell/window.h"

namespace velmaris::shell {
namespace {

// A facility that records when it was initialised and with which settings,
// and can be told to fail.
class RecordingFacility : public Facility {
 public:
  RecordingFacility(std::string name, std::vector<std::string>* log, bool fail = false)
      : name_(std::move(name)), log_(log), fail_(fail) {}
  std::string name() const override { return name_; }
  Result<void> initialize(AppHandle, const Json& settings) override {
    log_->push_back(name_ + "=" + settings.dump());
    if (fail_) return make_error("cannot claim the scheme");
    return {};
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  bool fail_;
};

class Greeter : public Facility {
 public:
  std::string name() const override { return "greeter"; }
  Result<void> initialize(AppHandle, const Json&) override { return {}; }
  virtual std::string greet() const = 0;
};
class EnglishGreeter final : public Greeter {
 public:
  std::string greet() const override { return "hello"; }
};

BuildContext context_with_plugins() {
  BuildContext ctx;
  ctx.product_name = "Velmaris";
  ctx.plugins.emplace("deep-link", Json::parse(R"({"desktop":{"schemes":["velmaris"]}})"));
  return ctx;
}

Builder make_builder() {
  auto b = Builder::create();
  EXPECT_TRUE(b) << b.error();
  return std::move(*b);
}

TEST(Builder, DrawsAFreshInvocationKeyPerLaunch) {
  auto a = make_builder();
  auto b = make_builder();
  const std::string ka = a.handle().runtime().invocation_key();
  EXPECT_EQ(ka.size(), 20u);
  EXPECT_NE(ka, b.handle().runtime().invocation_key());
}

TEST(Builder, InitialisesFacilitiesInRegistrationOrderWithTheirSettings) {
  std::vector<std::string> log;
  auto builder = make_builder();
  builder.plugin(std::make_unique<RecordingFacility>("single-instance", &log))
      .plugin(std::make_unique<RecordingFacility>("deep-link", &log))
      .plugin(std::make_unique<RecordingFacility>("opener", &log));
  auto app = std::move(builder).build_headless(context_with_plugins());
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(log, (std::vector<std::string>{"single-instance=null",
                                           R"(deep-link={"desktop":{"schemes":["velmaris"]}})",
                                           "opener=null"}));
  EXPECT_EQ(app->handle().facilities().size(), 3u);
  EXPECT_EQ(app->handle().runtime().facility_by_name("opener"), app->handle().facilities()[2]);
  EXPECT_EQ(app->handle().runtime().facility_by_name("tray"), nullptr);
}

TEST(Builder, AFailingFacilityStopsTheBuildAndNamesItself) {
  std::vector<std::string> log;
  auto builder = make_builder();
  builder.plugin(std::make_unique<RecordingFacility>("single-instance", &log))
      .plugin(std::make_unique<RecordingFacility>("deep-link", &log, /*fail=*/true))
      .plugin(std::make_unique<RecordingFacility>("opener", &log));
  auto app = std::move(builder).build_headless(context_with_plugins());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "failed to initialise facility deep-link: cannot claim the scheme");
  EXPECT_EQ(log.size(), 2u);  // the opener was never initialised
}

// A later launch handed over by a facility initialises nothing more, loads
// no window backend and does not run its loop.
TEST(Builder, AHandedOverLaunchBuildsNothingMoreAndRunsNot) {
  class HandingOver final : public Facility {
   public:
    std::string name() const override { return "single-instance"; }
    Result<void> initialize(AppHandle app, const Json&) override {
      app.runtime().hand_over_launch();
      return {};
    }
  };
  std::vector<std::string> log;
  bool setup_ran = false;
  auto builder = make_builder();
  builder.plugin(std::make_unique<HandingOver>())
      .plugin(std::make_unique<RecordingFacility>("deep-link", &log))
      .setup([&](AppHandle) -> Result<void> {
        setup_ran = true;
        return {};
      });
  auto app = std::move(builder).build(context_with_plugins());
  ASSERT_TRUE(app) << app.error();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(app->handle().runtime().backend(), nullptr);
  auto ended = app->run();
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(*ended, 0);
  EXPECT_FALSE(setup_ran);
}

// Handlers and facilities hold handles to the application; the application
// is still freed with its App.
TEST(AppHandle, HandlesDoNotKeepTheApplicationAlive) {
  class Holding final : public Facility {
   public:
    std::string name() const override { return "holding"; }
    Result<void> initialize(AppHandle app, const Json&) override {
      app.runtime().on_later_launch([app](const LaterLaunch&) { (void)app; });
      held_ = app;
      return {};
    }
    std::optional<AppHandle> held_;
  };
  auto builder = make_builder();
  AppHandle handle = builder.handle();
  builder.plugin(std::make_unique<Holding>()).setup([handle](AppHandle) -> Result<void> {
    (void)handle;
    return {};
  });
  std::weak_ptr<Runtime> runtime;
  {
    auto app = std::move(builder).build_headless(context_with_plugins());
    ASSERT_TRUE(app) << app.error();
    runtime = app->handle().runtime().weak_from_this();
    EXPECT_FALSE(runtime.expired());
  }
  EXPECT_TRUE(runtime.expired());
}

TEST(AppHandle, FindsSharedStateAndFacilitiesByType) {
  auto builder = make_builder();
  builder.plugin(std::make_unique<EnglishGreeter>())
      .manage<int>(41)
      .manage<std::string>("queue")
      .manage<int>(7)  // a second value of a type is ignored
      ;
  auto app = std::move(builder).build_headless(context_with_plugins());
  ASSERT_TRUE(app) << app.error();
  AppHandle h = app->handle();
  EXPECT_EQ(h.state<int>(), 41);
  h.state<int>() += 1;
  EXPECT_EQ(h.state<int>(), 42);  // one value, shared by every handle
  EXPECT_EQ(app->handle().state<std::string>(), "queue");
  EXPECT_EQ(h.facility<Greeter>().greet(), "hello");
  EXPECT_EQ(h.context().product_name, "Velmaris");
}

// Missing registrations go to the application's failure handler, which ends
// the process; without one the process aborts.
TEST(AppHandle, MissingRegistrationsAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto builder = make_builder();
  builder.on_failure([](const std::string& what) {
    std::fprintf(stderr, "failed: %s\n", what.c_str());
    std::_Exit(101);
  });
  auto app = std::move(builder).build_headless(context_with_plugins());
  ASSERT_TRUE(app);
  AppHandle h = app->handle();
  EXPECT_EXIT(h.state<double>(), ::testing::ExitedWithCode(101), "failed: no state of type");
  EXPECT_EXIT(h.facility<Greeter>(), ::testing::ExitedWithCode(101), "failed: no facility of type");
  auto bare = make_builder().build_headless(context_with_plugins());
  ASSERT_TRUE(bare);
  EXPECT_DEATH(bare->handle().state<double>(), "");
}

TEST(AppHandle, WindowsNeedABackend) {
  auto app = make_builder().build_headless(context_with_plugins());
  ASSERT_TRUE(app);
  auto url = url::Url::parse("https://app.velmaris.example/");
  ASSERT_TRUE(url);
  auto window = WindowBuilder(app->handle(), "main", *url).title("Velmaris").build();
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error(), "no window backend is loaded");
  EXPECT_FALSE(app->handle().get_window("main"));
}

TEST(AppHandle, EmitWithoutBridgeIsAnErrorOnTheMainThread) {
  auto app = make_builder().build_headless(context_with_plugins());
  ASSERT_TRUE(app);
  EXPECT_FALSE(app->handle().emit("deep-link", nullptr));
  std::vector<std::pair<std::string, std::string>> seen;
  app->handle().runtime().set_emit_hook([&](std::string_view e, const Json& p) -> Result<void> {
    seen.emplace_back(std::string(e), p.dump());
    return {};
  });
  EXPECT_TRUE(app->handle().emit("deep-link", nullptr));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"deep-link", "null"}}));
}

TEST(EventLoop, SetupHookErrorEndsTheRunWithItsText) {
  auto builder = make_builder();
  builder.setup([](AppHandle) -> Result<void> { return make_error("valid site URL: bad"); });
  auto app = std::move(builder).build_headless(context_with_plugins());
  ASSERT_TRUE(app) << app.error();
  auto ended = app->run();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "valid site URL: bad");
}

// The setup hook runs first once the loop has started; later launches reach
// subscribers on the main thread in order; work from other threads is
// marshalled onto the main thread.
TEST(EventLoop, SetupFirstThenMarshalledWorkOnTheMainThread) {
  std::vector<std::string> log;
  const std::thread::id main_id = std::this_thread::get_id();
  std::thread worker;
  auto builder = make_builder();
  builder.setup([&](AppHandle h) -> Result<void> {
    log.push_back("setup");
    Runtime& rt = h.runtime();
    rt.on_later_launch([&](const LaterLaunch& launch) {
      log.push_back("first:" + launch.args.at(1) + "@" + launch.cwd + "#" +
                    launch.activation_token + (std::this_thread::get_id() == main_id ? "" : "!"));
    });
    rt.on_later_launch([&](const LaterLaunch&) { log.push_back("second"); });
    rt.set_emit_hook([&](std::string_view e, const Json&) -> Result<void> {
      log.push_back(std::string("emit:") + std::string(e) +
                    (std::this_thread::get_id() == main_id ? "" : "!"));
      return {};
    });
    worker = std::thread([&rt, h, main_id, &log] {
      bool on_main = rt.call_on_main<bool>([&] { return std::this_thread::get_id() == main_id; });
      rt.post([&log, on_main] { log.push_back(on_main ? "call_on_main" : "call_on_main!"); });
      (void)h.emit("deep-link", nullptr);  // queued, returns at once
      rt.announce_later_launch({{"velmaris", "velmaris://x"}, "/home/u", "token"});
      rt.post([&rt] { rt.quit(0); });
    });
    return {};
  });
  auto app = std::move(builder).build_headless(context_with_plugins());
  ASSERT_TRUE(app) << app.error();
  Runtime& rt = app->handle().runtime();
  // Something already waiting at the default priority still comes after setup.
  g_idle_add(
      [](gpointer data) -> gboolean {
        static_cast<std::vector<std::string>*>(data)->push_back("idle");
        return G_SOURCE_REMOVE;
      },
      &log);
  auto ended = rt.run();
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(*ended, 0);
  worker.join();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "setup");
  std::vector<std::string> rest(log.begin() + 1, log.end());
  std::erase(rest, "idle");
  EXPECT_EQ(rest, (std::vector<std::string>{"call_on_main", "emit:deep-link",
                                            "first:velmaris://x@/home/u#token", "second"}));
}

}  // namespace
}  // namespace velmaris::shell
