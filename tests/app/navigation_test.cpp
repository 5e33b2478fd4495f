#include "app/navigation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "recording.h"
#include "velmaris/build_config.h"

namespace velmaris::app {
namespace {

using testing::RecordingOpener;

// The allow-list as this build makes it: the partner domains from the build
// settings, the service's host taken from the web origin.
TEST(AllowList, TakesTheServiceHostFromTheOrigin) {
  namespace cfg = build_config;
  auto origin = url::Url::parse("https://Service.Example:8443/app/?x=1");
  ASSERT_TRUE(origin);
  const AllowList allow = make_allow_list(*origin);
  EXPECT_EQ(allow.exact_hosts, (std::vector<std::string>{cfg::kGoogleDomain, "service.example"}));
  EXPECT_EQ(allow.suffixes,
            (std::vector<std::string>{
                std::string(".") + cfg::kGoogleDomain, std::string(".") + cfg::kGoogleStaticDomain,
                std::string(".") + cfg::kGoogleApiDomain, std::string(".") + cfg::kHostingDomain,
                std::string(".") + cfg::kPaymentDomain}));
}

TEST(AllowList, BuildOriginIsAnExactHost) {
  auto origin = url::Url::parse(build_config::kWebOrigin);
  ASSERT_TRUE(origin);
  RecordingOpener opener;
  HandOffLimit limit;
  EXPECT_TRUE(decide_navigation(*origin, false, make_allow_list(*origin), opener, limit));
  EXPECT_TRUE(opener.opened.empty());
}

struct NavigationCase {
  const char* input;
  bool allowed;
  std::optional<std::string> handed_to_desktop;  // the serialized URL, or nothing
};

void PrintTo(const NavigationCase& c, std::ostream* os) { *os << c.input; }

class Navigation : public ::testing::TestWithParam<NavigationCase> {
 protected:
  // Fixed host names so the table reads plainly; the build's own list is
  // checked above.
  const AllowList allow_{
      {"google.com", "app.velmaris.example"},
      {".google.com", ".gstatic.com", ".googleapis.com", ".firebaseapp.com", ".paypal.com"}};
};

TEST_P(Navigation, DecidesAndHandsOff) {
  const NavigationCase& c = GetParam();
  auto url = url::Url::parse(c.input);
  ASSERT_TRUE(url) << url.error();
  // The same decision whether or not the user asked for the navigation
  // (within the limit of unasked hand-offs).
  for (bool gesture : {true, false}) {
    SCOPED_TRACE(gesture ? "after a user action" : "unasked");
    RecordingOpener opener;
    HandOffLimit limit;
    EXPECT_EQ(decide_navigation(*url, gesture, allow_, opener, limit), c.allowed);
    if (c.handed_to_desktop) {
      EXPECT_EQ(opener.opened, std::vector<std::string>{*c.handed_to_desktop});
    } else {
      EXPECT_TRUE(opener.opened.empty()) << opener.opened.front();
    }
  }
}

const std::nullopt_t kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    ServiceHost, Navigation,
    ::testing::Values(
        NavigationCase{"https://app.velmaris.example/", true, kNone},
        NavigationCase{"https://app.velmaris.example/deep/path?q=1&r=2#frag", true, kNone},
        NavigationCase{"https://app.velmaris.example:8443/x", true, kNone},
        NavigationCase{"https://user:secret@app.velmaris.example/", true, kNone},
        NavigationCase{"https://APP.Velmaris.EXAMPLE/Upper", true, kNone},
        NavigationCase{"https://www.app.velmaris.example/", false,
                       "https://www.app.velmaris.example/"},
        NavigationCase{"http://app.velmaris.example/page", false,
                       "http://app.velmaris.example/page"},
        NavigationCase{"https://app.velmaris.example./", false, "https://app.velmaris.example./"},
        NavigationCase{"https://evil-app.velmaris.example/", false,
                       "https://evil-app.velmaris.example/"}));

INSTANTIATE_TEST_SUITE_P(
    Partners, Navigation,
    ::testing::Values(
        NavigationCase{"https://google.com/", true, kNone},
        NavigationCase{"https://accounts.google.com/o/oauth2/auth?x=1", true, kNone},
        NavigationCase{"https://a.b.google.com/", true, kNone},
        NavigationCase{"https://ACCOUNTS.GOOGLE.COM/", true, kNone},
        NavigationCase{"https://gstatic.com/", false, "https://gstatic.com/"},
        NavigationCase{"https://www.gstatic.com/x.js", true, kNone},
        NavigationCase{"https://googleapis.com/", false, "https://googleapis.com/"},
        NavigationCase{"https://www.googleapis.com/identity", true, kNone},
        NavigationCase{"https://firebaseapp.com/", false, "https://firebaseapp.com/"},
        NavigationCase{"https://velmaris.firebaseapp.com/__/auth/handler", true, kNone},
        NavigationCase{"https://paypal.com/", false, "https://paypal.com/"},
        NavigationCase{"https://www.paypal.com/checkout", true, kNone},
        // Look-alikes that end in the same letters without the dot.
        NavigationCase{"https://evilgoogle.com/", false, "https://evilgoogle.com/"},
        NavigationCase{"https://notpaypal.com/pay", false, "https://notpaypal.com/pay"},
        NavigationCase{"https://google.com.evil.example/", false,
                       "https://google.com.evil.example/"},
        // A trailing dot matches no entry.
        NavigationCase{"https://google.com./", false, "https://google.com./"},
        NavigationCase{"https://www.paypal.com./", false, "https://www.paypal.com./"},
        // Plain http is never loaded, partner or not.
        NavigationCase{"http://accounts.google.com/", false, "http://accounts.google.com/"}));

INSTANTIATE_TEST_SUITE_P(
    OtherHosts, Navigation,
    ::testing::Values(
        NavigationCase{"https://example.org", false, "https://example.org/"},
        NavigationCase{"HTTPS://Example.ORG/Path?Q#F", false, "https://example.org/Path?Q#F"},
        NavigationCase{"http://example.org/a b", false, "http://example.org/a%20b"},
        NavigationCase{"https://bücher.example/", false, "https://xn--bcher-kva.example/"},
        NavigationCase{"https://127.0.0.1/", false, "https://127.0.0.1/"},
        NavigationCase{"https://0x7f.1/", false, "https://127.0.0.1/"},
        NavigationCase{"https://[::1]/", false, "https://[::1]/"},
        NavigationCase{"https://[2001:DB8::1]:8443/x", false, "https://[2001:db8::1]:8443/x"}));

INSTANTIATE_TEST_SUITE_P(
    Schemes, Navigation,
    ::testing::Values(NavigationCase{"mailto:someone@example.org", false,
                                     "mailto:someone@example.org"},
                      NavigationCase{"MAILTO:someone@example.org?subject=Hi there", false,
                                     "mailto:someone@example.org?subject=Hi%20there"},
                      NavigationCase{"about:blank", true, kNone},
                      NavigationCase{"about:srcdoc", true, kNone},
                      NavigationCase{"blob:https://app.velmaris.example/1b2c", true, kNone},
                      NavigationCase{"blob:https://example.org/1b2c", true, kNone},
                      NavigationCase{"data:text/html,<p>hi</p>", true, kNone},
                      NavigationCase{"file:///etc/passwd", false, kNone},
                      NavigationCase{"tel:+15551234567", false, kNone},
                      NavigationCase{"velmaris://open/item?id=7", false, kNone},
                      NavigationCase{"VELMARIS://open", false, kNone},
                      NavigationCase{"vlmr-local://localhost/index.html", false, kNone},
                      NavigationCase{"javascript:alert(1)", false, kNone},
                      NavigationCase{"ftp://example.org/file", false, kNone},
                      NavigationCase{"wss://app.velmaris.example/socket", false, kNone},
                      NavigationCase{"sms:+15551234567", false, kNone}));

TEST(NavigationOpenerFailure, IsIgnoredAndStillRefuses) {
  const AllowList allow{{"app.velmaris.example"}, {}};
  RecordingOpener opener;
  opener.failure = "no handler for the scheme";
  HandOffLimit limit;
  auto url = url::Url::parse("https://example.org/");
  ASSERT_TRUE(url);
  EXPECT_FALSE(decide_navigation(*url, true, allow, opener, limit));
  EXPECT_EQ(opener.opened.size(), 1u);
}

// Unasked hand-offs: three in any ten seconds, the rest refused silently;
// hand-offs after a user action are neither limited nor counted, and
// navigations the window loads count nothing.
TEST(HandOffLimit, LimitsUnaskedHandOffsPerPeriod) {
  const AllowList allow{{"app.velmaris.example"}, {}};
  auto start = HandOffLimit::Clock::time_point{} + std::chrono::hours(1);
  auto now = start;
  HandOffLimit limit([&] { return now; });
  RecordingOpener opener;
  auto go = [&](const char* text, bool gesture) {
    auto url = url::Url::parse(text);
    EXPECT_TRUE(url);
    return decide_navigation(*url, gesture, allow, opener, limit);
  };
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(go("https://example.org/a", false));
  EXPECT_TRUE(go("https://app.velmaris.example/", false));
  EXPECT_FALSE(go("mailto:x@example.org", false));
  EXPECT_FALSE(go("https://example.org/clicked", true));
  EXPECT_EQ(opener.opened,
            (std::vector<std::string>{"https://example.org/a", "https://example.org/a",
                                      "https://example.org/a", "https://example.org/clicked"}));
  // The window slides: the first three leave it ten seconds after they came.
  opener.opened.clear();
  now = start + std::chrono::milliseconds(9999);
  EXPECT_FALSE(go("http://example.org/b", false));
  now = start + std::chrono::seconds(10);
  EXPECT_FALSE(go("http://example.org/c", false));
  EXPECT_FALSE(go("http://example.org/d", false));
  EXPECT_FALSE(go("http://example.org/e", false));
  EXPECT_FALSE(go("http://example.org/f", false));
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"http://example.org/c", "http://example.org/d",
                                                     "http://example.org/e"}));
}

TEST(CanOpenExternally, OnlyHttpsAndMailto) {
  for (const char* yes : {"https://example.org/", "HTTPS://x.example", "mailto:a@b.example"}) {
    auto url = url::Url::parse(yes);
    ASSERT_TRUE(url);
    EXPECT_TRUE(can_open_externally(*url)) << yes;
  }
  for (const char* no : {"http://example.org/", "tel:1", "file:///tmp/x", "javascript:void 0",
                         "velmaris://x", "about:blank", "data:,x"}) {
    auto url = url::Url::parse(no);
    ASSERT_TRUE(url);
    EXPECT_FALSE(can_open_externally(*url)) << no;
  }
}

}  // namespace
}  // namespace velmaris::app
