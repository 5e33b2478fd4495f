#include "support/z85.h"
#include "support/invocation_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using velmaris::generate_invocation_key;
using velmaris::z85_decode;
using velmaris::z85_encode;

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

TEST(Z85, PublishedTestVector) {
  const std::vector<std::uint8_t> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  auto encoded = z85_encode(bytes);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, "HelloWorld");
  auto decoded = z85_decode("HelloWorld");
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, std::string(bytes.begin(), bytes.end()));
}

TEST(Z85, RoundTripsEveryByteValue) {
  std::vector<std::uint8_t> bytes(256 * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 37 + i / 256) & 0xFF);
  bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0xFF;  // the largest group
  bytes[4] = bytes[5] = bytes[6] = bytes[7] = 0x00;  // the smallest
  auto encoded = z85_encode(bytes);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(encoded->size(), bytes.size() / 4 * 5);
  EXPECT_EQ(encoded->substr(0, 10), "%nSc000000");
  auto decoded = z85_decode(*encoded);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(*z85_encode({}), "");
}

TEST(Z85, RejectsBadInput) {
  const std::vector<std::uint8_t> three = {1, 2, 3};
  EXPECT_FALSE(z85_encode(three).ok());
  EXPECT_FALSE(z85_decode("Hello").ok() == false) << "five characters are one group";
  EXPECT_FALSE(z85_decode("Hell").ok());
  EXPECT_FALSE(z85_decode("HelloWorl").ok());
  EXPECT_FALSE(z85_decode("Hell\"").ok());  // outside the alphabet
  EXPECT_FALSE(z85_decode(std::string("He\0lo", 5)).ok());
  EXPECT_FALSE(z85_decode("%nSc1").ok());  // above 2^32 - 1
}

TEST(InvocationKey, TwentyCharactersOfTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto key = generate_invocation_key();
    ASSERT_TRUE(key.ok()) << key.error();
    ASSERT_EQ(key->size(), 20u);
    EXPECT_TRUE(std::all_of(key->begin(), key->end(), [](char c) {
      return kAlphabet.find(c) != std::string_view::npos;
    })) << *key;
    auto raw = z85_decode(*key);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw->size(), 16u);
    seen.insert(*key);
  }
  EXPECT_EQ(seen.size(), 64u) << "keys repeat";
}

}  // namespace
