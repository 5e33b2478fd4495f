#include "shell/recovery_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmaris::shell {
namespace {

using namespace std::chrono_literals;

// Every navigation that recovery or the user may ask for again, and what
// happens to it. A form's answer is never sent again by recovery.
struct RepeatCase {
  RequestMethod method;
  PageTrouble trouble;
  AskedBy asker;
  Repeat expected;
};

std::string describe(const RepeatCase& c) {
  static constexpr const char* kMethods[] = {"GET", "form"};
  static constexpr const char* kTroubles[] = {"none", "unavailable", "load failed", "crashed"};
  static constexpr const char* kAskers[] = {"recovery", "user"};
  return std::string(kMethods[static_cast<int>(c.method)]) + ", " +
         kTroubles[static_cast<int>(c.trouble)] + ", asked by " +
         kAskers[static_cast<int>(c.asker)];
}

TEST(RepeatFor, AFormIsNeverSentAgainWithoutTheUsersYes) {
  using enum RequestMethod;
  using enum PageTrouble;
  using enum AskedBy;
  using enum Repeat;
  const RepeatCase cases[] = {
      // A page loaded by its address is loaded again, whoever asks.
      {Get, None, Recovery, Resend},
      {Get, Unavailable, Recovery, Resend},
      {Get, LoadFailed, Recovery, Resend},
      {Get, Crashed, Recovery, Resend},
      {Get, None, User, Resend},
      {Get, Unavailable, User, Resend},
      {Get, LoadFailed, User, Resend},
      {Get, Crashed, User, Resend},
      // A form: recovery keeps its answer (or the failure view) on screen
      // and brings a crashed answer back by its address only.
      {Form, None, Recovery, Keep},
      {Form, Unavailable, Recovery, Keep},
      {Form, LoadFailed, Recovery, Keep},
      {Form, Crashed, Recovery, LoadAddress},
      // The user's reload of an answer asks; "Try again" in the failure
      // view loads the address.
      {Form, None, User, AskFirst},
      {Form, Unavailable, User, AskFirst},
      {Form, LoadFailed, User, LoadAddress},
      {Form, Crashed, User, LoadAddress},
  };
  for (const RepeatCase& c : cases)
    EXPECT_EQ(repeat_for(c.method, c.trouble, c.asker), c.expected) << describe(c);
}

TEST(RequestMethod, OnlyGetHeadAndNoMethodAreLoadsOfTheAddress) {
  const std::pair<const char*, RequestMethod> cases[] = {
      {"GET", RequestMethod::Get},    {"get", RequestMethod::Get},
      {"HEAD", RequestMethod::Get},   {"", RequestMethod::Get},
      {"POST", RequestMethod::Form},  {"post", RequestMethod::Form},
      {"PUT", RequestMethod::Form},   {"DELETE", RequestMethod::Form},
      {"PATCH", RequestMethod::Form}, {"GETX", RequestMethod::Form},
      {"GE", RequestMethod::Form},    {"OPTIONS", RequestMethod::Form},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(request_method(text), expected) << text;
}

TEST(RetryBackoff, DoublesUpToAMinuteAndStartsOverAfterReset) {
  RetryBackoff backoff;
  std::vector<long> delays;
  for (int i = 0; i < 9; ++i) delays.push_back(static_cast<long>(backoff.next().count()));
  EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
  backoff.reset();
  EXPECT_EQ(backoff.next(), 1s);
}

// Crash times (seconds after the first) and what each crash gets: a delay
// in milliseconds, or -1 for giving up.
struct CrashCase {
  const char* name;
  std::vector<int> at;
  std::vector<long> expected;
};

class CrashBudgetCases : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashBudgetCases, ReloadsWithBackoffAndGivesUpOnTheFifthCrashInAMinute) {
  const CrashCase& c = GetParam();
  CrashBudget budget;
  const auto start = CrashBudget::Clock::time_point{} + 1000s;
  std::vector<long> got;
  for (int t : c.at) {
    const CrashResponse r = budget.on_crash(start + std::chrono::seconds(t));
    got.push_back(r.give_up ? -1 : static_cast<long>(r.delay.count()));
  }
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrashBudgetCases,
    ::testing::Values(CrashCase{"InARow", {0, 1, 2, 4, 8}, {0, 1000, 2000, 4000, -1}},
                      // After giving up, the user's next try has a full budget again.
                      CrashCase{"AfterGivingUp", {0, 0, 0, 0, 0, 1}, {0, 1000, 2000, 4000, -1, 0}},
                      // Crashes a minute apart never add up.
                      CrashCase{"Spread", {0, 60, 120, 180, 240, 300}, {0, 0, 0, 0, 0, 0}},
                      // The oldest crash leaves the window; the count goes down by one.
                      CrashCase{
                          "Sliding", {0, 30, 40, 50, 61, 62}, {0, 1000, 2000, 4000, 4000, -1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CrashBudget, ResetGivesAFullBudget) {
  CrashBudget budget;
  const auto t = CrashBudget::Clock::time_point{} + 1000s;
  budget.on_crash(t);
  budget.on_crash(t);
  budget.reset();
  EXPECT_EQ(budget.on_crash(t).delay, 0ms);
}

}  // namespace
}  // namespace velmaris::shell
