// The regular expressions of URL patterns are written in JavaScript syntax
// and matched with PCRE2: this translates one from the first to the second.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace velmaris::url {

// Translates a JavaScript regular expression (unicode sets mode, ASCII
// source as the pattern tokenizer guarantees) to PCRE2 syntax: "." and "\s"
// get their JavaScript meaning, "\u" escapes become "\x{}", classes with
// nested classes, "&&" and "--" are evaluated to plain ranges, and syntax
// that JavaScript rejects in this mode is an error here too.
Result<std::string> translate_regexp(std::string_view source);

}  // namespace velmaris::url
