// The shell's part of a navigation decision: what reaches the window's
// handler, and what is refused before it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/window.h"

namespace velmaris::shell {
namespace {

TEST(AllowNavigation, FailsClosedOnAddressesItCannotRead) {
  struct Case {
    const char* address;  // as the engine reports it
    bool handler_says;
    bool allowed;
    std::optional<std::string> handler_saw;  // nothing: the handler was not asked
  };
  const Case cases[] = {
      {"https://app.velmaris.example/", true, true, "https://app.velmaris.example/"},
      {"https://example.org/", false, false, "https://example.org/"},
      {"about:blank", true, true, "about:blank"},
      // Not parsable: refused even though the handler would allow anything.
      {"https://a^b.example/", true, false, std::nullopt},
      {"https://xn--a.example/", true, false, std::nullopt},
      {"https://app.velmaris.example:99999/", true, false, std::nullopt},
      {"https://[::1/", true, false, std::nullopt},
      {"", true, false, std::nullopt},
      {nullptr, true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address ? c.address : "(none)");
    std::vector<std::pair<std::string, bool>> seen;
    NavigationHandler handler = [&](const url::Url& url, bool gesture) {
      seen.emplace_back(url.href(), gesture);
      return c.handler_says;
    };
    EXPECT_EQ(allow_navigation(handler, c.address, true), c.allowed);
    if (c.handler_saw) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].first, *c.handler_saw);
      EXPECT_TRUE(seen[0].second) << "the user gesture is passed on";
    } else {
      EXPECT_TRUE(seen.empty());
    }
  }
  // A window without a handler loads what its page asks for.
  EXPECT_TRUE(allow_navigation(nullptr, "https://a^b.example/", false));
}

}  // namespace
}  // namespace velmaris::shell
