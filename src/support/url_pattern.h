// A matcher for the WHATWG URL Pattern Standard.
//
// Component regular expressions use JavaScript syntax (as in the standard,
// with the "v" flag); they are translated to PCRE2 and compiled once. Matching
// runs under match, depth and heap limits, so a pathological pattern ends in
// "no match" instead of running away.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"
#include "support/url.h"

namespace velmaris::url {

struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash,
      base_url;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

// The match of one component: the input it was matched against and its
// groups in order (a group that did not take part has no value).
struct UrlPatternComponentResult {
  std::string input;
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
  // protocol, username, password, hostname, port, pathname, search, hash
  std::array<UrlPatternComponentResult, 8> components;
  const UrlPatternComponentResult* component(std::string_view name) const;
};

class UrlPattern {
 public:
  // Longest constructor string or component pattern accepted.
  static constexpr std::size_t kMaxPatternLength = 1 << 20;

  // From a constructor string, optionally with a base URL.
  static Result<UrlPattern> compile(std::string_view pattern,
                                    std::optional<std::string_view> base_url = std::nullopt,
                                    UrlPatternOptions options = {});
  static Result<UrlPattern> compile(const UrlPatternInit& init, UrlPatternOptions options = {});

  // test(input[, base]): false for input that does not parse.
  bool test(std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  bool test(const Url& url) const;
  bool test(const UrlPatternInit& input) const;

  // exec: the groups of a match; no value when the input does not match or
  // does not parse; an error for an init dict given together with a base URL.
  Result<std::optional<UrlPatternResult>> exec(
      std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  Result<std::optional<UrlPatternResult>> exec(
      const UrlPatternInit& input, std::optional<std::string_view> base_url = std::nullopt) const;
  std::optional<UrlPatternResult> exec(const Url& url) const;

  // The normalised component patterns (for tests and diagnostics); empty for
  // an unknown component name.
  std::string component_pattern(std::string_view component) const;
  // Whether any component uses a custom regular expression group.
  bool has_regexp_groups() const;

  // Copies share the compiled (immutable) pattern; matching is safe from
  // any number of threads at once.
  UrlPattern(const UrlPattern&);
  UrlPattern& operator=(const UrlPattern&);
  UrlPattern(UrlPattern&&) noexcept;
  UrlPattern& operator=(UrlPattern&&) noexcept;
  ~UrlPattern();

 private:
  struct Impl;
  explicit UrlPattern(std::unique_ptr<Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace velmaris::url
