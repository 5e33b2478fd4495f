#include "shell/semver.h"

#include <charconv>

namespace velmaris::shell {

namespace {

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (!all_digits(s))
    return make_error("invalid " + std::string(what) + " in version: \"" + std::string(s) + "\"");
  if (s.size() > 1 && s[0] == '0')
    return make_error(std::string(what) + " has a leading zero: \"" + std::string(s) + "\"");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size())
    return make_error(std::string(what) + " is too large");
  return v;
}

// Dot-separated identifiers; numeric ones without leading zeros when
// `numeric_rule` is set (pre-release).
Result<void> check_identifiers(std::string_view s, bool numeric_rule, std::string_view what) {
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    std::string_view id =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return make_error("empty identifier in " + std::string(what));
    for (char c : id) {
      if (!is_ident_char(c)) return make_error("invalid character in " + std::string(what));
    }
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') {
      return make_error("numeric identifier with a leading zero in " + std::string(what));
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (auto r = check_identifiers(v.build, false, "build metadata"); !r) return r.failure();
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (auto r = check_identifiers(v.pre, true, "pre-release"); !r) return r.failure();
    core = core.substr(0, dash);
  }
  std::size_t d1 = core.find('.');
  std::size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos ||
      core.find('.', d2 + 1) != std::string_view::npos) {
    return make_error("version \"" + std::string(text) + "\" is not MAJOR.MINOR.PATCH");
  }
  auto major = parse_number(core.substr(0, d1), "major");
  if (!major) return major.failure();
  auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return minor.failure();
  auto patch = parse_number(core.substr(d2 + 1), "patch");
  if (!patch) return patch.failure();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

}  // namespace velmaris::shell
