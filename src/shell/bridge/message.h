// Decoding one message that the bridge's page script posts to native code.
//
// A message is two pieces of JSON text joined by one line feed (written by
// page/bridge-world.js; JSON text as JSON.stringify writes it never holds a
// raw line feed):
//   {"key": "<invocation key>", "url": "<address of the calling document>",
//    "doc": "<token of the calling document>", "cmd": "<command name>"}
//   <the call's arguments>
// The first piece, the header, is small and is all that the invocation key
// check and the access table need; the arguments stay unparsed text until
// the access table has allowed the call, so a call that will be refused
// costs no parsing of what it carries. A header with "op": "shown" instead
// of a command tells that the calling document was shown again from the
// back/forward cache (no arguments follow).
// Depends on nothing but nlohmann-json, so that the fuzz build can compile
// it on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/bridge/json.h"
#include "support/result.h"

namespace velmaris::shell::bridge {

// Limits on what a page may post. Larger or deeper messages are refused
// before they are parsed. The bridge's world script refuses calls over
// kMaxCallBytes, and headers over kMaxHeaderBytes, itself, so that they
// never leave the page; no command of this application takes more than a
// few KiB.
inline constexpr std::size_t kMaxCallBytes = 256u << 10;  // 256 KiB of arguments
inline constexpr std::size_t kMaxMessageDepth = 128;
inline constexpr std::size_t kMaxCommandBytes = 256;
inline constexpr std::size_t kMaxUrlBytes = 64u << 10;
inline constexpr std::size_t kMaxHeaderBytes = kMaxUrlBytes + (4u << 10);
// The world script counts UTF-16 code units; as UTF-8 one may take 3 bytes.
inline constexpr std::size_t kMaxArgsBytes = 3 * kMaxCallBytes;
inline constexpr std::size_t kMaxMessageBytes = kMaxHeaderBytes + 1 + kMaxArgsBytes;
// What the calls of one document that wait for their answers may hold
// together, as the world script measures them (UTF-16 code units): a few
// calls of the largest size, or many small ones. Calls are copied to this
// process while they wait, so their count alone does not bound the memory.
inline constexpr std::size_t kMaxInFlightBytes = 2u << 20;

struct PageCall {
  enum class Kind { Command, Shown };
  Kind kind = Kind::Command;
  std::string command;
  std::string document_url;    // the calling document's address, captured at document start
  std::string document_token;  // a random token naming the calling document
  std::string args_text;       // as posted; not yet parsed (empty: no arguments)
};

// The deepest nesting of arrays and objects in `text` (strings skipped).
// Stops counting early once `limit` is exceeded.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

// Decodes the header of `message` and checks its invocation key against
// `expected_key` before anything else in it is looked at. The arguments are
// only measured. Errors are texts for the page.
Result<PageCall> decode_page_call(std::string_view message, std::string_view expected_key);

// Parses the arguments of a call the access table has allowed: null when
// there are none. Errors are texts for the page.
Result<Json> parse_call_args(std::string_view args_text);

}  // namespace velmaris::shell::bridge
