/*
 * Walks UTF-8 text one sequence at a time to validate, repair, cut or decode it. utf8_sequence
 * decides what counts as valid, and the other functions step forward by the length it returns. A
 * length of 0 ends validation, counts as one byte when cutting, turns into a replacement character
 * in repair and yields no value in decoding. No state is kept between calls.
 */
#include "support/utf8.h"

namespace velmaris {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // The byte is read before any bounds check, so i must be less than s.size().
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  // Only the second byte has a range that depends on the lead byte. ED A0 80 would decode to the
  // surrogate U+D800, so ED lowers hi to 9F and A0 fails.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Checked before the later bytes are read, so a sequence cut off by the end of the view gives 0.
  if (i + len > s.size()) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  std::size_t end = 0;
  while (end < s.size()) {
    const std::size_t n = utf8_sequence(s, end);
    // An invalid byte still advances by one, or the loop would never end. For "aü" and a limit of
    // 2, end reaches 1, next would be 3, and "a" is returned.
    const std::size_t next = end + (n == 0 ? 1 : n);
    if (next > max_bytes) break;
    end = next;
  }
  return s.substr(0, end);
}

// Replaces each maximal invalid subpart with U+FFFD.
std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence(s, i);
    if (n != 0) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    // Skip the lead byte and any continuation bytes that could still have
    // belonged to it (the maximal subpart), then emit one replacement.
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Number of continuation bytes the lead byte calls for. E2 82 41 takes E2 and 82, stops at 41,
    // and gives one replacement followed by "A"; ED A0 80 gives three, as A0 cannot follow ED.
    std::size_t expect = b0 >= 0xF0 && b0 <= 0xF4   ? 3
                         : b0 >= 0xE0 && b0 <= 0xEF ? 2
                         : b0 >= 0xC2 && b0 <= 0xDF ? 1
                                                    : 0;
    ++i;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    for (std::size_t k = 0; k < expect && i < s.size(); ++k) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (k == 0 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
      ++i;
    }
    out.append("\xEF\xBF\xBD");
  }
  return out;
}

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) {
  const std::size_t n = utf8_sequence(s, pos);
  if (n == 0) {
    ++pos;
    return std::nullopt;
  }
  const auto b0 = static_cast<unsigned char>(s[pos]);
  // Indexed by sequence length; entry 0 is never used because that case has returned. C3 BC gives
  // 3 from the lead byte, then 3 * 64 + 0x3C = 0xFC.
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = b0 & kLeadMask[n];
  for (std::size_t k = 1; k < n; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  pos += n;
  return c;
}

}  // namespace velmaris
