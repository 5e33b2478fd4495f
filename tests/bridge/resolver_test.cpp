// The build-time resolver: what it makes of a capability, and the errors that
// fail the build.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "resolve.h"

namespace velmaris::acl_resolve {
namespace {

namespace fs = std::filesystem;

// Tests of the resolver at two levels: calls to command_name and resolve in this process, and runs
// of the built tool through a shell. The inputs start from the manifests and the capability in the
// config directory, and a test edits its own copy to provoke one behaviour. In process, a failure
// is read from the error of the returned table; from the tool, it is read from the exit status and
// the printed text. A change to the shipped configuration can therefore change what these tests
// see.
Json read(const fs::path& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

// Takes each entry of the directory, so everything in it has to parse as JSON. The iteration order
// is unspecified: look a manifest up by its "key", not by its position.
std::vector<Json> shipped_manifests() {
  std::vector<Json> out;
  for (const auto& entry : fs::directory_iterator(fs::path(VELMARIS_CONFIG_DIR) / "permissions"))
    out.push_back(read(entry.path()));
  return out;
}

Json shipped_capability() {
  return read(fs::path(VELMARIS_CONFIG_DIR) / "capabilities" / "velmaris-site.json");
}

// Three forms of key are covered: the application's own key leaves the command bare, a "core:"
// prefix is dropped from the plugin name, and another key is used whole, hyphen included.
TEST(AclResolver, NamesCommandsAsTheBridgeCallsThem) {
  EXPECT_EQ(command_name("__app-acl__", "open_external"), "open_external");
  EXPECT_EQ(command_name("core:event", "listen"), "plugin:event|listen");
  EXPECT_EQ(command_name("core:window", "start_dragging"), "plugin:window|start_dragging");
  EXPECT_EQ(command_name("deep-link", "get_current"), "plugin:deep-link|get_current");
  EXPECT_EQ(command_name("opener", "open_url"), "plugin:opener|open_url");
}

TEST(AclResolver, PutsTheWebOriginIntoTheRemotePattern) {
  auto table = resolve(shipped_manifests(), shipped_capability(), "https://other.example/app/");
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->at("allowed").at("take_deep_links").at(1).at("url"),
            "https://other.example/app/*");
}

TEST(AclResolver, ResolvesSetsDefaultsAndDenials) {
  Json capability = shipped_capability();
  // Replaces the shipped list instead of adding to it, so the commands checked below can come only
  // from these three names.
  capability["permissions"] = {"core:event:default", "deny-open-external", "core:default"};
  auto table = resolve(shipped_manifests(), capability, "https://app.example/");
  ASSERT_TRUE(table) << table.error();
  const Json& allowed = table->at("allowed");
  EXPECT_TRUE(allowed.contains("plugin:event|emit"));   // core:event's default set
  EXPECT_TRUE(allowed.contains("plugin:app|version"));  // core gathers the modules' defaults
  EXPECT_FALSE(allowed.contains("open_external"));
  EXPECT_TRUE(table->at("denied").contains("open_external"));
}

// Each case makes one edit to fresh copies of good inputs and gives a part of the message it
// expects. The edits are lambdas without captures, as they have to convert to the plain function
// pointer in Case.
TEST(AclResolver, RefusesWhatWouldLetTheTableGoWrong) {
  struct Case {
    const char* name;
    void (*edit)(Json& capability, std::vector<Json>& manifests);
    const char* error_part;
  };
  const Case cases[] = {
      {"unknown permission",
       [](Json& c, std::vector<Json>&) { c["permissions"].push_back("allow-everything"); },
       "unknown permission `allow-everything`"},
      {"unknown manifest",
       [](Json& c, std::vector<Json>&) { c["permissions"].push_back("core:nothing:allow-x"); },
       "unknown permission `core:nothing:allow-x`"},
      {"unknown permission of a known manifest",
       [](Json& c, std::vector<Json>&) {
         // The manifest core:event exists, so here only the last part of the name is at fault. The
         // message has the same form as for a manifest that does not exist.
         c["permissions"].push_back("core:event:allow-everything");
       },
       "unknown permission `core:event:allow-everything`"},
      {"bad window glob", [](Json& c, std::vector<Json>&) { c["windows"] = {"ma[in"}; },
       "bad window pattern `ma[in`"},
      {"bad webview glob", [](Json& c, std::vector<Json>&) { c["webviews"] = {"tail\\"}; },
       "bad webview pattern"},
      {"bad URL pattern",
       [](Json& c, std::vector<Json>&) { c["remote"]["urls"] = {"https://(app.example/*"}; },
       "bad URL pattern"},
      {"no window", [](Json& c, std::vector<Json>&) { c["windows"] = Json::array(); },
       "no window or webview pattern"},
      {"neither local nor remote",
       [](Json& c, std::vector<Json>&) {
         // Both edits are needed: with either one alone the capability would still apply
         // somewhere.
         c["local"] = false;
         c.erase("remote");
       },
       "neither local nor remote"},
      {"no application manifest",
       [](Json&, std::vector<Json>& m) {
         std::erase_if(m, [](const Json& x) { return x["key"] == "__app-acl__"; });
       },
       "`__app-acl__` is missing"},
      {"manifest twice", [](Json&, std::vector<Json>& m) { m.push_back(m.front()); },
       "defined twice"},
      {"scoped permission",
       [](Json&, std::vector<Json>& m) {
         // The manifests come in no fixed order, hence the search by key. The braces build the
         // object {"allow": ["x"]}.
         for (auto& x : m)
           if (x["key"] == "__app-acl__") x["permissions"][0]["scope"] = {{"allow", {"x"}}};
       },
       "scopes are not supported"},
      {"set including itself",
       [](Json& c, std::vector<Json>& m) {
         // The set "loop" has itself as its only member, so expanding it never reaches a
         // permission. The resolver has to give up with an error instead of recursing without end.
         for (auto& x : m)
           if (x["key"] == "__app-acl__")
             x["sets"] = {{{"identifier", "loop"}, {"permissions", {"loop"}}}};
         c["permissions"].push_back("loop");
       },
       "nest too deeply"},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure message, since the assertions below share their lines
    // among the cases.
    SCOPED_TRACE(c.name);
    Json capability = shipped_capability();
    auto manifests = shipped_manifests();
    c.edit(capability, manifests);
    auto table = resolve(manifests, capability, "https://app.example/");
    // Must stay an ASSERT, because error() is meaningful only when there is no table. It also ends
    // the whole test, so the cases after a failing one do not run.
    ASSERT_FALSE(table);
    EXPECT_NE(table.error().find(c.error_part), std::string::npos) << table.error();
  }
}

// The resolver as the build runs it: a bad capability ends it with status 1
// and a message naming the problem, which fails the build.
class AclResolverTool : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time out of each other's files. Tests
  // within one process reuse the name, which works because TearDown removes the directory.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmaris-acl-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool on the shipped manifests and `capability`; returns the
  // exit status and fills `output` with what it printed.
  int run(const Json& capability, std::string& output) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool starts.
    std::ofstream(dir_ / "capability.json") << capability.dump();
    std::string command =
        std::string(VELMARIS_ACL_RESOLVE) + " --capability " + (dir_ / "capability.json").string() +
        " --web-origin https://app.example/ --output " + (dir_ / "table.json").string();
    for (const auto& entry : fs::directory_iterator(fs::path(VELMARIS_CONFIG_DIR) / "permissions"))
      command += " " + entry.path().string();
    // popen passes on standard output only; without this, messages on standard error would not
    // reach the output.
    command += " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // pclose gives a wait status, not the exit code, so it has to be unpacked. The -1 for an
    // abnormal end cannot be mistaken for an exit code, which lies between 0 and 255.
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
};

TEST_F(AclResolverTool, WritesTheTableForAGoodCapability) {
  std::string output;
  ASSERT_EQ(run(shipped_capability(), output), 0) << output;
  Json table = read(dir_ / "table.json");
  // Counts the distinct commands that the shipped capability allows, so adding or removing one
  // there means changing this number.
  EXPECT_EQ(table["allowed"].size(), 6u);
}

TEST_F(AclResolverTool, FailsOnAnUnknownPermission) {
  Json capability = shipped_capability();
  capability["permissions"].push_back("core:window:allow-fly");
  std::string output;
  EXPECT_EQ(run(capability, output), 1);
  EXPECT_NE(output.find("unknown permission `core:window:allow-fly`"), std::string::npos) << output;
  // The directory is new for this test, so a table found here could only come from the failed run.
  EXPECT_FALSE(fs::exists(dir_ / "table.json"));
}

TEST_F(AclResolverTool, FailsOnABadPattern) {
  Json capability = shipped_capability();
  // The bracket is never closed, which makes the glob malformed.
  capability["windows"] = {"[main"};
  std::string output;
  EXPECT_EQ(run(capability, output), 1);
  EXPECT_NE(output.find("bad window pattern `[main`"), std::string::npos) << output;
}

}  // namespace
}  // namespace velmaris::acl_resolve
