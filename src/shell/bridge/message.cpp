#include "shell/bridge/message.h"

#include <utility>

namespace velmaris::shell::bridge {
namespace {

// Compares without an early exit, so the time taken does not tell a page how
// much of a guessed key was right.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Result<std::string> string_member(const Json& message, const char* name, std::size_t max_bytes) {
  auto it = message.find(name);
  if (it == message.end())
    return make_error(std::string("page call refused: missing `") + name + "`");
  if (!it->is_string())
    return make_error(std::string("page call refused: `") + name + "` must be a string");
  const auto& text = it->get_ref<const std::string&>();
  if (text.size() > max_bytes)
    return make_error(std::string("page call refused: `") + name + "` is too long");
  if (text.empty()) return make_error(std::string("page call refused: `") + name + "` is empty");
  return text;
}

}  // namespace

std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

Result<PageCall> decode_page_call(std::string_view message, std::string_view expected_key) {
  if (message.size() > kMaxMessageBytes) return make_error("page call refused: message too large");
  const auto split = message.find('\n');
  const std::string_view header_text = message.substr(0, split);
  const std::string_view args_text =
      split == std::string_view::npos ? std::string_view() : message.substr(split + 1);
  if (header_text.size() > kMaxHeaderBytes || args_text.size() > kMaxArgsBytes)
    return make_error("page call refused: message too large");
  if (json_nesting_depth(header_text, kMaxMessageDepth) > kMaxMessageDepth)
    return make_error("page call refused: message nested too deeply");
  Json parsed = Json::parse(header_text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return make_error("page call refused: message is not valid JSON");
  if (!parsed.is_object()) return make_error("page call refused: message is not an object");

  // The key decides first: nothing else of a call without it is looked at.
  auto key = parsed.find("key");
  if (key == parsed.end()) return make_error("page call refused: missing invocation key");
  if (!key->is_string() || !same_key(key->get_ref<const std::string&>(), expected_key))
    return make_error("page call refused: invalid invocation key");

  PageCall call;
  if (auto op = parsed.find("op"); op != parsed.end()) {
    if (*op != "shown") return make_error("page call refused: unknown `op`");
    call.kind = PageCall::Kind::Shown;
  } else {
    auto command = string_member(parsed, "cmd", kMaxCommandBytes);
    if (!command) return make_error(command.error());
    call.command = std::move(*command);
  }
  auto url = string_member(parsed, "url", kMaxUrlBytes);
  if (!url) return make_error(url.error());
  call.document_url = std::move(*url);
  auto doc = string_member(parsed, "doc", kMaxCommandBytes);
  if (!doc) return make_error(doc.error());
  call.document_token = std::move(*doc);
  if (call.kind == PageCall::Kind::Shown) return call;
  call.args_text = std::string(args_text);
  return call;
}

Result<Json> parse_call_args(std::string_view args_text) {
  if (args_text.empty()) return Json();
  if (json_nesting_depth(args_text, kMaxMessageDepth) > kMaxMessageDepth)
    return make_error("page call refused: message nested too deeply");
  Json parsed = Json::parse(args_text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return make_error("page call refused: message is not valid JSON");
  return parsed;
}

}  // namespace velmaris::shell::bridge
