// Decoding one message that the bridge's page script posts to native code.
//
// A message is JSON text of this shape (written by page/bridge-world.js):
//   {"key": "<invocation key>", "url": "<address of the calling document>",
//    "doc": "<token of the calling document>", "cmd": "<command name>",
//    "args": {...}}
// Only the invocation key, the command name and the caller's identity are
// checked here; the arguments are left untouched until the access table has
// allowed the call. Depends on nothing but nlohmann-json, so that the fuzz
// build can compile it on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/bridge/json.h"
#include "support/result.h"

namespace velmaris::shell::bridge {

// Limits on what a page may post. Larger or deeper messages are refused
// before they are parsed.
inline constexpr std::size_t kMaxMessageBytes = 4u << 20;  // 4 MiB
inline constexpr std::size_t kMaxMessageDepth = 128;
inline constexpr std::size_t kMaxCommandBytes = 256;
inline constexpr std::size_t kMaxUrlBytes = 64u << 10;

struct PageCall {
  std::string command;
  std::string document_url;    // the calling document's address, captured at document start
  std::string document_token;  // a random token naming the calling document
  Json args;                   // as posted; not yet checked
};

// The deepest nesting of arrays and objects in `text` (strings skipped).
// Stops counting early once `limit` is exceeded.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

// Decodes `message` and checks its invocation key against `expected_key`
// before anything else in it is looked at. Errors are texts for the page.
Result<PageCall> decode_page_call(std::string_view message, std::string_view expected_key);

}  // namespace velmaris::shell::bridge
