/*
 * Gives access to a file linked into the binary, as bytes or as text, through views that point
 * straight at the linked data without copying it.
 */
#pragma once
// Files linked into the binary at build time (see kv_embed in cmake/kavaleon.cmake).
#include <cstddef>
#include <span>
#include <string_view>

// Use at namespace scope, since `extern "C"` is not allowed inside a function. The end symbol lies
// one past the last byte, and the views promise no terminating zero.
#define KV_EMBEDDED(symbol)                                                               \
  extern "C" const unsigned char kv_embed_##symbol##_begin[];                           \
  extern "C" const unsigned char kv_embed_##symbol##_end[];                             \
  inline std::span<const unsigned char> embedded_##symbol() {                            \
    return {kv_embed_##symbol##_begin,                                                   \
            static_cast<std::size_t>(kv_embed_##symbol##_end - kv_embed_##symbol##_begin)}; \
  }                                                                                       \
  inline std::string_view embedded_##symbol##_text() {                                   \
    return {reinterpret_cast<const char*>(kv_embed_##symbol##_begin),                    \
            static_cast<std::size_t>(kv_embed_##symbol##_end - kv_embed_##symbol##_begin)}; \
  }
