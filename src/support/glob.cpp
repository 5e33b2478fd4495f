#include "support/glob.h"

#include <cstdint>

#include "support/utf8.h"

namespace velmaris {
namespace {

// Decodes one UTF-8 sequence at `pos`. Invalid bytes come back as values
// above U+10FFFF so that they only ever match themselves.
char32_t next_char(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  return next_code_point(s, pos).value_or(static_cast<char32_t>(0x110000u + b0));
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(next_char(s, pos));
  return out;
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
  Glob glob;
  glob.pattern_ = std::string(pattern);
  const std::u32string p = decode(pattern);
  std::size_t i = 0;
  while (i < p.size()) {
    const char32_t c = p[i];
    Item item;
    if (c == U'*') {
      ++i;
      // Consecutive stars mean the same as one.
      if (!glob.items_.empty() && glob.items_.back().kind == Kind::AnyRun) continue;
      item.kind = Kind::AnyRun;
    } else if (c == U'?') {
      ++i;
      item.kind = Kind::AnyOne;
    } else if (c == U'\\') {
      if (i + 1 >= p.size()) return make_error("invalid glob pattern: trailing backslash");
      item.ch = p[i + 1];
      i += 2;
    } else if (c == U'[') {
      item.kind = Kind::Class;
      std::size_t j = i + 1;
      if (j < p.size() && p[j] == U'!') {
        item.negated = true;
        ++j;
      }
      bool first = true;
      bool closed = false;
      while (j < p.size()) {
        char32_t lo = p[j];
        if (lo == U']' && !first) {
          closed = true;
          ++j;
          break;
        }
        first = false;
        if (lo == U'\\') {
          if (j + 1 >= p.size()) return make_error("invalid glob pattern: trailing backslash");
          lo = p[j + 1];
          j += 2;
        } else {
          ++j;
        }
        char32_t hi = lo;
        if (j + 1 < p.size() && p[j] == U'-' && p[j + 1] != U']') {
          hi = p[j + 1];
          j += 2;
          if (hi == U'\\') {
            if (j >= p.size()) return make_error("invalid glob pattern: trailing backslash");
            hi = p[j];
            ++j;
          }
          if (hi < lo) return make_error("invalid glob pattern: reversed range in character class");
        }
        item.ranges.emplace_back(lo, hi);
      }
      if (!closed) return make_error("invalid glob pattern: unclosed character class");
      i = j;
    } else {
      item.ch = c;
      ++i;
    }
    glob.items_.push_back(std::move(item));
  }
  return glob;
}

bool Glob::item_matches(const Item& item, char32_t c) const {
  switch (item.kind) {
    case Kind::Literal:
      return item.ch == c;
    case Kind::AnyOne:
      return true;
    case Kind::Class: {
      bool in = false;
      for (const auto& [lo, hi] : item.ranges) {
        if (c >= lo && c <= hi) {
          in = true;
          break;
        }
      }
      return in != item.negated;
    }
    case Kind::AnyRun:
      break;
  }
  return false;
}

// Greedy matching with a single backtrack point (the last star): a later star
// makes earlier choices final, so the work is at most |items| * |text|.
bool Glob::matches(std::string_view text) const {
  const std::u32string t = decode(text);
  std::size_t ti = 0;
  std::size_t pi = 0;
  std::size_t star_p = SIZE_MAX;
  std::size_t star_t = 0;
  while (ti < t.size()) {
    if (pi < items_.size() && items_[pi].kind == Kind::AnyRun) {
      star_p = pi++;
      star_t = ti;
    } else if (pi < items_.size() && item_matches(items_[pi], t[ti])) {
      ++pi;
      ++ti;
    } else if (star_p != SIZE_MAX) {
      pi = star_p + 1;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < items_.size() && items_[pi].kind == Kind::AnyRun) ++pi;
  return pi == items_.size();
}

}  // namespace velmaris
