#include "support/regexp_translate.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace velmaris::url {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A set of code points as sorted, disjoint, inclusive ranges.
using RangeSet = std::vector<std::pair<char32_t, char32_t>>;

RangeSet normalize(RangeSet s) {
  std::sort(s.begin(), s.end());
  RangeSet out;
  for (const auto& r : s) {
    if (!out.empty() && r.first <= out.back().second + 1) {
      out.back().second = std::max(out.back().second, r.second);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

RangeSet complement(const RangeSet& s) {
  RangeSet out;
  char32_t next = 0;
  for (const auto& [lo, hi] : s) {
    if (lo > next) out.emplace_back(next, lo - 1);
    next = hi + 1;
  }
  if (next <= 0x10FFFF) out.emplace_back(next, 0x10FFFF);
  return out;
}

RangeSet intersect(const RangeSet& a, const RangeSet& b) {
  RangeSet out;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t lo = std::max(a[i].first, b[j].first);
    const char32_t hi = std::min(a[i].second, b[j].second);
    if (lo <= hi) out.emplace_back(lo, hi);
    if (a[i].second < b[j].second)
      ++i;
    else
      ++j;
  }
  return out;
}

RangeSet unite(RangeSet a, const RangeSet& b) {
  a.insert(a.end(), b.begin(), b.end());
  return normalize(std::move(a));
}

const RangeSet& space_set() {
  static const RangeSet set = normalize({{0x09, 0x0D},
                                         {0x20, 0x20},
                                         {0xA0, 0xA0},
                                         {0x1680, 0x1680},
                                         {0x2000, 0x200A},
                                         {0x2028, 0x2029},
                                         {0x202F, 0x202F},
                                         {0x205F, 0x205F},
                                         {0x3000, 0x3000},
                                         {0xFEFF, 0xFEFF}});
  return set;
}

std::string hex(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(c));
  return buf;
}

// A PCRE2 class for a set; surrogates cannot appear in UTF mode and are left out.
std::string class_of(const RangeSet& set) {
  const RangeSet s = intersect(set, RangeSet{{0, 0xD7FF}, {0xE000, 0x10FFFF}});
  if (s.empty()) return "(?!)";
  std::string out = "[";
  for (const auto& [lo, hi] : s) {
    out += hex(lo);
    if (hi != lo) out += "-" + hex(hi);
  }
  out += "]";
  return out;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Translates a JavaScript regular expression (unicode sets mode, ASCII
// source as the tokenizer guarantees) to PCRE2 syntax: "." and "\s" get
// their JavaScript meaning, "\u" escapes become "\x{}", classes with nested
// classes, "&&" and "--" are evaluated to plain ranges, and syntax that
// JavaScript rejects in this mode is an error here too.
class RegexpTranslator {
 public:
  explicit RegexpTranslator(std::string_view src) : s_(src) {}

  Result<std::string> run() {
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\') {
        if (!atom_escape(out)) return make_error(error_);
      } else if (c == '[') {
        RangeSet set;
        if (!class_expr(set)) return make_error(error_);
        out += class_of(set);
      } else if (c == '.') {
        out += "[^\\n\\r\\x{2028}\\x{2029}]";
        ++i_;
      } else if (c == '{') {
        // Only a quantifier may start with "{".
        std::size_t j = i_ + 1;
        std::size_t digits = 0;
        while (j < s_.size() && is_ascii_digit(s_[j])) ++j, ++digits;
        if (digits > 0 && j < s_.size() && s_[j] == ',') {
          ++j;
          while (j < s_.size() && is_ascii_digit(s_[j])) ++j;
        }
        if (digits == 0 || j >= s_.size() || s_[j] != '}')
          return make_error("invalid regular expression: lone '{'");
        out.append(s_.substr(i_, j + 1 - i_));
        i_ = j + 1;
      } else if (c == '}' || c == ']') {
        return make_error(std::string("invalid regular expression: lone '") + c + "'");
      } else {
        out.push_back(c);
        ++i_;
      }
    }
    return out;
  }

 private:
  bool fail(std::string message) {
    error_ = "invalid regular expression: " + std::move(message);
    return false;
  }

  // \u{X...} or \uXXXX after "\u"; i_ at the "u".
  bool unicode_escape(char32_t& cp) {
    ++i_;
    if (i_ < s_.size() && s_[i_] == '{') {
      std::size_t j = i_ + 1;
      char32_t v = 0;
      while (j < s_.size() && is_hex(s_[j])) {
        v = v * 16 + static_cast<char32_t>(std::stoi(std::string(1, s_[j]), nullptr, 16));
        if (v > 0x10FFFF) return fail("code point out of range");
        ++j;
      }
      if (j == i_ + 1 || j >= s_.size() || s_[j] != '}') return fail("invalid unicode escape");
      cp = v;
      i_ = j + 1;
      return true;
    }
    if (i_ + 4 > s_.size()) return fail("invalid unicode escape");
    for (std::size_t k = 0; k < 4; ++k) {
      if (!is_hex(s_[i_ + k])) return fail("invalid unicode escape");
    }
    cp = static_cast<char32_t>(std::stoul(std::string(s_.substr(i_, 4)), nullptr, 16));
    i_ += 4;
    return true;
  }

  // Escapes that stand for one character, shared by atoms and classes.
  // i_ at the character after "\". Returns false with error_ empty when the
  // escape is not a character escape.
  bool char_escape(char32_t& cp) {
    const char c = s_[i_];
    switch (c) {
      case 'f':
        cp = 0x0C;
        ++i_;
        return true;
      case 'n':
        cp = 0x0A;
        ++i_;
        return true;
      case 'r':
        cp = 0x0D;
        ++i_;
        return true;
      case 't':
        cp = 0x09;
        ++i_;
        return true;
      case 'v':
        cp = 0x0B;
        ++i_;
        return true;
      case '0':
        if (i_ + 1 < s_.size() && is_ascii_digit(s_[i_ + 1])) return fail("invalid escape");
        cp = 0;
        ++i_;
        return true;
      case 'c':
        if (i_ + 1 < s_.size() && std::isalpha(static_cast<unsigned char>(s_[i_ + 1]))) {
          cp = static_cast<char32_t>(s_[i_ + 1] % 32);
          i_ += 2;
          return true;
        }
        return fail("invalid control escape");
      case 'x':
        if (i_ + 2 < s_.size() && is_hex(s_[i_ + 1]) && is_hex(s_[i_ + 2])) {
          cp = static_cast<char32_t>(std::stoul(std::string(s_.substr(i_ + 1, 2)), nullptr, 16));
          i_ += 3;
          return true;
        }
        return fail("invalid hexadecimal escape");
      case 'u':
        return unicode_escape(cp);
      default:
        if (std::string_view("^$\\.*+?()[]{}|/").find(c) != std::string_view::npos) {
          cp = static_cast<char32_t>(c);
          ++i_;
          return true;
        }
        return false;
    }
  }

  bool atom_escape(std::string& out) {
    ++i_;  // the backslash
    if (i_ >= s_.size()) return fail("trailing backslash");
    const char c = s_[i_];
    switch (c) {
      case 'd':
      case 'D':
      case 'w':
      case 'W':
      case 'b':
      case 'B':
        out += '\\';
        out += c;
        ++i_;
        return true;
      case 's':
        out += class_of(space_set());
        ++i_;
        return true;
      case 'S':
        out += class_of(complement(space_set()));
        ++i_;
        return true;
      case 'k': {
        const std::size_t end = s_.find('>', i_);
        if (i_ + 1 >= s_.size() || s_[i_ + 1] != '<' || end == std::string_view::npos)
          return fail("invalid named reference");
        out += '\\';
        out.append(s_.substr(i_, end + 1 - i_));
        i_ = end + 1;
        return true;
      }
      case 'p':
      case 'P': {
        const std::size_t end = s_.find('}', i_);
        if (i_ + 1 >= s_.size() || s_[i_ + 1] != '{' || end == std::string_view::npos)
          return fail("invalid property escape");
        out += '\\';
        out.append(s_.substr(i_, end + 1 - i_));
        i_ = end + 1;
        return true;
      }
      default:
        break;
    }
    if (c >= '1' && c <= '9') {
      out += "(?:\\";
      while (i_ < s_.size() && is_ascii_digit(s_[i_])) out += s_[i_++];
      out += ")";
      return true;
    }
    char32_t cp = 0;
    if (char_escape(cp)) {
      out += hex(cp);
      return true;
    }
    if (!error_.empty()) return false;
    return fail(std::string("invalid escape '\\") + c + "'");
  }

  // Class escapes inside [...]: sets or single characters.
  bool class_escape(RangeSet& set, bool& single, char32_t& cp) {
    ++i_;
    if (i_ >= s_.size()) return fail("trailing backslash");
    const char c = s_[i_];
    single = false;
    switch (c) {
      case 'd':
        set = {{'0', '9'}};
        ++i_;
        return true;
      case 'D':
        set = complement({{'0', '9'}});
        ++i_;
        return true;
      case 'w':
        set = normalize({{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}});
        ++i_;
        return true;
      case 'W':
        set = complement(normalize({{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}));
        ++i_;
        return true;
      case 's':
        set = space_set();
        ++i_;
        return true;
      case 'S':
        set = complement(space_set());
        ++i_;
        return true;
      case 'b':
        cp = 0x08;
        single = true;
        ++i_;
        return true;
      case '-':
        cp = '-';
        single = true;
        ++i_;
        return true;
      case 'p':
      case 'P':
      case 'q':
        return fail("property and string escapes in classes are not supported");
      default:
        break;
    }
    if (char_escape(cp)) {
      single = true;
      return true;
    }
    if (!error_.empty()) return false;
    // Punctuators that may be escaped inside a class in this mode.
    if (std::string_view("&-!#%,:;<=>@`~").find(c) != std::string_view::npos) {
      cp = static_cast<char32_t>(c);
      single = true;
      ++i_;
      return true;
    }
    return fail(std::string("invalid escape '\\") + c + "' in class");
  }

  // One operand: a nested class, an escape or a single character.
  bool class_operand(RangeSet& set, bool& single, char32_t& cp) {
    if (i_ >= s_.size()) return fail("unterminated class");
    const char c = s_[i_];
    if (c == '[') {
      single = false;
      return class_expr(set);
    }
    if (c == '\\') return class_escape(set, single, cp);
    if (std::string_view("()[]{}/-|").find(c) != std::string_view::npos) {
      return fail(std::string("'") + c + "' must be escaped in a class");
    }
    if (i_ + 1 < s_.size() && s_[i_ + 1] == c &&
        std::string_view("&!#$%*+,.:;<=>?@^`~").find(c) != std::string_view::npos) {
      return fail("reserved double punctuator in class");
    }
    cp = static_cast<char32_t>(static_cast<unsigned char>(c));
    single = true;
    ++i_;
    return true;
  }

  bool at(std::string_view op) const { return s_.substr(i_, op.size()) == op; }

  // [ ... ] with i_ at "["; leaves i_ after "]".
  bool class_expr(RangeSet& result) {
    if (++depth_ > 64) return fail("classes nested too deeply");
    ++i_;
    bool negate = false;
    if (i_ < s_.size() && s_[i_] == '^') {
      negate = true;
      ++i_;
    }
    RangeSet acc;
    enum class Op { None, Union, Intersection, Subtraction } op = Op::None;
    bool first = true;
    while (true) {
      if (i_ >= s_.size()) return fail("unterminated class");
      if (s_[i_] == ']') {
        ++i_;
        break;
      }
      if (!first && (at("&&") || at("--"))) {
        const Op this_op = at("&&") ? Op::Intersection : Op::Subtraction;
        if (op != Op::None && op != this_op) return fail("mixed class set operators");
        if (op == Op::Union) return fail("mixed class set operators");
        op = this_op;
        i_ += 2;
        RangeSet set;
        bool single = false;
        char32_t cp = 0;
        if (i_ < s_.size() && s_[i_] == ']') return fail("missing class operand");
        if (!class_operand(set, single, cp)) return false;
        if (single) set = {{cp, cp}};
        acc = this_op == Op::Intersection ? intersect(acc, set) : intersect(acc, complement(set));
        continue;
      }
      if (op == Op::Intersection || op == Op::Subtraction) return fail("mixed class set operators");
      RangeSet set;
      bool single = false;
      char32_t cp = 0;
      if (!class_operand(set, single, cp)) return false;
      if (single && i_ + 1 < s_.size() && s_[i_] == '-' && s_[i_ + 1] != '-') {
        ++i_;
        RangeSet hi_set;
        bool hi_single = false;
        char32_t hi = 0;
        if (!class_operand(hi_set, hi_single, hi)) return false;
        if (!hi_single) return fail("invalid class range");
        if (hi < cp) return fail("class range out of order");
        set = {{cp, hi}};
      } else if (single) {
        set = {{cp, cp}};
      }
      if (!first) op = Op::Union;
      acc = unite(std::move(acc), set);
      first = false;
    }
    --depth_;
    result = negate ? complement(acc) : acc;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
  std::string error_;
};

}  // namespace

Result<std::string> translate_regexp(std::string_view source) {
  return RegexpTranslator(source).run();
}

}  // namespace velmaris::url
