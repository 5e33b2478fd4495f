// Whole-string glob patterns for labels: "*", "?", "[...]" classes
// ("[!...]" negates, ranges "a-z"), "\" escapes the next character.
// Patterns and texts are read as UTF-8; "?" matches one character.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace velmaris {

class Glob {
 public:
  static Result<Glob> compile(std::string_view pattern);  // an error for an invalid pattern
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  enum class Kind { Literal, AnyOne, AnyRun, Class };
  struct Item {
    Kind kind = Kind::Literal;
    char32_t ch = 0;                                    // Literal
    bool negated = false;                               // Class
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class, inclusive
  };
  bool item_matches(const Item& item, char32_t c) const;

  std::string pattern_;
  std::vector<Item> items_;
};

}  // namespace velmaris
