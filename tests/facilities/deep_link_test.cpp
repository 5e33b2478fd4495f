/*
 * Checks each stage a link passes on its way into the shell, mostly with tables of input and
 * expected output. Arguments come from split_cmdline or own_arguments, link_arguments picks the
 * links out of them, parse_batch turns texts into URLs or refuses them, and BatchDispatcher hands
 * batches with their activation token to subscribers. The accepted schemes are read separately,
 * from JSON settings. The stages are tested apart, so a failing row points at one function.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/facilities/deep_link_core.h"
#include "shell/facilities/launch.h"

namespace velmaris::shell::facilities {
namespace {

std::vector<std::string> hrefs(const std::vector<url::Url>& batch) {
  std::vector<std::string> out;
  for (const auto& u : batch) out.push_back(u.href());
  return out;
}

TEST(DeepLinkSettings, AcceptsTheDesktopSchemesList) {
  // Schemes come back exactly as written, capitals included. Unrelated keys are ignored even when
  // their shape is odd, as with "mobile" holding an array.
  struct Case {
    const char* json;
    std::vector<std::string> schemes;
  } cases[] = {
      {R"({"desktop": {"schemes": ["velmaris"]}})", {"velmaris"}},
      {R"({"desktop": {"schemes": ["Velmaris", "x-velmaris.test+1"]}})",
       {"velmaris", "x-velmaris.test+1"}},
      {R"({"desktop": {"schemes": ["velmaris"], "other": 1}, "mobile": []})", {"velmaris"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_deep_link_settings(Json::parse(c.json));
    ASSERT_TRUE(parsed) << c.json << ": " << parsed.error();
    EXPECT_EQ(parsed->schemes, c.schemes) << c.json;
  }
}

TEST(DeepLinkSettings, RejectsMissingOrMisshapenSettings) {
  // Every row is valid JSON, so the refusal has to come from the settings parser. The rows work
  // inwards: wrong root, wrong "desktop", wrong "schemes", then bad elements. An empty list is
  // refused too, and "1velmaris" fails because a URL scheme must begin with a letter.
  const char* cases[] = {
      "null",
      "[]",
      R"("velmaris")",
      "{}",
      R"({"desktop": ["velmaris"]})",
      R"({"desktop": {}})",
      R"({"desktop": {"schemes": "velmaris"}})",
      R"({"desktop": {"schemes": []}})",
      R"({"desktop": {"schemes": [7]}})",
      R"({"desktop": {"schemes": [""]}})",
      R"({"desktop": {"schemes": ["1velmaris"]}})",
      R"({"desktop": {"schemes": ["velmaris://"]}})",
      R"({"desktop": {"schemes": ["vel maris"]}})",
      R"({"mobile": {"schemes": ["velmaris"]}})",
  };
  for (const char* json : cases) {
    auto parsed = parse_deep_link_settings(Json::parse(json));
    EXPECT_FALSE(parsed) << json;
    if (!parsed) {
      // EXPECT_FALSE lets the loop go on after a failure, so the error is read only when there is
      // one.
      EXPECT_FALSE(parsed.error().empty()) << json;
    }
  }
}

TEST(LaunchArguments, OnlyArgumentsAfterTheLinkOptionAreLinks) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> links;
  } cases[] = {
      {{"velmaris"}, {}},
      {{}, {}},
      {{"velmaris", "velmaris://a", "https://b.example/"}, {}},  // ordinary arguments, never links
      {{"velmaris", "--open-url"}, {}},
      {{"velmaris", "--open-url", "velmaris://a"}, {"velmaris://a"}},
      {{"velmaris", "--open-url", "velmaris://a", "https://b.example/", "VELMARIS://C"},
       {"velmaris://a", "https://b.example/", "VELMARIS://C"}},
      {{"velmaris", "velmaris://ignored", "--open-url", "velmaris://a"}, {"velmaris://a"}},
      {{"velmaris", "--open-url", "--open-url", "velmaris://a"}, {"--open-url", "velmaris://a"}},
      {{"velmaris", "--open-url=velmaris://a"}, {}},
      {{"--open-url", "velmaris://a"}, {}},  // the program name is never the option
      {{"velmaris", "--open-url", "velmaris://a", "velmaris://a"},
       {"velmaris://a", "velmaris://a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link_arguments(c.args), c.links) << ::testing::PrintToString(c.args);
  }
}

TEST(LaunchArguments, SplitsTheKernelArgumentList) {
  using namespace std::string_literals;
  EXPECT_EQ(split_cmdline(""), std::vector<std::string>{});
  // The s suffix keeps the embedded null characters; a plain literal would be cut at the first
  // one.
  EXPECT_EQ(split_cmdline("velmaris\0"s), std::vector<std::string>{"velmaris"});
  EXPECT_EQ(split_cmdline("velmaris\0--open-url\0velmaris://a b\0"s),
            (std::vector<std::string>{"velmaris", "--open-url", "velmaris://a b"}));
  // Null ends an argument rather than separating two, so "a\0\0b\0" gives three arguments, the
  // middle one empty, and no fourth after the last null.
  EXPECT_EQ(split_cmdline("a\0\0b\0"s), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split_cmdline("no-terminator"), std::vector<std::string>{"no-terminator"});
}

TEST(LaunchArguments, ReadsThisProcessesArguments) {
  auto args = own_arguments();
  ASSERT_TRUE(args) << args.error();
  ASSERT_FALSE(args->empty());
  // Only the program name is checked, since the runner may add flags. The test binary's path must
  // contain "facilities_unit".
  EXPECT_NE(args->front().find("facilities_unit"), std::string::npos) << args->front();
}

TEST(NewLinkBatches, AreDeliveredWholeOrNotAtAll) {
  struct Case {
    std::vector<std::string> texts;
    std::optional<std::vector<std::string>> hrefs;
  } cases[] = {
      {{"velmaris://a", "https://B.example", "VELMARIS://c"},
       std::vector<std::string>{"velmaris://a", "https://b.example/", "velmaris://c"}},
      {{}, std::vector<std::string>{}},
      {{"velmaris://a", "not a url"}, std::nullopt},
      {{"velmaris://a", ""}, std::nullopt},
      {{"https://exa mple.com/"}, std::nullopt},
      {{"relative/path"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto batch = parse_batch(c.texts);
    // No value means the batch was refused: one bad text drops its good neighbours as well. An
    // empty list is still a batch, with no links in it.
    ASSERT_EQ(batch.has_value(), c.hrefs.has_value()) << ::testing::PrintToString(c.texts);
    if (batch) {
      EXPECT_EQ(hrefs(*batch), *c.hrefs);
    }
  }
}

TEST(NewLinkBatches, AreKeptUntilTheFirstSubscriberAndThenDeliveredInOrder) {
  BatchDispatcher dispatcher;
  // Dereferenced unchecked because these literals are valid URLs.
  dispatcher.deliver({*parse_batch({"velmaris://one"}), "token-1"});
  dispatcher.deliver({*parse_batch({"velmaris://two", "velmaris://three"}), ""});

  // Each batch keeps the token of its launch, kept or not.
  std::vector<std::vector<std::string>> first, second;
  std::vector<std::string> first_tokens, second_tokens;
  dispatcher.subscribe([&](LinkBatch batch) {
    first.push_back(hrefs(batch.links));
    first_tokens.push_back(batch.activation_token);
  });
  // Checked straight after subscribe with no event loop in between, so kept batches must be
  // delivered before subscribe returns.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], std::vector<std::string>{"velmaris://one"});
  EXPECT_EQ(first[1], (std::vector<std::string>{"velmaris://two", "velmaris://three"}));
  EXPECT_EQ(first_tokens, (std::vector<std::string>{"token-1", ""}));

  // Kept batches go to the first subscriber only; later batches go to all.
  dispatcher.subscribe([&](LinkBatch batch) {
    second.push_back(hrefs(batch.links));
    second_tokens.push_back(batch.activation_token);
  });
  EXPECT_TRUE(second.empty());
  dispatcher.deliver({*parse_batch({"velmaris://four"}), "token-4"});
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[2], std::vector<std::string>{"velmaris://four"});
  EXPECT_EQ(second[0], std::vector<std::string>{"velmaris://four"});
  EXPECT_EQ(first_tokens.back(), "token-4");
  EXPECT_EQ(second_tokens, std::vector<std::string>{"token-4"});
}

}  // namespace
}  // namespace velmaris::shell::facilities
