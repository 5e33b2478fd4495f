// UTF-8 validation, repair and decoding shared by the URL, URL pattern and
// glob code and the download file names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmaris {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t utf8_sequence(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

// Replaces each maximal invalid subpart with U+FFFD; valid text is unchanged.
std::string repair_utf8(std::string_view s);

// The longest prefix of `s` of at most `max_bytes` bytes that does not end
// inside a character: a valid sequence is kept whole or left out; a byte
// that starts no valid sequence counts as a character of its own.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);

// Decodes the code point at `pos` and moves past it. An invalid sequence
// yields nothing and moves past its first byte only.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos);

}  // namespace velmaris
