/*
 * Hashes a byte stream: write() gathers bytes into 8-byte blocks, compress() mixes each full block
 * into four state words, and finish() adds the leftover bytes and folds the state into one value.
 * Integers are split into bytes lowest first, whatever the host's byte order. Calls leave no
 * boundary in the stream, so "ab" then "c" hashes like "abc".
 */
#include "platform/siphash.h"

#include <bit>

namespace kv {
namespace {

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

// Keys are zero, so the initial state is the bare constants.
SipHasher13::SipHasher13()
    : v0_(0x736f6d6570736575ULL), v1_(0x646f72616e646f6dULL), v2_(0x6c7967656e657261ULL), v3_(0x7465646279746573ULL) {}

void SipHasher13::compress(uint64_t block) {
  v3_ ^= block;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= block;
}

void SipHasher13::write(std::span<const uint8_t> bytes) {
  for (uint8_t byte : bytes) {
    // The cast comes before the shift because shifting an int by 32 or more is undefined.
    tail_ |= static_cast<uint64_t>(byte) << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
  length_ += bytes.size();
}

void SipHasher13::write(std::string_view text) {
  write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void SipHasher13::write_u8(uint8_t value) { write(std::span<const uint8_t>(&value, 1)); }

void SipHasher13::write_u32_le(uint32_t value) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  write(bytes);
}

void SipHasher13::write_u64_le(uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  write(bytes);
}

uint64_t SipHasher13::finish() {
  // The tail holds at most 7 bytes, which leaves the top byte for the length modulo 256: "abc"
  // gives 0x0300000000636261.
  uint64_t block = ((length_ & 0xff) << 56) | tail_;
  compress(block);
  v2_ ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0_, v1_, v2_, v3_);
  return v0_ ^ v1_ ^ v2_ ^ v3_;
}

uint64_t siphash13(std::span<const uint8_t> bytes) {
  SipHasher13 hasher;
  hasher.write(bytes);
  return hasher.finish();
}

uint64_t siphash13(std::string_view text) {
  SipHasher13 hasher;
  hasher.write(text);
  return hasher.finish();
}

}  // namespace kv
