// The URL standard's special schemes and their default ports, shared by the
// URL parser and the URL pattern matcher.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmaris::url {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;  // none for "file"
};

inline constexpr std::array<SpecialScheme, 6> kSpecialSchemes = {{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

inline bool is_special_scheme(std::string_view scheme) {
  return std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                     [&](const SpecialScheme& s) { return s.name == scheme; });
}

// The default port of a special scheme; none for "file" and other schemes.
inline std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const SpecialScheme& s : kSpecialSchemes) {
    if (s.name == scheme) return s.default_port;
  }
  return std::nullopt;
}

}  // namespace velmaris::url
