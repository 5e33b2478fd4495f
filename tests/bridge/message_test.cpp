// Decoding the messages the bridge's page script posts.
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge/message.h"

namespace velmaris::shell::bridge {
namespace {

const std::string kKey = "0123456789abcdefABCD";

Json good() {
  return {{"key", kKey}, {"url", "https://app.example/"}, {"doc", "d1"}, {"cmd", "take_deep_links"},
          {"args", Json::object()}};
}

TEST(DecodePageCall, TakesAWellFormedCall) {
  Json message = good();
  message["args"] = {{"url", "https://example.org/"}};
  auto call = decode_page_call(message.dump(), kKey);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "take_deep_links");
  EXPECT_EQ(call->document_url, "https://app.example/");
  EXPECT_EQ(call->document_token, "d1");
  EXPECT_EQ(call->args, message["args"]);
}

TEST(DecodePageCall, LeavesArgumentsUncheckedForTheAccessDecision) {
  Json message = good();
  message.erase("args");
  auto call = decode_page_call(message.dump(), kKey);
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->args.is_null());
  message["args"] = {1, 2};
  call = decode_page_call(message.dump(), kKey);
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->args.is_array());
}

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(DecodePageCall, RefusesClearly) {
  struct Case {
    std::string name;
    std::string message;
    std::string error;
  };
  auto with = [](const char* member, Json value) {
    Json m = good();
    if (value.is_discarded()) m.erase(member);
    else m[member] = std::move(value);
    return m.dump();
  };
  const Json drop = Json(Json::value_t::discarded);
  const std::string refused = "page call refused: ";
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
      {"command as object", with("cmd", {{"name", "take_deep_links"}}), refused + "`cmd` must be a string"},
      {"empty command", with("cmd", ""), refused + "`cmd` is empty"},
      {"long command", with("cmd", std::string(300, 'a')), refused + "`cmd` is too long"},
      {"missing address", with("url", drop), refused + "missing `url`"},
      {"address as null", with("url", nullptr), refused + "`url` must be a string"},
      {"missing document", with("doc", drop), refused + "missing `doc`"},
      {"document as bool", with("doc", true), refused + "`doc` must be a string"},
      {"huge", "{\"key\":\"" + kKey + "\",\"x\":\"" + std::string(kMaxMessageBytes, 'a') + "\"}",
       refused + "message too large"},
      {"deeply nested arguments", "{\"key\":\"" + kKey + "\",\"args\":" + nested(100000) + "}",
       refused + "message nested too deeply"},
      {"deeply nested, unclosed", std::string(1000000, '{'), refused + "message nested too deeply"},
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
  text.insert(text.size() - 1, ",\"deep\":" + nested(kMaxMessageDepth - 1));
  EXPECT_TRUE(decode_page_call(text, kKey)) << text.substr(0, 80);
}

TEST(JsonNestingDepth, IgnoresBracketsInStrings) {
  EXPECT_EQ(json_nesting_depth(R"({"a":"[[[{{{","b":[1,[2]]})", 100), 3u);
  EXPECT_EQ(json_nesting_depth(R"(["\"[[[", ["\\"], "]]]"])", 100), 2u);
  EXPECT_EQ(json_nesting_depth("", 100), 0u);
  EXPECT_EQ(json_nesting_depth("]]]][", 100), 1u);
  EXPECT_EQ(json_nesting_depth(nested(50), 10), 11u);  // stops counting past the limit
}

}  // namespace
}  // namespace velmaris::shell::bridge
