// The access table this build carries: what the capability resolved to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/bridge/acl.h"
#include "support/url.h"

namespace velmaris::shell {
namespace {

// Set at build time. The tests append "*" and "any/path?q=1" directly, so the value needs its own
// trailing slash for these to form a path.
const std::string kOrigin = VELMARIS_TEST_WEB_ORIGIN;

TEST(ResolvedAccessTable, GrantsExactlyTheSixCommandsInNameOrder) {
  Json table = Json::parse(resolved_access_table_json());
  std::vector<std::string> names;
  for (const auto& [name, entries] : table["allowed"].items()) names.push_back(name);
  // The whole list is compared, so an extra command fails as surely as a missing one. Granting
  // another command means changing this list and the count of 6 in CompilesIntoTheRunTimeTable.
  EXPECT_EQ(names, (std::vector<std::string>{"open_external", "plugin:event|listen",
                                             "plugin:event|unlisten",
                                             "plugin:window|internal_toggle_maximize",
                                             "plugin:window|start_dragging", "take_deep_links"}));
  EXPECT_TRUE(table["denied"].empty());
  EXPECT_TRUE(table["command_scopes"].empty());
  EXPECT_TRUE(table["global_scopes"].empty());
  EXPECT_EQ(table["capability"], "velmaris-site");
}

TEST(ResolvedAccessTable, EachCommandHasALocalThenARemoteEntryForTheMainWindow) {
  Json table = Json::parse(resolved_access_table_json());
  // In this notation {"main"} becomes a one-element list, while the empty list has to be spelled
  // Json::array().
  const Json local = {{"context", "local"}, {"windows", {"main"}}, {"webviews", Json::array()}};
  const Json remote = {{"context", "remote"},
                       {"url", kOrigin + "*"},
                       {"windows", {"main"}},
                       {"webviews", Json::array()}};
  for (const auto& [name, entries] : table["allowed"].items()) {
    SCOPED_TRACE(name);
    // Whole entries are compared in order, so an additional field, a third entry or a swapped pair
    // fails too. The command's name is in the trace.
    EXPECT_EQ(entries, Json::array({local, remote}));
  }
}

TEST(ResolvedAccessTable, CarriesTheManifestsOfTheShellAndTheApplication) {
  Json table = Json::parse(resolved_access_table_json());
  EXPECT_EQ(table["manifests"],
            Json::array({"__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                         "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                         "deep-link", "opener"}));
}

TEST(ResolvedAccessTable, CompilesIntoTheRunTimeTable) {
  // Reads the embedded table in its typed form, with patterns compiled; the tests above look at
  // the raw JSON.
  auto table = AccessTable::embedded();
  ASSERT_TRUE(table) << table.error();
  ASSERT_EQ(table->allowed.size(), 6u);
  EXPECT_TRUE(table->denied.empty());
  for (const auto& [name, entries] : table->allowed) {
    SCOPED_TRACE(name);
    // Fatal on purpose: the indexing below relies on there being two entries, local at 0 and
    // remote at 1.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].context, ExecutionContext::Local);
    EXPECT_FALSE(entries[0].url.has_value());
    EXPECT_EQ(entries[1].context, ExecutionContext::Remote);
    ASSERT_TRUE(entries[1].url.has_value());
    // The trailing "*" of the pattern has to cover deeper paths and the query as well.
    EXPECT_TRUE(entries[1].url->test(kOrigin + "any/path?q=1"));
    for (const auto& entry : entries) {
      ASSERT_EQ(entry.windows.size(), 1u);
      EXPECT_EQ(entry.windows[0].pattern(), "main");
      EXPECT_TRUE(entry.webviews.empty());
      EXPECT_FALSE(entry.scope.has_value());
    }
  }
}

TEST(ResolvedAccessTable, RejectsMalformedTablesWithTheCommandNamed) {
  struct Case {
    const char* json;
    const char* error_part;
  };
  // Each row breaks one rule and gives a fragment of the expected message. A remote entry must
  // have a URL pattern, whereas the local entries above have none. A single window still has to be
  // written as a list. The last row shows that denied entries are checked like allowed ones. In
  // the URL row the unclosed parenthesis is the error; a closing one right before a quote would
  // end the raw string early.
  const Case cases[] = {
      {R"([])", "not an object"},
      {R"({"allowed": []})", "`allowed` is not an object"},
      {R"({"allowed": {"x": {}}})", "entries of command `x`"},
      {R"({"allowed": {"x": [{"windows": ["main"]}]}})", "no context"},
      {R"({"allowed": {"x": [{"context": "remote", "windows": ["main"]}]}})", "no URL pattern"},
      {R"({"allowed": {"x": [{"context": "remote", "url": "https://a.example/(", "windows": ["main"]}]}})",
       "bad URL pattern"},
      {R"({"allowed": {"x": [{"context": "local", "windows": ["[main"]}]}})", "bad window pattern"},
      {R"({"allowed": {"x": [{"context": "local", "windows": "main"}]}})", "not a list"},
      {R"({"allowed": {"x": [{"context": "elsewhere", "windows": ["main"]}]}})", "unknown context"},
      {R"({"denied": {"y": [{"context": "local", "webviews": [1]}]}})", "not a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto table = AccessTable::from_resolved(Json::parse(c.json));
    // Stops at the first table that is accepted, since there is an error text to search only after
    // a failure.
    ASSERT_FALSE(table);
    EXPECT_NE(table.error().find(c.error_part), std::string::npos) << table.error();
  }
}

}  // namespace
}  // namespace velmaris::shell
