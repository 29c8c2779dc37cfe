#pragma once
// SipHash-1-3 with both keys zero: the content id of shaders, text pages and the grid's structure.
#include <cstdint>
#include <span>
#include <string_view>

namespace kv {

// Incremental hasher over a byte stream; finish() may be called once.
class SipHasher13 {
 public:
  SipHasher13();
  void write(std::span<const uint8_t> bytes);
  void write(std::string_view text);
  void write_u8(uint8_t value);
  void write_u32_le(uint32_t value);
  void write_u64_le(uint64_t value);
  uint64_t finish();

 private:
  void compress(uint64_t block);
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;
  unsigned tail_len_ = 0;
  uint64_t length_ = 0;
};

uint64_t siphash13(std::span<const uint8_t> bytes);
uint64_t siphash13(std::string_view text);

}  // namespace kv
