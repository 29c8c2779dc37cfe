#pragma once
// Test support: a tiny llama-architecture GGUF model with random weights, written with ggml's
// own GGUF writer. Its tokenizer is taken from a vocabulary-only GGUF file; its output is noise.
#include <cstdint>
#include <filesystem>

#include "platform/result.h"

namespace kv::testing {

struct TinyModelShape {
  uint32_t layers = 2;
  uint32_t embedding = 64;
  uint32_t heads = 4;
  uint32_t feed_forward = 128;
  uint32_t context = 1024;  // the training context written into the file
  uint32_t seed = 7;
};

// The vocabulary file the build provides for tiny models.
std::filesystem::path tiny_model_vocabulary();

// Keeps the calling thread, and the threads it starts from then on, to the first `count` CPUs it
// may run on, so that decoding (whose threads wait for each other at every token) does not crawl
// among the other work of a loaded machine. Returns the number of CPUs kept.
int keep_to_cpus(int count);

Status write_tiny_model(const std::filesystem::path& vocabulary, const std::filesystem::path& out,
                        const TinyModelShape& shape = {});

}  // namespace kv::testing
