/*
 * Runs the application's command dispatcher against recorded calls and checks both the answer and
 * the side effect. Each test builds a RecordedCall, passes it through the fixture's call(), then
 * looks at the call's resolved or rejected value, its answer count, and the fixture's opener or
 * link queue. Two parameterised suites cover refused and accepted URLs; the plain tests cover
 * opener failure, unknown names and the link queue.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "recording.h"

namespace velmaris::app {
namespace {

using shell::Json;
using testing::RecordedCall;
using testing::RecordingOpener;

// Shared start of the errors for a url argument that is absent or of the wrong type. Errors about
// the URL's own text do not carry it.
const std::string kArgs = "invalid args `url` for command `open_external`: ";

// GoogleTest builds a new fixture for each test and each parameter, so the queue and the opener's
// record never carry over.
class Commands : public ::testing::Test {
 protected:
  // The return value says whether the name was recognised, not whether the command succeeded: a
  // refused call still returns true. The targets refer to the fixture's own members, so a test can
  // inspect them afterwards.
  bool call(RecordedCall& c) {
    return dispatch_command(c, CommandTargets{[this]() -> PendingLinks& { return links_; },
                                              [this]() -> shell::Opener& { return opener_; }});
  }

  PendingLinks links_;
  RecordingOpener opener_;
};

struct Refusal {
  Json args;
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
// A failing case then shows its arguments as JSON.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.args.dump(); }

class OpenExternalRefusal : public Commands, public ::testing::WithParamInterface<Refusal> {};

TEST_P(OpenExternalRefusal, RejectsWithTheTextAndOpensNothing) {
  RecordedCall c("open_external", GetParam().args);
  EXPECT_TRUE(call(c));
  // Exactly one answer is expected, so a command that rejected and then also resolved would fail
  // here.
  EXPECT_EQ(c.answers, 1);
  // ASSERT leaves the test at once, which keeps the next line from dereferencing an empty
  // optional.
  ASSERT_TRUE(c.rejected);
  EXPECT_EQ(*c.rejected, GetParam().error);
  EXPECT_TRUE(opener_.opened.empty());
}

// Arguments that hold no string under "url". The key is case-sensitive, so "URL" counts as
// missing, and null or an array in place of the object gets the same text. Integers and fractions
// are both reported as number.
INSTANTIATE_TEST_SUITE_P(
    Arguments, OpenExternalRefusal,
    ::testing::Values(
        Refusal{Json::object(), kArgs + "command open_external missing required key url"},
        Refusal{Json{{"URL", "https://example.org/"}},
                kArgs + "command open_external missing required key url"},
        Refusal{Json(nullptr), kArgs + "command open_external missing required key url"},
        Refusal{Json::array({"https://example.org/"}),
                kArgs + "command open_external missing required key url"},
        Refusal{Json{{"url", 42}}, kArgs + "type must be string, but is number"},
        Refusal{Json{{"url", 4.5}}, kArgs + "type must be string, but is number"},
        Refusal{Json{{"url", true}}, kArgs + "type must be string, but is boolean"},
        Refusal{Json{{"url", nullptr}}, kArgs + "type must be string, but is null"},
        Refusal{Json{{"url", Json::array({"https://example.org/"})}},
                kArgs + "type must be string, but is array"},
        Refusal{Json{{"url", {{"href", "https://example.org/"}}}},
                kArgs + "type must be string, but is object"}));

// Here url is a string, but its content is refused. The first nine fail to parse, such as port
// 99999, which is above 65535, or 256 in an IPv4 address. The last six parse and are turned down
// for their scheme; the upper-case HTTP row shows that the scheme is compared after normalisation.
INSTANTIATE_TEST_SUITE_P(
    Urls, OpenExternalRefusal,
    ::testing::Values(
        Refusal{Json{{"url", ""}}, "relative URL without a base"},
        Refusal{Json{{"url", "example.org"}}, "relative URL without a base"},
        Refusal{Json{{"url", "/path/only"}}, "relative URL without a base"},
        Refusal{Json{{"url", "https://"}}, "empty host"},
        Refusal{Json{{"url", "https://example.org:99999/"}}, "invalid port number"},
        Refusal{Json{{"url", "https://[::1/"}}, "invalid IPv6 address"},
        Refusal{Json{{"url", "https://1.2.3.256/"}}, "invalid IPv4 address"},
        Refusal{Json{{"url", "https://exa mple.org/"}}, "invalid domain character"},
        Refusal{Json{{"url", "https://xn--a.example/"}}, "invalid international domain name"},
        Refusal{Json{{"url", "http://example.org/"}}, "Only https and mailto links can be opened."},
        Refusal{Json{{"url", "HTTP://EXAMPLE.ORG"}}, "Only https and mailto links can be opened."},
        Refusal{Json{{"url", "tel:+15551234567"}}, "Only https and mailto links can be opened."},
        Refusal{Json{{"url", "javascript:alert(1)"}}, "Only https and mailto links can be opened."},
        Refusal{Json{{"url", "file:///etc/passwd"}}, "Only https and mailto links can be opened."},
        Refusal{Json{{"url", "velmaris://open"}}, "Only https and mailto links can be opened."}));

struct Opened {
  Json args;
  std::string handed_over;
};

void PrintTo(const Opened& o, std::ostream* os) { *os << o.args.dump(); }

class OpenExternalOpens : public Commands, public ::testing::WithParamInterface<Opened> {};

TEST_P(OpenExternalOpens, HandsTheSerializedUrlOverAndResolvesNull) {
  RecordedCall c("open_external", GetParam().args);
  EXPECT_TRUE(call(c));
  EXPECT_EQ(c.answers, 1);
  // On failure the rejection text is printed, or an empty string if the call was never answered.
  ASSERT_TRUE(c.resolved) << c.rejected.value_or("");
  EXPECT_TRUE(c.resolved->is_null());
  EXPECT_EQ(opener_.opened, std::vector<std::string>{GetParam().handed_over});
}

// The opener gets the parsed and serialised URL, not the caller's text. Scheme and host become
// lower case while path, query and fragment keep theirs; ü turns into punycode in the host but
// %C3%BC in the path; a space in a mailto query becomes %20. The last row shows that extra keys
// are ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenExternalOpens,
    ::testing::Values(
        Opened{Json{{"url", "https://example.org"}}, "https://example.org/"},
        Opened{Json{{"url", "HTTPS://EXAMPLE.ORG/Path?Q=1#Top"}},
               "https://example.org/Path?Q=1#Top"},
        Opened{Json{{"url", "https://bücher.example/ü"}}, "https://xn--bcher-kva.example/%C3%BC"},
        Opened{Json{{"url", "mailto:someone@example.org"}}, "mailto:someone@example.org"},
        Opened{Json{{"url", "MailTo:someone@example.org?subject=Hello there"}},
               "mailto:someone@example.org?subject=Hello%20there"},
        Opened{Json{{"url", "https://app.velmaris.example/"}, {"extra", 1}, {"more", {1, 2}}},
               "https://app.velmaris.example/"}));

// The opener's own message must reach the caller unchanged, with no prefix added.
TEST_F(Commands, OpenerFailureIsTheAnswer) {
  opener_.failure = "no application is registered for https";
  RecordedCall c("open_external", Json{{"url", "https://example.org/"}});
  EXPECT_TRUE(call(c));
  ASSERT_TRUE(c.rejected);
  EXPECT_EQ(*c.rejected, "no application is registered for https");
  EXPECT_EQ(c.answers, 1);
}

// Names must match exactly: changes of case, a trailing space or newline, a shortened name and the
// empty name all go unhandled. An unhandled call must also stay unanswered.
TEST_F(Commands, UnknownNamesAreNotHandled) {
  // Queued beforehand so that the last check can show that no near match of take_deep_links
  // emptied the queue.
  links_.push({"velmaris://kept"});
  for (const char* name : {"Open_external", "TAKE_DEEP_LINKS", "open_external ", "", "take",
                           "plugin:opener|open_url", "take_deep_links\n"}) {
    RecordedCall c(name, Json{{"url", "https://example.org/"}});
    EXPECT_FALSE(call(c)) << name;
    EXPECT_EQ(c.answers, 0) << name;
  }
  EXPECT_TRUE(opener_.opened.empty());
  EXPECT_EQ(links_.take_all(), std::vector<std::string>{"velmaris://kept"});
}

// An empty queue resolves to an empty array, not to null or an error.
TEST_F(Commands, TakeDeepLinksSwapsTheQueueOut) {
  RecordedCall empty("take_deep_links", Json::object());
  EXPECT_TRUE(call(empty));
  EXPECT_EQ(empty.resolved, Json::array());

  links_.push({"velmaris://a", "velmaris://b"});
  // A second push adds to the first, and a repeated link is kept, so three entries are expected in
  // order of arrival.
  links_.push({"velmaris://a"});
  RecordedCall first("take_deep_links", Json{{"ignored", true}});
  EXPECT_TRUE(call(first));
  EXPECT_EQ(first.resolved, (Json{"velmaris://a", "velmaris://b", "velmaris://a"}));

  // The previous call emptied the queue, so the same links are not delivered twice.
  RecordedCall again("take_deep_links", Json::object());
  EXPECT_TRUE(call(again));
  EXPECT_EQ(again.resolved, Json::array());
  EXPECT_EQ(again.answers, 1);
}

}  // namespace
}  // namespace velmaris::app
