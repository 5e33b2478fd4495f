// Deciding page calls with the access table this build carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/bridge/acl.h"
#include "support/url.h"

namespace velmaris::shell {
namespace {

const std::string kOrigin = VELMARIS_TEST_WEB_ORIGIN;  // "https://<service host>/"
const std::string kHost = url::Url::parse(kOrigin)->host().value_or("").data();

// Has to match the table this build carries: a grant added to or removed from the table must be
// reflected here. Each command is checked for the service and for the local page.
const std::vector<std::string> kGranted = {"open_external",
                                           "plugin:event|listen",
                                           "plugin:event|unlisten",
                                           "plugin:window|internal_toggle_maximize",
                                           "plugin:window|start_dragging",
                                           "take_deep_links"};

// Every other operation the page scripts offer, and a few that nobody offers.
const std::vector<std::string> kRefused = {"plugin:event|emit",
                                           "plugin:event|emit_to",
                                           "plugin:deep-link|get_current",
                                           "plugin:deep-link|is_registered",
                                           "plugin:deep-link|register",
                                           "plugin:deep-link|unregister",
                                           "plugin:opener|open_url",
                                           "plugin:opener|open_path",
                                           "plugin:opener|reveal_item_in_dir",
                                           "plugin:window|close",
                                           "plugin:webview|internal_toggle_devtools",
                                           "take_deep_links ",
                                           "Take_deep_links",
                                           "plugin:event|listen|x",
                                           ""};

// Classifies an address as a call's origin. The context is taken from the normalized form of the
// parsed URL, so spelling variants such as an upper-case scheme are treated alike. An address that
// does not parse leaves `origin` without a URL, and "not a url" below shows that such a call is
// refused.
CallOrigin origin_of(const std::string& address) {
  CallOrigin origin;
  auto url = url::Url::parse(address);
  if (url) {
    origin.context = is_local_uri(url->href()) ? ExecutionContext::Local : ExecutionContext::Remote;
    origin.url = *url;
  }
  return origin;
}

const AccessTable& table() {
  static const AccessTable t = std::move(AccessTable::embedded().value());
  return t;
}

// One caller and the verdict expected for it. The verdict holds for all the granted commands
// together, because the table gives them to the same callers.
struct Caller {
  std::string address;
  std::string window;
  std::string webview;
  bool granted;  // the six commands; everything else is always refused
};

TEST(Decide, GrantsTheSixCommandsOnlyToTheServiceAndTheLocalPageInTheMainWindow) {
  const std::string local = std::string(kLocalScheme) + "://localhost/index.html";
  const Caller callers[] = {
      // The service over https, any path, query or fragment.
      {kOrigin, "main", "main", true},
      {kOrigin + "inbox/42?tab=all#top", "main", "main", true},
      {"https://" + kHost + ":443/", "main", "main", true},
      {"HTTPS://" + kHost + "/", "main", "main", true},
      // The local page.
      {local, "main", "main", true},
      {std::string(kLocalScheme) + "://localhost/", "main", "main", true},
      // The web-view label plays no part, the window label does.
      {kOrigin, "main", "other", true},
      {kOrigin, "other", "main", false},
      {kOrigin, "Main", "main", false},
      {kOrigin, "main2", "main", false},
      {kOrigin, "", "", false},
      {local, "settings", "main", false},
      // The service's host over http, another port, a subdomain, look-alikes.
      {"http://" + kHost + "/", "main", "main", false},
      {"https://" + kHost + ":8443/", "main", "main", false},
      {"https://sub." + kHost + "/", "main", "main", false},
      {"https://" + kHost + ".evil.example/", "main", "main", false},
      {"https://evil" + kHost + "/", "main", "main", false},
      {"wss://" + kHost + "/", "main", "main", false},
      // Sign-in and payment partners the window may show.
      {"https://accounts.google.com/signin", "main", "main", false},
      {"https://www.paypal.com/checkout", "main", "main", false},
      {"https://demo.firebaseapp.com/__/auth/handler", "main", "main", false},
      // Documents without an address of their own.
      {"about:blank", "main", "main", false},
      {"about:srcdoc", "main", "main", false},
      {"data:text/html,hi", "main", "main", false},
      {"blob:" + kOrigin + "1234", "main", "main", false},
      {"not a url", "main", "main", false},
  };
  // Crosses each caller with both command lists, so a table change that widens one command for one
  // caller shows up with that pair named in the trace.
  for (const auto& caller : callers) {
    for (const auto& command : kGranted) {
      SCOPED_TRACE(caller.address + " window=" + caller.window + " webview=" + caller.webview +
                   " " + command);
      auto decision =
          decide(table(), command, origin_of(caller.address), caller.window, caller.webview);
      EXPECT_EQ(decision.ok(), caller.granted);
      if (decision) {
        // A granted command has an entry for the local context and one for the remote context. A
        // caller must match just one of them, and fatal failure here protects the element access
        // below.
        ASSERT_EQ(decision->size(), 1u);  // exactly the entry of the caller's context
        EXPECT_EQ((*decision)[0]->context, origin_of(caller.address).context);
      } else {
        // The text is the same whether the window, the address or the command was at fault, so a
        // refused page cannot learn which it was.
        EXPECT_EQ(decision.error(), "Command " + command + " not allowed by ACL");
      }
    }
    // Also run for callers that are granted the other commands. The trailing space, the capital T
    // and the extra "|x" show that names are compared exactly, without trimming or case folding.
    for (const auto& command : kRefused) {
      SCOPED_TRACE(caller.address + " " + command);
      auto decision =
          decide(table(), command, origin_of(caller.address), caller.window, caller.webview);
      ASSERT_FALSE(decision);
      EXPECT_EQ(decision.error(), "Command " + command + " not allowed by ACL");
    }
  }
}

TEST(Decide, ALocalOriginNeverMatchesARemoteEntryNorTheOtherWayRound) {
  // A remote call claiming the service's address but classified local (and
  // the reverse) must only meet entries of its own context.
  CallOrigin local{ExecutionContext::Local, url::Url::parse(kOrigin).value()};
  // The address would fit the remote entry, but the context is local. One entry comes back, and it
  // is the local one.
  auto decision = decide(table(), "take_deep_links", local, "main", "main");
  ASSERT_TRUE(decision);
  ASSERT_EQ(decision->size(), 1u);
  EXPECT_EQ((*decision)[0]->context, ExecutionContext::Local);

  // A remote entry is matched by address, so a remote call without one has nothing to match and is
  // refused even in the main window.
  CallOrigin remote_without_address{ExecutionContext::Remote, std::nullopt};
  EXPECT_FALSE(decide(table(), "take_deep_links", remote_without_address, "main", "main"));
}

// Uses a table of its own, because a denial must be set against a grant for the same command.
// "take_deep_links" is allowed and denied by the same entry and ends up refused. "open_external"
// is denied only in the window "settings", so its grant still holds in "main".
TEST(Decide, ADenialWinsOverAGrant) {
  const Json entry = {{"context", "remote"}, {"url", kOrigin + "*"}, {"windows", {"main"}}};
  const Json other_window = {
      {"context", "remote"}, {"url", kOrigin + "*"}, {"windows", {"settings"}}};
  auto t = AccessTable::from_resolved(
      {{"allowed", {{"take_deep_links", {entry}}, {"open_external", {entry}}}},
       {"denied", {{"take_deep_links", {entry}}, {"open_external", {other_window}}}}});
  ASSERT_TRUE(t) << t.error();
  auto origin = origin_of(kOrigin);
  auto refused = decide(*t, "take_deep_links", origin, "main", "main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command take_deep_links not allowed by ACL");
  // A denial for another window does not touch the main window.
  EXPECT_TRUE(decide(*t, "open_external", origin, "main", "main"));
}

TEST(Decide, WebviewPatternsGrantWhenTheWindowDoesNot) {
  // Names no windows and no address, so the web-view label alone decides: "panel-1" fits "panel-*"
  // and "main" does not.
  const Json entry = {{"context", "local"}, {"webviews", {"panel-*"}}};
  auto t = AccessTable::from_resolved({{"allowed", {{"take_deep_links", {entry}}}}});
  ASSERT_TRUE(t) << t.error();
  // A local call needs no address to be granted here, unlike the remote one in the test above.
  CallOrigin local{ExecutionContext::Local, std::nullopt};
  EXPECT_TRUE(decide(*t, "take_deep_links", local, "main", "panel-1"));
  EXPECT_FALSE(decide(*t, "take_deep_links", local, "main", "main"));
}

}  // namespace
}  // namespace velmaris::shell
