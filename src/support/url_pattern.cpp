/*
 * Compiles URL patterns into eight component matchers and runs them against URLs. A pattern string
 * is split by ConstructorStringParser, while an init dict arrives already split; process_init then
 * merges in the base URL, and create sends every component text through tokenizer, part parser and
 * regular expression generator into a Component. Fixed text in a pattern is canonicalized while it
 * is parsed, largely by the URL parser's own setters, so that it has the spelling a parsed URL
 * has. The protocol has to be compiled before the pathname, because it decides which rules the
 * pathname gets. Matching only reads the finished Components, and a URL matches when all eight do.
 */
#include "support/url_pattern.h"

// This has to come before pcre2.h: it maps the unsuffixed PCRE2 names to the 8-bit library, which
// fits subjects and patterns held in std::string.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <unordered_set>

#include "support/regexp_translate.h"
#include "support/special_schemes.h"
#include "support/utf8.h"

namespace velmaris::url {
namespace {

// ---------------------------------------------------------------------------
// Components

enum Comp : std::size_t {
  // The values index Fields, kComponentNames and Impl::components, and fields_of and values_of
  // list their entries in this order by position. A change of order has to be made in all of these
  // together.
  kProtocol,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash
};
constexpr std::size_t kComponentCount = 8;
// Besides error texts, these names serve the lookups in UrlPatternResult::component and
// UrlPattern::component_pattern.
constexpr std::array<std::string_view, kComponentCount> kComponentNames = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

using Fields = std::array<std::optional<std::string>, kComponentCount>;

// The dict's base_url is not part of Fields; callers hand it on separately.
Fields fields_of(const UrlPatternInit& init) {
  return {init.protocol, init.username, init.password, init.hostname,
          init.port,     init.pathname, init.search,   init.hash};
}

// ---------------------------------------------------------------------------
// UTF-8

// Decodes the code point at `pos` of valid UTF-8; returns the next position.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& cp) {
  // `pos` is this function's own copy, which next_code_point moves past the code point, so it can
  // be returned as the next position.
  cp = next_code_point(s, pos).value_or(U'\uFFFD');
  return pos;
}

// Also tells generated group names from written ones: a written name cannot begin with a digit,
// because is_valid_name_code_point asks for ID_Start first.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// These are the identifier rules of JavaScript. A digit is accepted after the first position, so
// ":id2" names a group "id2" while ":2" has no name at all.
bool is_valid_name_code_point(char32_t c, bool first) {
  if (c == U'$' || c == U'_') return true;
  if (first) return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  return c == 0x200C || c == 0x200D ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

// ---------------------------------------------------------------------------
// Tokenizer

enum class TokenType {
  // "{"
  Open,
  Close,
  // The value is the text between the outer parentheses, without them.
  Regexp,
  // The value leaves out the leading ":".
  Name,
  Char,
  // The value is the character after the backslash, without the backslash.
  EscapedChar,
  // "+" or "?". The asterisk has its own type because it can be a wildcard as well as a modifier.
  OtherModifier,
  Asterisk,
  // Closes every finished token list, with an empty value and the input's length as its index.
  End,
  // Comes from the lenient policy alone, where the strict one would report an error.
  InvalidChar
};

// `index` is where the token starts, counting the punctuation that `value` leaves out. In "/:id"
// the Name token has index 1 and value "id". ConstructorStringParser cuts components out of the
// input by these offsets.
struct Token {
  TokenType type;
  std::size_t index;  // byte offset in the input
  std::string value;
};

enum class Policy { Strict, Lenient };

// Holds a view, so the input has to outlive the object, and run() moves the tokens out, so an
// object serves for one run. While a token is read, index_ stays at its start and next_index_ runs
// ahead; add() then joins the two again.
class Tokenizer {
 public:
  Tokenizer(std::string_view input, Policy policy) : input_(input), policy_(policy) {}

  // Each turn of the loop adds one token and moves index_ forward, or ends the run with error_.
  // The two-step checks below exist because error() returns true under the lenient policy, after
  // it has added an InvalidChar token.
  Result<std::vector<Token>> run() {
    while (index_ < input_.size()) {
      seek_and_next(index_);
      if (cp_ == U'*') {
        add_default(TokenType::Asterisk);
        continue;
      }
      if (cp_ == U'+' || cp_ == U'?') {
        add_default(TokenType::OtherModifier);
        continue;
      }
      if (cp_ == U'\\') {
        // The last byte is a backslash with nothing to escape. The lenient policy keeps it as a
        // token of its own and moves index_ to the end, so the loop stops.
        if (next_index_ >= input_.size()) {
          if (!error(next_index_, index_, "trailing backslash")) return make_error(error_);
          continue;
        }
        // For "\*" at offset 0 the escaped character starts at 1 and next() moves next_index_ to
        // 2, so the value is "*" while the token's index stays 0.
        const std::size_t escaped_index = next_index_;
        next();
        add(TokenType::EscapedChar, next_index_, escaped_index, next_index_ - escaped_index);
        continue;
      }
      if (cp_ == U'{') {
        add_default(TokenType::Open);
        continue;
      }
      if (cp_ == U'}') {
        add_default(TokenType::Close);
        continue;
      }
      if (cp_ == U':') {
        // Scans ahead until a code point does not fit. For ":id/x" name_start is 1 and the scan
        // stops at 3, which gives the value "id". Only the code point at name_start is held to the
        // stricter first-character rule.
        std::size_t name_position = next_index_;
        const std::size_t name_start = name_position;
        while (name_position < input_.size()) {
          seek_and_next(name_position);
          if (!is_valid_name_code_point(cp_, name_position == name_start)) break;
          name_position = next_index_;
        }
        if (name_position <= name_start) {
          if (!error(name_start, index_, "missing group name after ':'")) return make_error(error_);
          continue;
        }
        add(TokenType::Name, name_position, name_start, name_position - name_start);
        continue;
      }
      if (cp_ == U'(') {
        if (!regexp()) return make_error(error_);
        continue;
      }
      // One token per code point, so a value can be several bytes long.
      add_default(TokenType::Char);
    }
    // Thanks to this token the list is never empty, which safe_token and PatternParser::unexpected
    // rely on.
    add(TokenType::End, index_, index_, 0);
    return std::move(tokens_);
  }

 private:
  // Returns false when the error is fatal (strict policy).
  bool regexp() {
    // The opening parenthesis has already been read by run(), so the count starts at one. Every
    // error below passes `start` as the next position: a lenient run keeps "(" as an InvalidChar
    // token and reads on right behind it.
    int depth = 1;
    std::size_t position = next_index_;
    const std::size_t start = position;
    while (position < input_.size()) {
      // A lenient run restarts after a failed group, so hostile input could
      // make these scans quadratic; they get a budget in proportion to the
      // input.
      if (++scan_work_ > scan_budget_) {
        // Set directly and not through error(), which would let a lenient run carry on and rescan.
        error_ = "pattern too complex: unbalanced groups";
        return false;
      }
      seek_and_next(position);
      if (cp_ > 0x7F)
        return error(start, index_, "non-ASCII character in a regular expression group");
      // In parentheses a body such as "?:x" would read "(?:x)", which captures nothing, and the
      // list of names would no longer line up with the group numbers.
      if (position == start && cp_ == U'?')
        return error(start, index_, "regular expression group starts with '?'");
      // The backslash and the character behind it are skipped as a pair, so that "\)" does not
      // close the group and "\(" does not open one.
      if (cp_ == U'\\') {
        if (next_index_ >= input_.size())
          return error(start, index_, "trailing backslash in a regular expression group");
        next();
        if (cp_ > 0x7F)
          return error(start, index_, "non-ASCII character in a regular expression group");
        position = next_index_;
        continue;
      }
      if (cp_ == U')') {
        --depth;
        if (depth == 0) {
          position = next_index_;
          break;
        }
      } else if (cp_ == U'(') {
        // A plain inner "(" would capture and shift the numbers by which Component::match finds
        // its groups, so an inner group has to go on with "?".
        ++depth;
        if (next_index_ >= input_.size())
          return error(start, index_, "unbalanced regular expression group");
        // next() is used here just to look ahead. Restoring next_index_ below leaves the "?" for
        // the next turn of the loop.
        const std::size_t temporary = next_index_;
        next();
        if (cp_ != U'?')
          return error(start, index_, "capturing group inside a regular expression group");
        next_index_ = temporary;
      }
      position = next_index_;
    }
    // The input ran out before the group was closed.
    if (depth != 0) return error(start, index_, "unbalanced regular expression group");
    // `position` is one past the closing parenthesis. For "(\d+)" at offset 0, start is 1 and
    // position is 5, so the length is 3 and the value is "\d+".
    const std::size_t length = position - start - 1;
    if (length == 0) return error(start, index_, "empty regular expression group");
    add(TokenType::Regexp, position, start, length);
    return true;
  }

  // Leaves index_ alone, so looking ahead does not lose the start of the current token.
  void seek_and_next(std::size_t at) {
    next_index_ = at;
    next();
  }
  void next() { next_index_ = decode_at(input_, next_index_, cp_); }

  // The token takes the old index_ as its start, so index_ may move only after the push.
  void add(TokenType type, std::size_t next_position, std::size_t value_position,
           std::size_t value_length) {
    tokens_.push_back(
        Token{type, index_, std::string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  // The value is the code point just read, so this has to follow a seek_and_next(index_).
  void add_default(TokenType type) { add(type, next_index_, index_, next_index_ - index_); }

  // Strict: records the text and returns false, which makes the caller stop. Lenient: adds the
  // skipped bytes as an InvalidChar token and returns true, and scanning resumes at next_position.
  bool error(std::size_t next_position, std::size_t value_position, std::string_view reason) {
    if (policy_ == Policy::Strict) {
      error_ = "invalid pattern: " + std::string(reason) + " at offset " +
               std::to_string(value_position);
      return false;
    }
    add(TokenType::InvalidChar, next_position, value_position, next_position - value_position);
    return true;
  }

  std::string_view input_;
  Policy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  // The first byte after cp_, the code point decoded last.
  std::size_t next_index_ = 0;
  char32_t cp_ = 0;
  std::string error_;
  // Counts scan steps over all groups of the input and is not reset between them, which is what
  // bounds the repeated scans.
  std::size_t scan_work_ = 0;
  // An input of 1000 bytes gets 16 * 1000 + 65536 = 81536 steps. The initializer reads input_, so
  // input_ has to be declared before this member.
  std::size_t scan_budget_ = 16 * input_.size() + 65536;
};

// ---------------------------------------------------------------------------
// Pattern parser

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

// One unit of a parsed pattern. In a pathname ":id?" after a slash becomes a SegmentWildcard with
// name "id", prefix "/" and modifier Optional. `value` is canonical text for FixedText, the
// regular expression as written for Regexp, and empty for both wildcards. Every part other than
// FixedText has a non-empty name.
struct Part {
  PartType type = PartType::FixedText;
  std::string value;
  Modifier modifier = Modifier::None;
  std::string name, prefix, suffix;
};

// The delimiter is what a plain ":name" cannot match across. The prefix is the one character that
// is drawn into a group following it. Both are views, so they must refer to text that outlives the
// Options, such as the literals below.
struct Options {
  std::string_view delimiter;  // one code point or empty
  std::string_view prefix;     // one code point or empty
  bool ignore_case = false;
};

constexpr Options kDefaultOptions{"", "", false};
// A ":name" stops at a dot, but the dot in front of it stays fixed text: in "a.:b?" only the label
// is optional.
constexpr Options kHostnameOptions{".", "", false};
// Here the slash belongs to the group behind it, so "/a/:b?" matches "/a" as well as "/a/x".
constexpr Options kPathnameOptions{"/", "/", false};

using Encoder = std::function<Result<std::string>(std::string_view)>;

constexpr std::string_view kFullWildcard = ".*";

// Works byte by byte, which is sound for UTF-8 because the bytes of a multi-byte sequence are
// never ASCII. "a.b" becomes "a\.b".
std::string escape_regexp_string(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Escapes what the tokenizer would treat as syntax, so the text reads back as itself: "a?b"
// becomes "a\?b". process_init uses it on text taken from a base URL for the same reason.
std::string escape_pattern_string(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The JavaScript spelling, "[^\/]+?" for a pathname and "[^]+?" without a delimiter. The parser
// compares written groups with it and the pattern string prints it; what PCRE2 compiles comes from
// segment_wildcard_pcre2.
std::string segment_wildcard_regexp(const Options& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// The same for PCRE2: JavaScript's "[^]" (any character) has no direct
// spelling there.
std::string segment_wildcard_pcre2(const Options& options) {
  if (options.delimiter.empty()) return "[\\s\\S]+?";
  return segment_wildcard_regexp(options);
}

std::string_view modifier_string(Modifier m) {
  switch (m) {
    case Modifier::Optional:
      return "?";
    case Modifier::ZeroOrMore:
      return "*";
    case Modifier::OneOrMore:
      return "+";
    case Modifier::None:
      break;
  }
  return "";
}

// Turns tokens into parts. Fixed text gathers in pending_ and becomes one part when a group or the
// end is reached, so adjacent characters are encoded together. Options and encoder are held by
// reference and must outlive the parser; run() moves the parts out, so it can be called once.
class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, const Options& options, const Encoder& encoder)
      : tokens_(std::move(tokens)),
        options_(options),
        encoder_(encoder),
        segment_wildcard_(segment_wildcard_regexp(options)) {}

  // The order of the attempts is the grammar: an optional character, then a name, then a regular
  // expression or wildcard. The character has to be taken first, because whether it is a prefix
  // depends on what follows it.
  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? char_token->value : "";
        // A character other than the configured prefix is plain text. In the pathname "/a:id" the
        // "a" joins pending_ and the group has no prefix; with an empty options_.prefix this holds
        // for every character.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // The text before the group has to become a part first, or the parts would be out of
        // order.
        if (!flush_pending()) return make_error(error_);
        const Token* modifier_token = try_consume_modifier();
        if (!add_part(prefix, name_token, regexp_or_wildcard, "", modifier_token))
          return make_error(error_);
        continue;
      }
      // The character was already consumed above, so it has to be kept here or it would be lost.
      const Token* fixed = char_token;
      if (!fixed) fixed = try_consume(TokenType::EscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      if (try_consume(TokenType::Open)) {
        // Inside braces any text can be prefix or suffix, not just the configured prefix
        // character. consume_text stops at everything but plain and escaped characters, so braces
        // inside braces fail at the check for "}".
        std::string prefix = consume_text();
        const Token* inner_name = try_consume(TokenType::Name);
        const Token* inner_regexp = try_consume_regexp_or_wildcard(inner_name);
        std::string suffix = consume_text();
        if (!try_consume(TokenType::Close)) return make_error(unexpected("'}'"));
        const Token* modifier_token = try_consume_modifier();
        if (!add_part(prefix, inner_name, inner_regexp, suffix, modifier_token))
          return make_error(error_);
        continue;
      }
      // Nothing else can start here. A stray "}" or a "?" with nothing to modify therefore ends in
      // the error below, which names its offset; the End token is consumed and finishes the loop.
      if (!flush_pending()) return make_error(error_);
      if (!try_consume(TokenType::End)) return make_error(unexpected("the end of the pattern"));
    }
    return std::move(parts_);
  }

 private:
  std::string unexpected(std::string_view wanted) const {
    // Clamped so that an error after the last token reports the End token's offset.
    const Token& t = tokens_[std::min(index_, tokens_.size() - 1)];
    return "invalid pattern: expected " + std::string(wanted) + " at offset " +
           std::to_string(t.index);
  }

  // The pointer leads into tokens_, which does not change after construction, so run() can hold
  // several results at once.
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    const Token* t = try_consume(TokenType::OtherModifier);
    return t ? t : try_consume(TokenType::Asterisk);
  }
  // With a name or a regular expression before it, "*" is left for try_consume_modifier. So ":id*"
  // repeats a named group, a lone "*" is a wildcard, and in "**" the second one modifies the
  // first.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    if (!name_token && !t) t = try_consume(TokenType::Asterisk);
    return t;
  }
  std::string consume_text() {
    std::string result;
    for (;;) {
      const Token* t = try_consume(TokenType::Char);
      if (!t) t = try_consume(TokenType::EscapedChar);
      if (!t) break;
      result += t->value;
    }
    return result;
  }

  // On failure error_ carries the encoder's text and `out` is left as it was.
  bool encode(std::string_view in, std::string& out) {
    auto r = encoder_(in);
    if (!r) {
      error_ = r.error();
      return false;
    }
    out = std::move(*r);
    return true;
  }

  // Having no pending text counts as success and adds no empty part.
  bool flush_pending() {
    if (pending_.empty()) return true;
    Part part;
    if (!encode(pending_, part.value)) return false;
    pending_.clear();
    parts_.push_back(std::move(part));
    return true;
  }

  // Covers three cases: braces around plain text without a modifier, plain text with a modifier,
  // and a real group with a name, a regular expression or a wildcard.
  bool add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                const std::string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token) {
      if (modifier_token->value == "?")
        modifier = Modifier::Optional;
      else if (modifier_token->value == "*")
        modifier = Modifier::ZeroOrMore;
      else
        modifier = Modifier::OneOrMore;
    }
    // Such braces change nothing, so "a{b}c" ends up as the single text "abc". Without a group in
    // between, the first consume_text took the whole content, so there is no suffix to keep here.
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
      pending_ += prefix;
      return true;
    }
    if (!flush_pending()) return false;
    if (!name_token && !regexp_or_wildcard) {
      // Empty braces with a modifier, as in "{}?", add nothing.
      if (prefix.empty()) return true;
      Part part;
      if (!encode(prefix, part.value)) return false;
      part.modifier = modifier;
      parts_.push_back(std::move(part));
      return true;
    }
    std::string regexp_value;
    if (!regexp_or_wildcard)
      regexp_value = segment_wildcard_;
    else if (regexp_or_wildcard->type == TokenType::Asterisk)
      regexp_value = kFullWildcard;
    else
      regexp_value = regexp_or_wildcard->value;
    Part part;
    part.type = PartType::Regexp;
    // The comparison is by text, so a written "(.*)" counts as a full wildcard, and "([^\/]+?)" in
    // a pathname as a segment wildcard. Such groups need no translation and do not set
    // has_regexp_groups.
    if (regexp_value == segment_wildcard_) {
      part.type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcard) {
      part.type = PartType::FullWildcard;
      regexp_value.clear();
    }
    if (name_token) {
      part.name = name_token->value;
    } else {
      part.name = std::to_string(next_numeric_name_++);
    }
    // insert() reports false for a name that is already there. Generated names cannot clash with
    // written ones, which do not start with a digit.
    if (!names_.insert(part.name).second) {
      error_ = "invalid pattern: duplicate group name '" + part.name + "'";
      return false;
    }
    // Prefix and suffix are fixed text and get encoded; the regular expression itself is not.
    if (!encode(prefix, part.prefix) || !encode(suffix, part.suffix)) return false;
    part.value = std::move(regexp_value);
    part.modifier = modifier;
    parts_.push_back(std::move(part));
    return true;
  }

  std::vector<Token> tokens_;
  const Options& options_;
  const Encoder& encoder_;
  std::string segment_wildcard_;
  std::vector<Part> parts_;
  std::string pending_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
  std::unordered_set<std::string> names_;
  std::string error_;
};

// The parser's references to options and encoder are used within this call only, so temporaries of
// the caller are fine.
Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               const Encoder& encoder) {
  auto tokens = Tokenizer(input, Policy::Strict).run();
  if (!tokens) return tokens.failure();
  return PatternParser(std::move(*tokens), options, encoder).run();
}

// ---------------------------------------------------------------------------
// Regular expressions: generation and the JavaScript-to-PCRE2 translation

// `bare_optional` marks the groups of the form "(X)?": JavaScript never lets
// such a group take part with an empty match, PCRE2 does; the matcher turns
// an empty capture of these groups into "did not take part".
std::string generate_regexp(const std::vector<Part>& parts, const Options& options,
                            std::vector<std::string>& names, std::vector<bool>& bare_optional,
                            const std::vector<std::string>& translated) {
  // `translated` runs parallel to `parts` and is read for Regexp parts alone. names and
  // bare_optional get one entry per capturing group, in order, so entry i - 1 belongs to PCRE2
  // group i. That is why every helper group added below is written "(?:".
  std::string result = "^";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const std::string_view mod = modifier_string(part.modifier);
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        // The group makes the modifier apply to the whole text and not just to its last character.
        result += "(?:" + escape_regexp_string(part.value) + ")";
        result += mod;
      }
      continue;
    }
    names.push_back(part.name);
    bare_optional.push_back(part.modifier == Modifier::Optional && part.prefix.empty() &&
                            part.suffix.empty());
    std::string value;
    if (part.type == PartType::SegmentWildcard)
      value = segment_wildcard_pcre2(options);
    else if (part.type == PartType::FullWildcard)
      value = kFullWildcard;
    else
      value = translated[i];
    if (part.prefix.empty() && part.suffix.empty()) {
      // For the repeating modifiers an outer capture goes around the repetition, since a repeated
      // capture keeps its last round alone. "(a|b)+" becomes "((?:a|b)+)" and captures "ab" from
      // "ab", not "b".
      if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
        result += "(" + value + ")";
        result += mod;
      } else {
        result += "((?:" + value + ")";
        result += mod;
        result += ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    // The modifier covers the prefix and suffix too. ":id?" behind a slash in a pathname becomes
    // "(?:\/([^\/]+?))?", so the slash is optional together with the segment, yet not part of the
    // captured value.
    if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
      result += "(?:" + prefix + "(" + value + ")" + suffix + ")";
      result += mod;
      continue;
    }
    // Suffix and prefix stand between the rounds, but the outermost ones stay outside the capture.
    // With prefix "/" and "+", the text "/a/b" gives the value "a/b". The form already demands one
    // round, so "*" just needs the "?" below to make it all optional.
    result += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
              suffix + ")";
    if (part.modifier == Modifier::ZeroOrMore) result += "?";
  }
  result += "$";
  return result;
}

// Writes the parts back as pattern text, with braces and escapes where neighbouring parts would
// otherwise be read as something else. The result becomes Component::pattern.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  // Yields 0 for empty text, which is not a name character, so the checks below then come out
  // false.
  auto first_code_point = [](std::string_view s) {
    char32_t c = 0;
    if (!s.empty()) decode_at(s, 0, c);
    return c;
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_string(part.modifier);
      continue;
    }
    const bool custom_name = !is_ascii_digit(part.name[0]);
    // A suffix can be written in braces alone, and so can a prefix that is not the configured one.
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare ":a" reads on into whatever follows. Before the text "b" it would become the name
    // "ab", and before an unnamed group "(x)" it would take that as its own expression; braces
    // give "{:a}b" and "{:a}(x)".
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        needs_grouping =
            !next->value.empty() && is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        needs_grouping = is_ascii_digit(next->name[0]);
      }
    }
    // Without braces the group would draw the preceding character in as its prefix. "/{:id}" in a
    // pathname has a fixed slash and a group with no prefix; printed as "/:id" it would parse
    // differently.
    if (!needs_grouping && part.prefix.empty() && previous &&
        previous->type == PartType::FixedText && !previous->value.empty() &&
        !options.prefix.empty() && previous->value.back() == options.prefix.back()) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::Regexp) {
      // The value is the expression as written, not the one translated for PCRE2.
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      // A "*" right behind a group without a modifier would be read as that group's modifier, so
      // "(.*)" is printed there. A named wildcard needs the parentheses as well, as in ":a(.*)".
      if (!custom_name &&
          (!previous || previous->type == PartType::FixedText ||
           previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(.*)";
      }
    }
    // The backslash ends the name before a suffix that could continue it: name "a" with suffix "b"
    // prints as "{:a\b}", not "{:ab}".
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// ---------------------------------------------------------------------------
// Compiled components

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

// Built on first use, which the language makes thread-safe for a static local, and shared by all
// matches afterwards. Its settings must therefore not change once it has been returned.
pcre2_match_context* match_context() {
  static const std::unique_ptr<pcre2_match_context, MatchContextDeleter> context = [] {
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> c(
        pcre2_match_context_create(nullptr));
    // A match that goes past one of these limits gives a negative result from pcre2_match, which
    // test() and match() take as no match.
    pcre2_set_match_limit(c.get(), 1'000'000);
    pcre2_set_depth_limit(c.get(), 10'000);
    pcre2_set_heap_limit(c.get(), 64 * 1024);  // KiB
    return c;
  }();
  return context.get();
}

// `kind` decides which members count: `literal` for Literal, `code` for Regexp. `code` stays null
// for the other two kinds, so test() and match() have to look at `kind` before they use it.
struct Component {
  // Plain text and a lone "*" skip the regular expression engine.
  enum class Kind { Regexp, Literal, Any };

  // The normalized pattern text that UrlPattern::component_pattern returns.
  std::string pattern;
  // Generated for every kind, though it is compiled for Regexp alone.
  std::string regexp;
  Kind kind = Kind::Regexp;
  std::string literal;
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  // One name per capturing group. A Literal has none; an Any has one, for the wildcard itself.
  std::vector<std::string> names;
  std::vector<bool> bare_optional;
  bool has_regexp_groups = false;

  // Whether `input` matches, without collecting groups.
  bool test(std::string_view input) const {
    if (kind == Kind::Literal) return input == literal;
    if (kind == Kind::Any) return true;
    // One ovector pair is enough for a yes or no; pcre2_match returns 0 when
    // it matched but had no room for the groups.
    static thread_local const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create(1, nullptr));
    // Running out of memory counts as no match. The block is kept per thread because pcre2_match
    // writes to it.
    if (!data) return false;
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(),
                               0, 0, data.get(), match_context());
    return rc >= 0;
  }

  // Group values of a match; no value for no match (or a match that ran
  // into a limit).
  std::optional<std::vector<std::optional<std::string>>> match(std::string_view input) const {
    // A match without groups is an empty vector, which is different from no value at all.
    if (kind == Kind::Literal) {
      if (input != literal) return std::nullopt;
      return std::vector<std::optional<std::string>>();
    }
    // The whole input is the value of the wildcard's group, in line with the single entry in
    // `names`.
    if (kind == Kind::Any) return std::vector<std::optional<std::string>>{std::string(input)};
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!data) return std::nullopt;
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(),
                               0, 0, data.get(), match_context());
    if (rc < 0) return std::nullopt;
    std::vector<std::optional<std::string>> groups;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
    groups.reserve(names.size());
    for (std::size_t i = 1; i <= names.size(); ++i) {
      // rc is one more than the highest group that took part, so later groups have no value, and
      // an unused group before it shows as PCRE2_UNSET. With "(?:\/([^\/]+?))?" on empty input rc
      // is 1, and group 1 gets no value. The last condition applies the bare_optional rule.
      if (i < pairs && static_cast<int>(i) < rc && ovector[2 * i] != PCRE2_UNSET &&
          !(bare_optional[i - 1] && ovector[2 * i] == ovector[2 * i + 1])) {
        groups.emplace_back(
            std::string(input.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i])));
      } else {
        // A placeholder keeps the list as long as `names`, because Impl::match pairs the two by
        // position.
        groups.emplace_back(std::nullopt);
      }
    }
    return groups;
  }
};

// Parses the text, translates its regular expressions, generates both output strings and then
// picks the cheapest kind that gives the same answer. PCRE2 compiles an expression just when no
// shortcut applies. An error comes back without the component's name, which create() adds.
Result<Component> compile_component(std::string_view input, const Encoder& encoder,
                                    const Options& options) {
  // Checked here as well as in UrlPattern::compile, because process_init can make a text longer by
  // putting a base URL's path in front.
  if (input.size() > UrlPattern::kMaxPatternLength) {
    return make_error("pattern too long (limit " + std::to_string(UrlPattern::kMaxPatternLength) +
                      " bytes)");
  }
  auto parts = parse_pattern_string(input, options, encoder);
  if (!parts) return parts.failure();
  Component component;
  // Kept at the same length as the parts so that generate_regexp can index both alike; entries for
  // other parts stay empty.
  std::vector<std::string> translated(parts->size());
  for (std::size_t i = 0; i < parts->size(); ++i) {
    if ((*parts)[i].type != PartType::Regexp) continue;
    component.has_regexp_groups = true;
    // The part keeps its original expression, which generate_pattern_string needs; the translation
    // goes into the generated expression alone.
    auto t = translate_regexp((*parts)[i].value);
    if (!t) return t.failure();
    translated[i] = std::move(*t);
  }
  component.regexp =
      generate_regexp(*parts, options, component.names, component.bare_optional, translated);
  component.pattern = generate_pattern_string(*parts, options);
  // An empty pattern has no parts and matches empty input alone; `literal` is already empty.
  if (parts->empty()) {
    component.kind = Component::Kind::Literal;
    return component;
  }
  if (parts->size() == 1) {
    const Part& only = parts->front();
    // The text was canonicalized during parsing, so comparing bytes is enough. With ignore_case it
    // is not, and the regular expression is used instead.
    if (only.type == PartType::FixedText && only.modifier == Modifier::None &&
        !options.ignore_case) {
      component.kind = Component::Kind::Literal;
      component.literal = only.value;
      return component;
    }
    if (only.type == PartType::FullWildcard && only.modifier == Modifier::None &&
        only.prefix.empty() && only.suffix.empty()) {
      component.kind = Component::Kind::Any;
      return component;
    }
  }
  // UTF mode makes "." and character classes work on whole code points. Without
  // PCRE2_DOLLAR_ENDONLY the closing "$" would also match before a final newline.
  std::uint32_t flags = PCRE2_UTF | PCRE2_DOLLAR_ENDONLY;
  if (options.ignore_case) flags |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  component.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(component.regexp.data()),
                                     component.regexp.size(), flags, &error_code, &error_offset,
                                     nullptr));
  if (!component.code) {
    // These codes mean that the expression is too big, not that it is malformed, so the message
    // gives the sizes in place of PCRE2's text.
    if (error_code == PCRE2_ERROR_PATTERN_TOO_LARGE ||
        error_code == PCRE2_ERROR_TOO_MANY_CAPTURES ||
        error_code == PCRE2_ERROR_PATTERN_TOO_COMPLICATED) {
      return make_error(
          "pattern too complex: its regular expression exceeds the matcher's size limits (" +
          std::to_string(component.names.size()) + " groups, " +
          std::to_string(component.regexp.size()) + " bytes)");
    }
    PCRE2_UCHAR message[256];
    // The call wants a length in code units; sizeof fits because PCRE2_UCHAR is one byte wide
    // here.
    pcre2_get_error_message(error_code, message, sizeof message);
    return make_error(std::string("invalid regular expression: ") +
                      reinterpret_cast<const char*>(message));
  }
  pcre2_jit_compile(component.code.get(), PCRE2_JIT_COMPLETE);  // falls back to the interpreter
  return component;
}

// True as soon as one special scheme could match, so "*" and "http{s}?" both count, and a pattern
// that admits other schemes too is still treated as special.
bool matches_special_scheme(const Component& protocol) {
  return std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                     [&](const SpecialScheme& s) { return protocol.match(s.name).has_value(); });
}

// ---------------------------------------------------------------------------
// Canonicalization through the URL parser

// Copies of a few parsed dummy URLs (parsed once; encoders run for every
// piece of fixed text in a pattern).
std::optional<Url> dummy(const std::string& href) {
  // Kept per thread, so no lock is needed. Callers get a copy and may run setters on it without
  // touching the cached URL.
  static thread_local std::vector<std::pair<std::string, std::optional<Url>>> cache;
  for (const auto& [key, url] : cache) {
    if (key == href) return url;
  }
  std::optional<Url> parsed;
  if (auto u = Url::parse(href)) parsed = std::move(*u);
  // Failed parses are remembered too. Once 32 entries exist, further texts are parsed on every
  // call.
  if (cache.size() < 32) cache.emplace_back(href, parsed);
  return parsed;
}

// The value is tried as the scheme of a complete URL, and the parser's version is returned, so
// "HTTPS" becomes "https".
Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto u = Url::parse(std::string(value) + "://dummy.test");
  if (!u) return make_error("invalid protocol '" + std::string(value) + "'");
  return std::string(u->scheme());
}

// The setter percent-encodes: "a b" comes back as "a%20b".
Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  auto u = dummy("https://dummy.test/");
  if (!u) return make_error("URL parser unavailable");
  u->set_username(value);
  return std::string(u->username());
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  auto u = dummy("https://dummy.test/");
  if (!u) return make_error("URL parser unavailable");
  u->set_password(value);
  return std::string(u->password());
}

// The scheme a dummy URL gets for a component that depends on the protocol.
std::string dummy_scheme(std::optional<std::string_view> protocol, bool for_port) {
  if (!protocol || protocol->empty()) return "https";
  // A special scheme stands for itself, since its hosts follow their own rules. A file URL takes
  // no port, so a port for it is tried on "x-dummy".
  if (is_special_scheme(*protocol))
    return for_port && *protocol == "file" ? "x-dummy" : std::string(*protocol);
  return "x-dummy";
}

// The setters leave a URL unchanged for a value they reject; applying the
// value to two dummies that differ in that component tells a rejected value
// from one that canonicalizes to the dummy's own.
Result<std::string> canonicalize_hostname(std::string_view value,
                                          std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  const std::string scheme = dummy_scheme(protocol, false);
  auto a = dummy(scheme + "://a.invalid/");
  auto b = dummy(scheme + "://b.invalid/");
  if (!a || !b) return make_error("URL parser unavailable");
  // "EXAMPLE.com" turns both hosts into "example.com". A rejected value leaves "a.invalid" and
  // "b.invalid", which differ, and that is reported as an error.
  a->set_hostname(value);
  b->set_hostname(value);
  if (a->host() != b->host()) return make_error("invalid hostname '" + std::string(value) + "'");
  return std::string(a->host().value_or(""));
}

// Checks characters and lower-cases them, but does not parse an address: the encoder sees pieces
// of fixed text, which need not form a whole one. Zero runs are neither shortened nor expanded.
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (char c : value) {
    if (!is_hex(c) && c != '[' && c != ']' && c != ':') {
      return make_error("invalid IPv6 hostname '" + std::string(value) + "'");
    }
    result.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return result;
}

Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  const std::string scheme = dummy_scheme(protocol, true);
  auto a = dummy(scheme + "://dummy.test:1/");
  auto b = dummy(scheme + "://dummy.test:2/");
  if (!a || !b) return make_error("URL parser unavailable");
  a->set_port(value);
  b->set_port(value);
  // "8080" gives both dummies the same port, while a rejected value leaves 1 and 2.
  if (a->port() != b->port()) return make_error("invalid port '" + std::string(value) + "'");
  return a->port() ? std::to_string(*a->port()) : std::string();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // A piece that does not start with a slash gets "/-" in front, and those two characters are cut
  // off afterwards. "a b" goes in as "/-a b", comes out as "/-a%20b" and returns "a%20b". The dash
  // keeps a leading ".." from being taken for a dot segment.
  const bool leading_slash = value[0] == '/';
  std::string modified = leading_slash ? "" : "/-";
  modified += value;
  auto u = dummy("x-dummy://dummy.test/");
  if (!u) return make_error("URL parser unavailable");
  u->set_pathname(modified);
  std::string result(u->pathname());
  // Dot segments can remove the added characters: "a/.." goes in as "/-a/.." and leaves just "/",
  // which is too short to cut and yields an empty string.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

// C0 control percent-encoding, as an opaque path gets it.
Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // Works on bytes, so each byte of a multi-byte character is encoded on its own: "é" becomes
    // "%C3%A9". Spaces and "~" stay as they are.
    if (c < 0x20 || c > 0x7E) {
      result += '%';
      result += kHex[c >> 4];
      result += kHex[c & 15];
    } else {
      result += ch;
    }
  }
  return result;
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  auto u = dummy("x-dummy://dummy.test/");
  if (!u) return make_error("URL parser unavailable");
  // The setter drops one leading "?". Adding it here protects a value that starts with a question
  // mark of its own.
  u->set_search("?" + std::string(value));
  return std::string(u->query().value_or(""));
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  auto u = dummy("x-dummy://dummy.test/");
  if (!u) return make_error("URL parser unavailable");
  u->set_hash("#" + std::string(value));
  return std::string(u->fragment().value_or(""));
}

// Looks at the start of the pattern text alone, where the bracket may also be escaped or stand
// first in a brace group.
bool hostname_is_ipv6(std::string_view input) {
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  if (input[0] == '{' && input[1] == '[') return true;
  if (input[0] == '\\' && input[1] == '[') return true;
  return false;
}

// ---------------------------------------------------------------------------
// Processing an init dict

enum class InitType { Pattern, Url };

// In a pattern the leading slash may also be written "\/" or stand first in braces, as in "{/a}?".
// For a URL's own path those spellings have no special meaning.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url) return false;
  if (input.size() < 2) return false;
  if (input[0] == '\\' && input[1] == '/') return true;
  if (input[0] == '{' && input[1] == '/') return true;
  return false;
}

std::string serialize_path(const Url& url) { return std::string(url.pathname()); }

// Fills `result` from the base URL first and then lets the values of `init` override it. The
// protocol comes first in both rounds, because hostname, port and pathname read result[kProtocol].
// For patterns the texts are merely trimmed and merged, since compile_component encodes them
// later; for URLs they are canonicalized here.
Result<Fields> process_init(const Fields& init, const std::optional<std::string>& base_url_text,
                            InitType type, Fields result) {
  const bool pattern = type == InitType::Pattern;
  std::optional<Url> base;
  auto has = [&](std::initializer_list<Comp> list) {
    return std::any_of(list.begin(), list.end(), [&](Comp c) { return init[c].has_value(); });
  };
  auto process_protocol = [&](std::string_view v) -> Result<std::string> {
    // Accepts "https:" as well as "https".
    if (!v.empty() && v.back() == ':') v.remove_suffix(1);
    if (pattern) return std::string(v);
    return canonicalize_protocol(v);
  };
  auto process_hostname = [&](std::string_view v,
                              const std::optional<std::string>& protocol) -> Result<std::string> {
    if (pattern) return std::string(v);
    return canonicalize_hostname(v, protocol);
  };
  auto process_pathname = [&](std::string_view v,
                              const std::optional<std::string>& protocol) -> Result<std::string> {
    if (pattern) return std::string(v);
    // A missing or empty protocol is treated like a special one. Other protocols get the encoding
    // of an opaque path, with no handling of dot segments.
    if (!protocol || protocol->empty() || is_special_scheme(*protocol))
      return canonicalize_pathname(v);
    return canonicalize_opaque_pathname(v);
  };
  auto process_search = [&](std::string_view v) -> Result<std::string> {
    if (!v.empty() && v[0] == '?') v.remove_prefix(1);
    if (pattern) return std::string(v);
    return canonicalize_search(v);
  };
  auto process_hash = [&](std::string_view v) -> Result<std::string> {
    if (!v.empty() && v[0] == '#') v.remove_prefix(1);
    if (pattern) return std::string(v);
    return canonicalize_hash(v);
  };
  auto fail = [&](Comp c, const std::string& what) {
    // Prefers the text of the underlying error and falls back to one that names the component.
    return make_error(what.empty() ? "invalid " + std::string(kComponentNames[c]) : what);
  };

  auto from_base = [&](std::string_view v) {
    // Text from the base URL is literal, so in a pattern its special characters have to be
    // escaped: the path "/a(b)" becomes "/a\(b\)" and defines no group.
    return pattern ? escape_pattern_string(v) : std::string(v);
  };
  if (base_url_text) {
    auto parsed = Url::parse(*base_url_text);
    if (!parsed) return make_error("invalid base URL: " + parsed.error());
    base = std::move(*parsed);
    // A component is inherited from the base when `init` sets neither it nor one listed before it.
    // With just a pathname given, protocol, hostname and port come from the base, while search and
    // hash do not.
    if (!init[kProtocol]) {
      auto r = process_protocol(from_base(base->scheme()));
      if (!r) return fail(kProtocol, r.error());
      result[kProtocol] = std::move(*r);
    }
    // Patterns do not inherit user name and password; create() turns the unset fields into "*".
    if (!pattern && !has({kProtocol, kHostname, kPort, kUsername})) {
      auto r = pattern ? Result<std::string>(std::string(base->username()))
                       : canonicalize_username(base->username());
      if (!r) return fail(kUsername, r.error());
      result[kUsername] = std::move(*r);
    }
    if (!pattern && !has({kProtocol, kHostname, kPort, kUsername, kPassword})) {
      auto r = canonicalize_password(base->password());
      if (!r) return fail(kPassword, r.error());
      result[kPassword] = std::move(*r);
    }
    if (!has({kProtocol, kHostname})) {
      auto r = process_hostname(from_base(base->host().value_or("")), result[kProtocol]);
      if (!r) return fail(kHostname, r.error());
      result[kHostname] = std::move(*r);
    }
    if (!has({kProtocol, kHostname, kPort})) {
      result[kPort] = base->port() ? std::to_string(*base->port()) : std::string();  // digits only
    }
    if (!has({kProtocol, kHostname, kPort, kPathname})) {
      auto r = process_pathname(from_base(serialize_path(*base)), result[kProtocol]);
      if (!r) return fail(kPathname, r.error());
      result[kPathname] = std::move(*r);
    }
    if (!has({kProtocol, kHostname, kPort, kPathname, kSearch})) {
      auto r = process_search(from_base(base->query().value_or("")));
      if (!r) return fail(kSearch, r.error());
      result[kSearch] = std::move(*r);
    }
    if (!has({kProtocol, kHostname, kPort, kPathname, kSearch, kHash})) {
      auto r = process_hash(from_base(base->fragment().value_or("")));
      if (!r) return fail(kHash, r.error());
      result[kHash] = std::move(*r);
    }
  }
  if (init[kProtocol]) {
    auto r = process_protocol(*init[kProtocol]);
    if (!r) return fail(kProtocol, r.error());
    result[kProtocol] = std::move(*r);
  }
  if (init[kUsername]) {
    auto r =
        pattern ? Result<std::string>(*init[kUsername]) : canonicalize_username(*init[kUsername]);
    if (!r) return fail(kUsername, r.error());
    result[kUsername] = std::move(*r);
  }
  if (init[kPassword]) {
    auto r =
        pattern ? Result<std::string>(*init[kPassword]) : canonicalize_password(*init[kPassword]);
    if (!r) return fail(kPassword, r.error());
    result[kPassword] = std::move(*r);
  }
  if (init[kHostname]) {
    auto r = process_hostname(*init[kHostname], result[kProtocol]);
    if (!r) return fail(kHostname, r.error());
    result[kHostname] = std::move(*r);
  }
  if (init[kPort]) {
    auto r = pattern ? Result<std::string>(*init[kPort])
                     : canonicalize_port(*init[kPort], result[kProtocol]);
    if (!r) return fail(kPort, r.error());
    result[kPort] = std::move(*r);
  }
  if (init[kPathname]) {
    std::string pathname = *init[kPathname];
    // A relative path replaces what follows the last slash of the base path: "c" against "/a/b"
    // has slash 2, keeps "/a/" and gives "/a/c". Escaping leaves slashes alone, so the search also
    // works on a pattern's escaped base path.
    if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = from_base(serialize_path(*base));
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    auto r = process_pathname(pathname, result[kProtocol]);
    if (!r) return fail(kPathname, r.error());
    result[kPathname] = std::move(*r);
  }
  if (init[kSearch]) {
    auto r = process_search(*init[kSearch]);
    if (!r) return fail(kSearch, r.error());
    result[kSearch] = std::move(*r);
  }
  if (init[kHash]) {
    auto r = process_hash(*init[kHash]);
    if (!r) return fail(kHash, r.error());
    result[kHash] = std::move(*r);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Constructor string parser

class ConstructorStringParser {
 public:
  // A state machine over lenient tokens. component_start_ marks the first token of the current
  // component and index_ the token being looked at; change_state stores the text between them.
  // Where the kind of a component shows only later on, the machine scans ahead and then rewinds to
  // read it again.
  explicit ConstructorStringParser(std::string_view input) : input_(input) {}

  Result<Fields> run() {
    auto tokens = Tokenizer(input_, Policy::Lenient).run();
    if (!tokens) return tokens.failure();
    tokens_ = std::move(*tokens);
    while (index_ < tokens_.size()) {
      // The default step. change_state and rewind place index_ themselves and set the step to 0,
      // so the shared `index_ += increment_` does not skip a token.
      increment_ = 1;
      if (tokens_[index_].type == TokenType::End) {
        // No colon was found, so the pattern is relative. It is read again from the start, and its
        // first token decides: "#" gives a hash, "?" a search, and the rest a pathname.
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix())
            change_state(State::Hash, 1);
          else if (is_search_prefix())
            change_state(State::Search, 1);
          else
            change_state(State::Pathname, 0);
          index_ += increment_;
          continue;
        }
        if (state_ == State::Authority) {
          rewind_and_set(State::Hostname);
          index_ += increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      if (tokens_[index_].type == TokenType::Open) {
        // Nothing inside braces splits components, so in "{/a}?" the slash does not start a
        // pathname of its own. Parenthesized groups need no such counter, since each is a single
        // token.
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::Close) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      switch (state_) {
        case State::Init:
          // The first colon shows that there is a protocol. The colon of a named group does not
          // count, because it is part of a Name token.
          if (is_char(index_, ":")) rewind_and_set(State::Protocol);
          break;
        case State::Protocol:
          if (is_char(index_, ":")) {
            // Compiled here just to learn whether the protocol can be special; create() compiles
            // it again for the pattern itself.
            auto protocol =
                compile_component(component_string(), canonicalize_protocol, kDefaultOptions);
            if (!protocol) return protocol.failure();
            special_ = matches_special_scheme(*protocol);
            State next = State::Pathname;
            int skip = 1;
            // "://" is skipped as three tokens. A special scheme leads to an authority even
            // without the slashes, while in "data:x" the pathname starts right after the colon.
            if (is_char(index_ + 1, "/") && is_char(index_ + 2, "/")) {
              next = State::Authority;
              skip = 3;
            } else if (special_) {
              next = State::Authority;
            }
            change_state(next, skip);
          }
          break;
        case State::Authority:
          // Whether there is a user name shows only at the "@", so the authority is scanned up to
          // it or to its end and then read again in the right state.
          if (is_char(index_, "@"))
            rewind_and_set(State::Username);
          else if (is_char(index_, "/") || is_search_prefix() || is_hash_prefix())
            rewind_and_set(State::Hostname);
          break;
        case State::Username:
          if (is_char(index_, ":"))
            change_state(State::Password, 1);
          else if (is_char(index_, "@"))
            change_state(State::Hostname, 1);
          break;
        case State::Password:
          if (is_char(index_, "@")) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          // Within brackets a colon belongs to the address: in "[::1]:8080" just the colon after
          // "]" starts the port.
          if (is_char(index_, "["))
            ++ipv6_depth_;
          else if (is_char(index_, "]"))
            --ipv6_depth_;
          else if (is_char(index_, ":") && ipv6_depth_ == 0)
            change_state(State::Port, 1);
          else if (is_char(index_, "/"))
            change_state(State::Pathname, 0);
          else if (is_search_prefix())
            change_state(State::Search, 1);
          else if (is_hash_prefix())
            change_state(State::Hash, 1);
          break;
        case State::Port:
          if (is_char(index_, "/"))
            change_state(State::Pathname, 0);
          else if (is_search_prefix())
            change_state(State::Search, 1);
          else if (is_hash_prefix())
            change_state(State::Hash, 1);
          break;
        case State::Pathname:
          if (is_search_prefix())
            change_state(State::Search, 1);
          else if (is_hash_prefix())
            change_state(State::Hash, 1);
          break;
        case State::Search:
          if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done:
          break;
      }
      index_ += increment_;
    }
    // A hostname without a port means the default port. Left unset, the field would become "*" in
    // create() and match every port.
    if (result_[kHostname] && !result_[kPort]) result_[kPort] = std::string();
    return result_;
  }

 private:
  enum class State {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done
  };

  // Init, Authority and Done have no text of their own, so leaving them stores nothing.
  static std::optional<Comp> component_of(State s) {
    switch (s) {
      case State::Protocol:
        return kProtocol;
      case State::Username:
        return kUsername;
      case State::Password:
        return kPassword;
      case State::Hostname:
        return kHostname;
      case State::Port:
        return kPort;
      case State::Pathname:
        return kPathname;
      case State::Search:
        return kSearch;
      case State::Hash:
        return kHash;
      default:
        return std::nullopt;
    }
  }

  void change_state(State next, std::size_t skip) {
    // Has to run before index_ and component_start_ move, since it reads the text between them.
    if (auto c = component_of(state_)) result_[*c] = component_string();
    if (state_ != State::Init && next != State::Done) {
      const auto in = [](State s, std::initializer_list<State> list) {
        return std::find(list.begin(), list.end(), s) != list.end();
      };
      if (in(state_, {State::Protocol, State::Authority, State::Username, State::Password}) &&
          in(next, {State::Port, State::Pathname, State::Search, State::Hash}) &&
          !result_[kHostname]) {
        result_[kHostname] = std::string();
      }
      if (in(state_, {State::Protocol, State::Authority, State::Username, State::Password,
                      State::Hostname, State::Port}) &&
          in(next, {State::Search, State::Hash}) && !result_[kPathname]) {
        // A special URL has at least "/" as its path, so an empty pattern would not match it.
        result_[kPathname] = special_ ? "/" : "";
      }
      if (in(state_, {State::Protocol, State::Authority, State::Username, State::Password,
                      State::Hostname, State::Port, State::Pathname}) &&
          next == State::Hash && !result_[kSearch]) {
        result_[kSearch] = std::string();
      }
    }
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  void rewind_and_set(State s) {
    rewind();
    state_ = s;
  }

  // Looking past the last token yields the End token, so the checks at index_ + 1 and index_ + 2
  // need no bounds test.
  const Token& safe_token(std::size_t i) const {
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }

  bool is_char(std::size_t i, std::string_view value) const {
    const Token& t = safe_token(i);
    if (t.value != value) return false;
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar ||
           t.type == TokenType::InvalidChar;
  }

  bool is_search_prefix() const {
    if (is_char(index_, "?")) return true;
    if (tokens_[index_].value != "?") return false;
    if (index_ == 0) return true;
    const Token& previous = safe_token(index_ - 1);
    // A "?" behind a name, a regular expression, a closing brace or an asterisk is that group's
    // modifier; elsewhere it starts the search. So "/:id?" has an optional group, while "/a?b" has
    // the search "b".
    return !(previous.type == TokenType::Name || previous.type == TokenType::Regexp ||
             previous.type == TokenType::Close || previous.type == TokenType::Asterisk);
  }
  bool is_hash_prefix() const { return is_char(index_, "#"); }

  std::string component_string() const {
    // Cuts from the input by byte offsets instead of joining token values, so backslashes, colons
    // and parentheses are kept for the strict pass that follows.
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = safe_token(index_).index;
    if (end <= start) return std::string();
    return std::string(input_.substr(start, end - start));
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  Fields result_;
  std::size_t component_start_ = 0;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  std::size_t group_depth_ = 0;
  int ipv6_depth_ = 0;
  // Set when the protocol ends; change_state reads it to choose the default pathname.
  bool special_ = false;
  State state_ = State::Init;
};

}  // namespace

// ---------------------------------------------------------------------------
// UrlPattern

struct UrlPattern::Impl {
  std::array<Component, kComponentCount> components;

  // Gives a yes or no without collecting groups. A missing host, port, query or fragment is tested
  // as an empty string, just as values_of presents it, so that this agrees with match().
  bool test(const Url& url) const {
    if (!components[kProtocol].test(url.scheme())) return false;
    if (!components[kHostname].test(url.host().value_or(""))) return false;
    if (!components[kPathname].test(url.pathname())) return false;
    const auto port = url.port();
    if (!components[kPort].test(port ? std::to_string(*port) : std::string())) return false;
    return components[kUsername].test(url.username()) &&
           components[kPassword].test(url.password()) &&
           components[kSearch].test(url.query().value_or("")) &&
           components[kHash].test(url.fragment().value_or(""));
  }

  std::optional<UrlPatternResult> match(
      const std::array<std::string, kComponentCount>& values) const {
    UrlPatternResult result;
    for (std::size_t c = 0; c < kComponentCount; ++c) {
      auto groups = components[c].match(values[c]);
      // One component that does not match ends the whole match, and the partial result is dropped.
      if (!groups) return std::nullopt;
      auto& out = result.components[c];
      out.input = values[c];
      for (std::size_t g = 0; g < groups->size(); ++g) {
        // The vectors are equally long and in the same order, so position g is the same group in
        // both.
        out.groups.emplace_back(components[c].names[g], std::move((*groups)[g]));
      }
    }
    return result;
  }
};

// The pointer leads into this result and is valid while it lives; an unknown name gives null.
const UrlPatternComponentResult* UrlPatternResult::component(std::string_view name) const {
  for (std::size_t c = 0; c < kComponentCount; ++c) {
    if (kComponentNames[c] == name) return &components[c];
  }
  return nullptr;
}

UrlPattern::UrlPattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UrlPattern::UrlPattern(const UrlPattern&) = default;
UrlPattern& UrlPattern::operator=(const UrlPattern&) = default;
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

namespace {

using Components = std::array<Component, kComponentCount>;
Result<Components> create(const Fields& init, const std::optional<std::string>& base_url,
                          UrlPatternOptions options);

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view pattern,
                                       std::optional<std::string_view> base_url,
                                       UrlPatternOptions options) {
  if (pattern.size() > kMaxPatternLength) {
    return make_error("pattern too long (limit " + std::to_string(kMaxPatternLength) + " bytes)");
  }
  // Has to come before tokenizing, since decode_at expects valid UTF-8.
  if (!is_valid_utf8(pattern)) return make_error("pattern is not valid UTF-8");
  auto init = ConstructorStringParser(pattern).run();
  if (!init) return init.failure();
  // Without a protocol in the text there is nothing to resolve the remaining components against.
  if (!base_url && !(*init)[kProtocol]) {
    return make_error("a relative pattern needs a base URL");
  }
  std::optional<std::string> base;
  if (base_url) base = std::string(*base_url);
  auto comps = create(*init, base, options);
  if (!comps) return comps.failure();
  auto impl = std::make_unique<Impl>();
  impl->components = std::move(*comps);
  return UrlPattern(std::move(impl));
}

Result<UrlPattern> UrlPattern::compile(const UrlPatternInit& init, UrlPatternOptions options) {
  // base_url is not among these fields and is left to Url::parse, which replaces broken UTF-8
  // sequences itself. Unlike the string overload this one accepts a missing protocol, which then
  // matches any.
  const Fields fields = fields_of(init);
  for (const auto& f : fields) {
    if (!f) continue;
    if (f->size() > kMaxPatternLength) {
      return make_error("pattern too long (limit " + std::to_string(kMaxPatternLength) + " bytes)");
    }
    if (!is_valid_utf8(*f)) return make_error("pattern is not valid UTF-8");
  }
  auto comps = create(fields, init.base_url, options);
  if (!comps) return comps.failure();
  auto impl = std::make_unique<Impl>();
  impl->components = std::move(*comps);
  return UrlPattern(std::move(impl));
}

namespace {

Result<Components> create(const Fields& init, const std::optional<std::string>& base_url,
                          UrlPatternOptions options) {
  // Starts from unset fields, so whatever neither the dict nor the base provides becomes "*"
  // below.
  auto processed = process_init(init, base_url, InitType::Pattern, Fields{});
  if (!processed) return processed.failure();
  Fields& p = *processed;
  for (auto& f : p) {
    if (!f) f = "*";
  }
  // Url::port() has no value for a scheme's default port, so the protocol "https" with the port
  // "443" has to be matched against an empty string.
  if (auto port = default_port(*p[kProtocol]); port && std::to_string(*port) == *p[kPort])
    p[kPort] = std::string();

  Components comps;
  // Puts the component's name in front of the error and stores the component on success.
  auto put = [&](Comp c, Result<Component> r) -> Result<void> {
    if (!r)
      return make_error("invalid " + std::string(kComponentNames[c]) + " pattern: " + r.error());
    comps[c] = std::move(*r);
    return {};
  };
  // Compiled first, because the choice of pathname rules below tests this component.
  Result<void> r =
      put(kProtocol, compile_component(*p[kProtocol], canonicalize_protocol, kDefaultOptions));
  if (!r) return r.failure();
  r = put(kUsername, compile_component(*p[kUsername], canonicalize_username, kDefaultOptions));
  if (!r) return r.failure();
  r = put(kPassword, compile_component(*p[kPassword], canonicalize_password, kDefaultOptions));
  if (!r) return r.failure();
  // Decided on the pattern text, because pieces of an IPv6 address would not get through the URL
  // parser as hostnames.
  if (hostname_is_ipv6(*p[kHostname])) {
    r = put(kHostname,
            compile_component(*p[kHostname], canonicalize_ipv6_hostname, kHostnameOptions));
  } else {
    r = put(kHostname,
            compile_component(
                *p[kHostname],
                [](std::string_view v) { return canonicalize_hostname(v, std::nullopt); },
                kHostnameOptions));
  }
  if (!r) return r.failure();
  r = put(kPort,
          compile_component(
              *p[kPort], [](std::string_view v) { return canonicalize_port(v, std::nullopt); },
              kDefaultOptions));
  if (!r) return r.failure();
  Options compile_options = kDefaultOptions;
  // Applies to pathname, search and hash; the components compiled above do not take the option.
  compile_options.ignore_case = options.ignore_case;
  // With a special scheme the path is a list of segments, and ":id" stops at a slash. Otherwise it
  // is matched as opaque text with neither delimiter nor prefix, and ":id" can run across slashes.
  if (matches_special_scheme(comps[kProtocol])) {
    Options path_options = kPathnameOptions;
    path_options.ignore_case = options.ignore_case;
    r = put(kPathname, compile_component(*p[kPathname], canonicalize_pathname, path_options));
  } else {
    r = put(kPathname,
            compile_component(*p[kPathname], canonicalize_opaque_pathname, compile_options));
  }
  if (!r) return r.failure();
  r = put(kSearch, compile_component(*p[kSearch], canonicalize_search, compile_options));
  if (!r) return r.failure();
  r = put(kHash, compile_component(*p[kHash], canonicalize_hash, compile_options));
  if (!r) return r.failure();
  return comps;
}

// The order has to follow Comp, because Impl::match pairs values and components by index.
std::array<std::string, kComponentCount> values_of(const Url& url) {
  return {std::string(url.scheme()),
          std::string(url.username()),
          std::string(url.password()),
          std::string(url.host().value_or("")),
          url.port() ? std::to_string(*url.port()) : std::string(),
          std::string(url.pathname()),
          std::string(url.query().value_or("")),
          std::string(url.fragment().value_or(""))};
}

}  // namespace

Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    std::string_view input, std::optional<std::string_view> base_url) const {
  std::optional<Url> base;
  if (base_url) {
    auto b = Url::parse(*base_url);
    // A URL or base URL that cannot be parsed is no match, not an error.
    if (!b) return std::optional<UrlPatternResult>();
    base = std::move(*b);
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url) return std::optional<UrlPatternResult>();
  return impl_->match(values_of(*url));
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    const UrlPatternInit& input, std::optional<std::string_view> base_url) const {
  if (base_url) return make_error("a base URL cannot be given with an init dict");
  // Starts from empty strings, not unset fields: a component missing from the input is matched as
  // empty, whereas one missing from a pattern matches anything.
  Fields empty;
  for (auto& f : empty) f = std::string();
  auto processed = process_init(fields_of(input), input.base_url, InitType::Url, empty);
  // Values that cannot be canonicalized are no match either, so the check for a base URL above is
  // the one error this overload reports.
  if (!processed) return std::optional<UrlPatternResult>();
  std::array<std::string, kComponentCount> values;
  for (std::size_t c = 0; c < kComponentCount; ++c) values[c] = (*processed)[c].value_or("");
  return impl_->match(values);
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  return impl_->match(values_of(url));
}

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
  std::optional<Url> base;
  if (base_url) {
    auto b = Url::parse(*base_url);
    if (!b) return false;
    base = std::move(*b);
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  // Goes through Impl::test, so no groups are collected.
  return url && impl_->test(*url);
}

bool UrlPattern::test(const Url& url) const { return impl_->test(url); }

bool UrlPattern::test(const UrlPatternInit& input) const {
  // A dict is not a Url, so it takes the path of exec(), and an error there counts as no match.
  auto r = exec(input);
  return r && r->has_value();
}

// Returns the normalized text, not the one passed in. An unknown name gives an empty string, as
// does a component whose pattern is empty.
std::string UrlPattern::component_pattern(std::string_view component) const {
  for (std::size_t c = 0; c < kComponentCount; ++c) {
    if (kComponentNames[c] == component) return impl_->components[c].pattern;
  }
  return std::string();
}

// Wildcards and plain ":name" groups do not count, and neither does a written "(.*)", which the
// parser turns into a wildcard.
bool UrlPattern::has_regexp_groups() const {
  return std::any_of(impl_->components.begin(), impl_->components.end(),
                     [](const Component& c) { return c.has_regexp_groups; });
}

}  // namespace velmaris::url
