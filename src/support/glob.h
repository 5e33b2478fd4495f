// Whole-string glob patterns for labels: "*", "?", "[...]" classes
// ("[!...]" negates, ranges "a-z"), "\" escapes the next character.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace velmaris {

class Glob {
 public:
  static Result<Glob> compile(std::string_view pattern);  // an error for an invalid pattern
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
};

}  // namespace velmaris
