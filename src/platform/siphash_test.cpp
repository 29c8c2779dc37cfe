/*
 * Pins the hash to fixed values and checks that cutting the input into pieces does not change it.
 */
#include "platform/siphash.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace kv {
namespace {

// For "abc" this hashes 12 bytes: 8 for the kind, 3 of text and a closing 0xFF.
uint64_t kind_and_code(uint64_t kind, std::string_view code) {
  SipHasher13 hasher;
  hasher.write_u64_le(kind);
  hasher.write(code);
  hasher.write_u8(0xFF);
  return hasher.finish();
}

TEST(SipHash13, KnownContentIds) {
  EXPECT_EQ(kind_and_code(0, "abc"), 0x4c2433dd8fde648eULL);
  EXPECT_EQ(kind_and_code(1, "abc"), 0x99c07c0fb9b4dd7bULL);
  SipHasher13 isf;
  isf.write("isf:a.fs:0");
  isf.write_u8(0xFF);
  EXPECT_EQ(isf.finish(), 0xc48bf1a105f1836fULL);
}

TEST(SipHash13, IncrementalEqualsOneShotAtEveryLength) {
  // 40 bytes make five full blocks, so the lengths 0 to 40 leave tails of 0 to 7 bytes, and the
  // splits fall both on and inside blocks.
  std::vector<uint8_t> bytes(40);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  for (size_t length = 0; length <= bytes.size(); ++length) {
    for (size_t split = 0; split <= length; ++split) {
      SipHasher13 hasher;
      hasher.write(std::span<const uint8_t>(bytes.data(), split));
      hasher.write(std::span<const uint8_t>(bytes.data() + split, length - split));
      ASSERT_EQ(hasher.finish(), siphash13(std::span<const uint8_t>(bytes.data(), length)))
          << "length " << length << " split " << split;
    }
  }
}

}  // namespace
}  // namespace kv
