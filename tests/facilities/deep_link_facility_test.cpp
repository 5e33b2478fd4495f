// The deep-link and opener facilities inside a real (headless) application
// runtime: settings from the build context, later launches announced by the
// runtime, the page event, and the page commands.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/facilities/deep_link.h"
#include "shell/facilities/deep_link_core.h"
#include "shell/facilities/opener.h"
#include "shell/facilities/single_instance.h"
#include "shell/runtime.h"

namespace velmaris::shell {
namespace {

using facilities::kMaxLinkBytes;

// One page call as the bridge would hand it over; keeps the answer.
class Call final : public Invocation {
 public:
  Call(std::string command, Json args) : command_(std::move(command)), args_(std::move(args)) {}
  const std::string& command() const override { return command_; }
  const Json& args() const override { return args_; }
  const std::string& window_label() const override { return label_; }
  // Wrapping the outcome under "ok" or "error" lets a test tell a null result, {"ok": null}, from
  // a call that was not answered at all.
  void resolve(Json value) override { answer = Json{{"ok", std::move(value)}}; }
  void reject(std::string error) override { answer = Json{{"error", std::move(error)}}; }
  // The test keeps the call until it is answered.
  std::shared_ptr<Invocation> answer_later() override { return {std::shared_ptr<Call>(), this}; }
  Json answer;  // {"ok": value} or {"error": text}; null until answered

 private:
  std::string command_, label_ = "main";
  Json args_;
};

BuildContext context_with(Json deep_link_settings) {
  BuildContext context;
  context.product_name = "Velmaris";
  context.identifier = "app.velmaris.facilitytest";
  // Null settings leave the "deep-link" entry out altogether, which is how a test stands for a
  // configuration without it.
  if (!deep_link_settings.is_null()) context.plugins["deep-link"] = std::move(deep_link_settings);
  return context;
}

// Keeps the App alive for as long as a test uses the handle; a test that copies the handle must
// still hold on to this object.
struct Assembled {
  App app;
  AppHandle handle;
};

// Builds a headless application with both facilities. A failure at either step comes back as the
// result's error, so tests can examine the text.
Result<Assembled> assemble(Json settings) {
  auto builder = Builder::create();
  if (!builder) return builder.failure();
  builder->plugin(make_deep_link()).plugin(make_opener());
  // Taken before the builder is moved from in the next statement.
  AppHandle handle = builder->handle();
  auto app = std::move(*builder).build_headless(context_with(std::move(settings)));
  if (!app) return app.failure();
  return Assembled{std::move(*app), handle};
}

const Json kSettings = Json::parse(R"({"desktop": {"schemes": ["velmaris"]}})");

TEST(DeepLinkFacility, MissingOrInvalidSettingsFailTheBuild) {
  // The null case has no settings entry at all; the other has one whose scheme list is empty. Both
  // must fail with an error that names the facility.
  for (const Json& settings : {Json(nullptr), Json::parse(R"({"desktop": {"schemes": []}})")}) {
    auto assembled = assemble(settings);
    ASSERT_FALSE(assembled) << settings;
    EXPECT_NE(assembled.error().find("deep-link"), std::string::npos) << assembled.error();
  }
}

TEST(DeepLinkFacility, LaterLaunchLinksReachPagesAndSubscribersWholeBatchesOnly) {
  auto assembled = assemble(kSettings);
  ASSERT_TRUE(assembled) << assembled.error();
  AppHandle app = assembled->handle;
  std::vector<std::pair<std::string, Json>> events;
  // Records what would go to the pages, apart from what the subscriber below receives, because the
  // two see different things.
  app.runtime().set_emit_hook([&](std::string_view event, const Json& payload) -> Result<void> {
    events.emplace_back(std::string(event), payload);
    return {};
  });
  auto& deep_link = app.facility<DeepLink>();
  EXPECT_EQ(deep_link.schemes(), std::vector<std::string>{"velmaris"});
  // This test program was started without links.
  auto current = deep_link.get_current();
  ASSERT_TRUE(current) << current.error();
  EXPECT_FALSE(current->has_value());

  // Later launches as the running instance takes them (no hand-off here).
  auto later_launch = [&](std::vector<std::string> args, std::string token = {}) {
    take_later_launch(app, {}, {std::move(args), "/", std::move(token)});
  };
  // Before anyone subscribed: kept for the first subscriber.
  later_launch({"velmaris", "--open-url", "velmaris://early"}, "early-token");
  later_launch({"velmaris", "velmaris://plain-argument"});  // not a link: nothing at all
  std::vector<std::vector<std::string>> batches;
  std::vector<std::string> tokens;
  // Copies the links in their parsed form and the token, in step, so that batches[i] and tokens[i]
  // belong to the same launch.
  deep_link.on_open_url([&](facilities::LinkBatch batch) {
    std::vector<std::string> hrefs;
    for (const auto& u : batch.links) hrefs.push_back(u.href());
    batches.push_back(hrefs);
    tokens.push_back(batch.activation_token);
  });
  later_launch({"velmaris", "--open-url", "velmaris://a", "HTTPS://B.example", "velmaris://a"},
               "a-token");
  // The space in the host makes the second link invalid. That withholds the whole batch from the
  // subscriber, including the valid first link, while the pages still get both texts.
  later_launch({"velmaris", "--open-url", "velmaris://ok", "http://exa mple/"});

  // Three launches carried links so far, but the one with the invalid link is missing here: two
  // batches against three page events. The first batch was kept from before the subscription.
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0], std::vector<std::string>{"velmaris://early"});
  EXPECT_EQ(batches[1],
            (std::vector<std::string>{"velmaris://a", "https://b.example/", "velmaris://a"}));
  // Each batch with the token of the launch that brought it.
  EXPECT_EQ(tokens, (std::vector<std::string>{"early-token", "a-token"}));
  // Pages hear of every batch with links, as the texts were handed over.
  ASSERT_EQ(events.size(), 3u);
  for (const auto& [name, payload] : events) EXPECT_EQ(name, "deep-link://new-url");
  EXPECT_EQ(events[1].second,
            Json::parse(R"(["velmaris://a", "HTTPS://B.example", "velmaris://a"])"));
  EXPECT_EQ(events[2].second, Json::parse(R"(["velmaris://ok", "http://exa mple/"])"));

  // Links over 64 KiB reach neither the subscribers nor the pages; a batch
  // of nothing else is no batch at all.
  const std::string at_limit = "velmaris://x/" + std::string(kMaxLinkBytes - 13, 'a');
  const std::string over_limit = at_limit + "a";
  ASSERT_EQ(at_limit.size(), kMaxLinkBytes);
  // An oversized link is dropped on its own and its neighbours survive in order, unlike an invalid
  // link, which costs the subscriber the whole batch.
  later_launch({"velmaris", "--open-url", over_limit, "velmaris://kept", at_limit});
  later_launch({"velmaris", "--open-url", over_limit});

  // Only the first of the two launches counts: batches go from 2 to 3 and events from 3 to 4.
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[2], (std::vector<std::string>{"velmaris://kept", at_limit}));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].second, Json::array({"velmaris://kept", at_limit}));
}

// Pins the exact answers, error texts included, so a change of wording fails here.
TEST(DeepLinkFacility, PageCommandsAnswerOrRefuseClearly) {
  auto assembled = assemble(kSettings);
  ASSERT_TRUE(assembled) << assembled.error();
  AppHandle app = assembled->handle;
  auto& deep_link = app.facility<DeepLink>();
  struct Case {
    std::string command;
    Json args;
    Json answer;
  } cases[] = {
      {"get_current", Json::object(), Json{{"ok", nullptr}}},
      {"is_registered", Json{{"protocol", "https"}},
       Json{{"error", "the scheme \"https\" is not one this application claims"}}},
      {"register", Json::object(),
       Json{{"error",
             "invalid args `protocol` for command `register`: command register missing required "
             "key protocol"}}},
      {"unregister", Json{{"protocol", 7}},
       Json{{"error",
             "invalid args `protocol` for command `unregister`: type must be string, but is "
             "number"}}},
  };
  for (auto& c : cases) {
    Call call(c.command, c.args);
    // True means the command was recognised, even when its answer is an error.
    EXPECT_TRUE(deep_link.handle_command(app, call)) << c.command;
    EXPECT_EQ(call.answer, c.answer) << c.command;
  }
  // An unknown command returns false and must leave the call unanswered.
  Call unknown("get_everything", Json::object());
  EXPECT_FALSE(deep_link.handle_command(app, unknown));
  EXPECT_TRUE(unknown.answer.is_null());
}

TEST(OpenerFacility, PageCommandsCheckTheirArgumentsAndReportFailures) {
  auto assembled = assemble(kSettings);
  ASSERT_TRUE(assembled) << assembled.error();
  AppHandle app = assembled->handle;
  auto& opener = app.facility<Opener>();
  Call no_url("open_url", Json::object());
  EXPECT_TRUE(opener.handle_command(app, no_url));
  const Json expected{
      {"error",
       "invalid args `url` for command `open_url`: command open_url missing required key url"}};
  EXPECT_EQ(no_url.answer, expected);
  // The path does not exist, so the command passes the argument check and fails in the action
  // itself.
  Call missing("reveal_item_in_dir", Json{{"path", "/nonexistent/velmaris/file"}});
  EXPECT_TRUE(opener.handle_command(app, missing));
  // Ends the test here if there is no error, since the next check reads it as a string.
  ASSERT_TRUE(missing.answer.contains("error"));
  // rfind with position 0 matches only at the start, so the message must begin with this text
  // while the reason after it is left open.
  EXPECT_EQ(missing.answer["error"].get<std::string>().rfind(
                "cannot reveal /nonexistent/velmaris/file", 0),
            0u)
      << missing.answer;
  Call unknown("open_everything", Json::object());
  EXPECT_FALSE(opener.handle_command(app, unknown));
}

}  // namespace
}  // namespace velmaris::shell
