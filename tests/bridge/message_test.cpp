// Decoding the messages the bridge's page script posts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/bridge/message.h"

namespace velmaris::shell::bridge {
namespace {

// The wrong-key case differs from this in the last character only, and the short one is its first
// ten characters, so a comparison that stops early or accepts a prefix would fail the tests.
const std::string kKey = "0123456789abcdefABCD";

// Valid JSON with exactly `depth` levels: nested(3) is "[[[]]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The smallest header that decodes as a command. Tests remove or replace one member at a time, so
// the error they get belongs to that member.
Json good() {
  return {
      {"key", kKey}, {"url", "https://app.example/"}, {"doc", "d1"}, {"cmd", "take_deep_links"}};
}

TEST(DecodePageCall, TakesAWellFormedCall) {
  const std::string args = R"({"url":"https://example.org/"})";
  auto call = decode_page_call(good().dump() + "\n" + args, kKey);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->kind, PageCall::Kind::Command);
  EXPECT_EQ(call->command, "take_deep_links");
  EXPECT_EQ(call->document_url, "https://app.example/");
  EXPECT_EQ(call->document_token, "d1");
  // The arguments come back byte for byte as they stood after the newline. Parsing is a separate
  // step that the caller takes later.
  EXPECT_EQ(call->args_text, args);
  EXPECT_EQ(parse_call_args(call->args_text).value(), Json::parse(args));
}

// The arguments are only measured until the access table has decided: what
// follows the header line is kept as text, whatever it is.
TEST(DecodePageCall, LeavesArgumentsUnparsedForTheAccessDecision) {
  for (const std::string& args :
       std::vector<std::string>{"", "[1,2]", "{\"url\":", std::string(100000, '[')}) {
    // Shortened because one of the texts is 100000 characters long.
    SCOPED_TRACE(args.substr(0, 20));
    auto call = decode_page_call(good().dump() + "\n" + args, kKey);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->args_text, args);
  }
  // A header with no newline after it counts as a call without arguments, just like one followed
  // by an empty line.
  auto bare = decode_page_call(good().dump(), kKey);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->args_text.empty());
}

TEST(DecodePageCall, TellsAShownDocument) {
  Json header = good();
  // A "shown" notice is accepted without a command, whereas the same header without an "op" is
  // refused for its missing `cmd`.
  header.erase("cmd");
  header["op"] = "shown";
  auto call = decode_page_call(header.dump(), kKey);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->kind, PageCall::Kind::Shown);
  EXPECT_EQ(call->document_token, "d1");
}

// Absent arguments become null and are not an error. The limit is inclusive: kMaxMessageDepth
// levels parse and one more is refused. Text after a complete value, as in "{} x", is refused as
// invalid JSON.
TEST(ParseCallArgs, ParsesOnlyWithinLimits) {
  EXPECT_TRUE(parse_call_args("").value().is_null());
  EXPECT_EQ(parse_call_args("[1,{\"a\":2}]").value(), Json::parse("[1,{\"a\":2}]"));
  EXPECT_EQ(parse_call_args("{\"url\":").error(), "page call refused: message is not valid JSON");
  EXPECT_EQ(parse_call_args("{} x").error(), "page call refused: message is not valid JSON");
  EXPECT_EQ(parse_call_args(nested(kMaxMessageDepth + 1)).error(),
            "page call refused: message nested too deeply");
  EXPECT_TRUE(parse_call_args(nested(kMaxMessageDepth)));
}

TEST(DecodePageCall, RefusesClearly) {
  struct Case {
    std::string name;
    std::string message;
    std::string error;
  };
  // A discarded value removes the member. Null cannot serve as that signal because it is a value
  // under test itself: an address of null is "must be a string", a missing one is "missing `url`".
  auto with = [](const char* member, Json value) {
    Json m = good();
    if (value.is_discarded())
      m.erase(member);
    else
      m[member] = std::move(value);
    return m.dump();
  };
  const Json drop = Json(Json::value_t::discarded);
  const std::string refused = "page call refused: ";
  // Some cases pin down the order of the checks. A thousand unclosed braces are invalid JSON too,
  // but the answer is about depth, so depth is measured before parsing. The size cases each exceed
  // one limit: the whole message, the arguments by one byte, or the header, whose filler alone is
  // as long as the limit.
  const Case cases[] = {
      {"empty", "", refused + "message is not valid JSON"},
      {"not JSON", "{\"key\":", refused + "message is not valid JSON"},
      {"trailing text", good().dump() + "x", refused + "message is not valid JSON"},
      {"invalid UTF-8", "{\"key\":\"\xff\"}", refused + "message is not valid JSON"},
      {"not an object", "[1,2]", refused + "message is not an object"},
      {"a string", "\"take_deep_links\"", refused + "message is not an object"},
      {"missing key", with("key", drop), refused + "missing invocation key"},
      {"wrong key", with("key", "0123456789abcdefABCE"), refused + "invalid invocation key"},
      {"short key", with("key", "0123456789"), refused + "invalid invocation key"},
      {"empty key", with("key", ""), refused + "invalid invocation key"},
      {"key as number", with("key", 12345), refused + "invalid invocation key"},
      {"key as list", with("key", {kKey}), refused + "invalid invocation key"},
      {"missing command", with("cmd", drop), refused + "missing `cmd`"},
      {"command as number", with("cmd", 7), refused + "`cmd` must be a string"},
      {"command as object", with("cmd", {{"name", "take_deep_links"}}),
       refused + "`cmd` must be a string"},
      {"empty command", with("cmd", ""), refused + "`cmd` is empty"},
      {"long command", with("cmd", std::string(300, 'a')), refused + "`cmd` is too long"},
      {"missing address", with("url", drop), refused + "missing `url`"},
      {"address as null", with("url", nullptr), refused + "`url` must be a string"},
      {"missing document", with("doc", drop), refused + "missing `doc`"},
      {"document as bool", with("doc", true), refused + "`doc` must be a string"},
      {"huge", "{\"key\":\"" + kKey + "\",\"x\":\"" + std::string(kMaxMessageBytes, 'a') + "\"}",
       refused + "message too large"},
      {"deeply nested header", "{\"key\":\"" + kKey + "\",\"args\":" + nested(200) + "}",
       refused + "message nested too deeply"},
      {"huge arguments", good().dump() + "\n" + std::string(kMaxArgsBytes + 1, ' '),
       refused + "message too large"},
      {"huge header",
       "{\"key\":\"" + kKey + "\",\"x\":\"" + std::string(kMaxHeaderBytes, 'a') + "\"}\n{}",
       refused + "message too large"},
      {"unknown operation", with("op", "hidden"), refused + "unknown `op`"},
      {"deeply nested, unclosed", std::string(1000, '{'), refused + "message nested too deeply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = decode_page_call(c.message, kKey);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), c.error);
  }
}

TEST(DecodePageCall, ChecksTheKeyBeforeAnythingElse) {
  // A call with a wrong key learns nothing about the rest of its message.
  Json message = {{"key", "wrong"}, {"cmd", 5}};
  auto call = decode_page_call(message.dump(), kKey);
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error(), "page call refused: invalid invocation key");
}

TEST(DecodePageCall, AcceptsNestingUpToTheLimit) {
  Json message = good();
  std::string text = message.dump();
  // Inserts an extra member just before the closing brace. The header object is itself one level,
  // so kMaxMessageDepth - 1 levels inside it reach the limit exactly. The unknown member is
  // accepted.
  text.insert(text.size() - 1, ",\"deep\":" + nested(kMaxMessageDepth - 1));
  EXPECT_TRUE(decode_page_call(text, kKey)) << text.substr(0, 80);
}

TEST(JsonNestingDepth, IgnoresBracketsInStrings) {
  // The brackets inside the first string do not count. The object is level 1, the list level 2 and
  // the inner [2] level 3.
  EXPECT_EQ(json_nesting_depth(R"({"a":"[[[{{{","b":[1,[2]]})", 100), 3u);
  // An escaped quote does not end its string, while an escaped backslash leaves the quote after it
  // free to do so. Misreading either would count brackets from inside the strings.
  EXPECT_EQ(json_nesting_depth(R"(["\"[[[", ["\\"], "]]]"])", 100), 2u);
  EXPECT_EQ(json_nesting_depth("", 100), 0u);
  // Unmatched closing brackets do not take the depth below zero. Otherwise they could offset later
  // opening ones and hide real nesting.
  EXPECT_EQ(json_nesting_depth("]]]][", 100), 1u);
  EXPECT_EQ(json_nesting_depth(nested(50), 10), 11u);  // stops counting past the limit
}

}  // namespace
}  // namespace velmaris::shell::bridge
