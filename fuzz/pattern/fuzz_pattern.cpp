// Input layout: one flag byte, then NUL-separated fields.
//   flag bit 0: ignore case; bit 1: init dict instead of a constructor string;
//   bit 2: pass a base URL.
// Constructor string mode: pattern, input, base.
// Init dict mode: protocol, username, password, hostname, port, pathname,
//   search, hash, baseURL (an empty field is absent), then the input.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/url.h"
#include "support/url_pattern.h"

using velmaris::url::Url;
using velmaris::url::UrlPattern;
using velmaris::url::UrlPatternInit;

namespace {

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = s.find('\0', start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

void exercise(const UrlPattern& pattern, std::string_view input,
              std::optional<std::string_view> base) {
  (void)pattern.test(input, base);
  auto result = pattern.exec(input);
  if (result.ok() && result->has_value()) {
    for (const auto& c : (*result)->components) {
      for (const auto& g : c.groups) (void)g.second.has_value();
    }
  }
  if (auto url = Url::parse(input)) (void)pattern.test(*url);
  UrlPatternInit as_init;
  as_init.pathname = std::string(input);
  as_init.hostname = std::string(input);
  (void)pattern.test(as_init);
  for (const char* name : {"protocol", "hostname", "pathname", "search", "hash"}) {
    (void)pattern.component_pattern(name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const auto fields = split(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string_view(); };
  const velmaris::url::UrlPatternOptions options{.ignore_case = (flags & 1) != 0};
  if (flags & 2) {
    UrlPatternInit init;
    std::optional<std::string>* slots[] = {&init.protocol, &init.username, &init.password,
                                           &init.hostname, &init.port,     &init.pathname,
                                           &init.search,   &init.hash,     &init.base_url};
    for (std::size_t i = 0; i < 9; ++i) {
      if (!field(i).empty()) *slots[i] = std::string(field(i));
    }
    auto pattern = UrlPattern::compile(init, options);
    if (pattern.ok()) exercise(*pattern, field(9), std::nullopt);
    return 0;
  }
  std::optional<std::string_view> base;
  if (flags & 4) base = field(2);
  auto pattern = UrlPattern::compile(field(0), base, options);
  if (pattern.ok()) exercise(*pattern, field(1), base);
  return 0;
}
