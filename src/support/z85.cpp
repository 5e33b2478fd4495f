/*
 * Converts bytes to Z85 text and back, four bytes to five characters, with the most significant
 * byte and digit first. Both directions share one alphabet, which the decoder reads through a
 * reverse table built at compile time. A wrong length is an error and nothing is padded; empty
 * input gives empty output.
 */
#include "support/z85.h"

#include <array>

namespace velmaris {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(kAlphabet.size() == 85);

// Bytes outside the alphabet keep -1, which sets them apart from the character whose digit is 0.
constexpr std::array<int, 256> make_decoder() {
  std::array<int, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return table;
}
constexpr std::array<int, 256> kDecoder = make_decoder();

}  // namespace

Result<std::string> z85_encode(std::span<const std::uint8_t> data) {
  if (data.size() % 4 != 0) return make_error("Z85 input length must be a multiple of 4");
  std::string out;
  out.reserve(data.size() / 4 * 5);
  for (std::size_t i = 0; i < data.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{data[i]} << 24) | (std::uint32_t{data[i + 1]} << 16) |
                          (std::uint32_t{data[i + 2]} << 8) | std::uint32_t{data[i + 3]};
    char chunk[5];
    // Division yields the lowest digit first, so the chunk is filled from its end. Bytes 00 00 00
    // 56 are 86, which gives digits 0 0 0 1 1 and the text "00011".
    for (int k = 4; k >= 0; --k) {
      chunk[k] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(chunk, 5);
  }
  return out;
}

Result<std::string> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return make_error("Z85 text length must be a multiple of 5");
  std::string out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    // Five digits can reach 85^5 - 1 = 4437053124, more than 32 bits hold. A 32-bit value would
    // wrap and slip past the range check below.
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      const int digit = kDecoder[static_cast<unsigned char>(text[i + k])];
      if (digit < 0) return make_error("invalid Z85 character");
      value = value * 85 + static_cast<std::uint64_t>(digit);
    }
    if (value > 0xFFFFFFFFu) return make_error("Z85 group out of range");
    out.push_back(static_cast<char>((value >> 24) & 0xFF));
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
  }
  return out;
}

}  // namespace velmaris
