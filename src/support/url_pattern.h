// A matcher for the WHATWG URL Pattern Standard.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

class UrlPattern {
 public:
  // From a constructor string, optionally with a base URL.
  static Result<UrlPattern> compile(std::string_view pattern,
                                    std::optional<std::string_view> base_url = std::nullopt,
                                    UrlPatternOptions options = {});
  static Result<UrlPattern> compile(const UrlPatternInit& init, UrlPatternOptions options = {});

  // test(input[, base]): false for input that does not parse.
  bool test(std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  bool test(const Url& url) const;
  bool test(const UrlPatternInit& input) const;

  // The normalised component patterns (for tests and diagnostics).
  std::string component_pattern(std::string_view component) const;

  UrlPattern(UrlPattern&&) noexcept;
  UrlPattern& operator=(UrlPattern&&) noexcept;
  ~UrlPattern();

 private:
  struct Impl;
  explicit UrlPattern(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmaris::url
