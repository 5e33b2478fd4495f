// The notice about failed downloads: failures close together are counted in
// one notice, and the page's file name is all the page chose in it, shortened.
#include "shell/download_notice.h"

#include <gtest/gtest.h>

#include <string>

namespace velmaris::shell {
namespace {

TEST(ShortenedName, KeepsShortNamesAndCutsLongOnesAtCharacters) {
  struct Case {
    std::string name;
    std::size_t max;
    std::string shown;
  } cases[] = {
      {"report.pdf", 48, "report.pdf"},
      {"", 48, ""},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcde\u2026"},
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u2026"},  // two-byte characters kept whole
      {"\U0001F600\U0001F600", 1, "\u2026"},
      {"a\xff"
       "b",
       48,
       "a\uFFFD"
       "b"},  // invalid bytes repaired
      {"abc", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shortened_name(c.name, c.max), c.shown) << c.name;
}

TEST(FailedDownloadNotice, CountsFailuresCloseTogetherInOneNotice) {
  using Clock = FailedDownloadNotice::Clock;
  Clock::time_point now{};
  FailedDownloadNotice notice([&] { return now; });
  auto first = notice.failed("a.bin", "the connection failed");
  EXPECT_EQ(first.title, "Download failed");
  EXPECT_EQ(first.body, "\u201Ca.bin\u201D was not saved: the connection failed.");
  now += std::chrono::seconds(1);
  EXPECT_EQ(notice.failed("b.bin", "the connection failed").title, "2 downloads failed");
  now += FailedDownloadNotice::kTogether - std::chrono::milliseconds(1);
  auto third = notice.failed(std::string(300, 'x'), "it could not be written to the folder");
  EXPECT_EQ(third.title, "3 downloads failed");
  EXPECT_EQ(third.body, "\u201C" + std::string(FailedDownloadNotice::kMaxNameChars - 1, 'x') +
                            "\u2026\u201D was not saved: it could not be written to the folder.");
  // After a quiet spell the count starts again.
  now += FailedDownloadNotice::kTogether;
  EXPECT_EQ(notice.failed("c.bin", "the connection failed").title, "Download failed");
}

}  // namespace
}  // namespace velmaris::shell
