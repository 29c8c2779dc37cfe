/*
 * Writes a small random llama-architecture model that llama.cpp can load, and limits a test's
 * threads to a few CPUs. The writer copies the tokenizer keys from a vocabulary file, sets the
 * model's dimensions, then creates and fills each tensor and writes everything in one go. The
 * metadata and the tensor list both come from the same shape and must agree, or the model won't
 * load.
 */
#include "local_ai/tiny_model.h"

#include <ggml.h>
#include <sched.h>
#include <gguf.h>

#include <random>
#include <string>
#include <vector>

namespace kv::testing {

// Walks the thread's current CPU mask from the lowest number up: with CPUs 2, 3, 6 and 7 allowed
// and a count of 2, it keeps 2 and 3 and returns 2. Returns 0 when the mask can't be read or set,
// which includes a count of 0, as Linux refuses an empty mask.
int keep_to_cpus(int count) {
  cpu_set_t mine, kept;
  CPU_ZERO(&kept);
  if (::sched_getaffinity(0, sizeof mine, &mine) != 0) return 0;
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &kept);
      ++taken;
    }
  }
  return ::sched_setaffinity(0, sizeof kept, &kept) == 0 ? taken : 0;
}

std::filesystem::path tiny_model_vocabulary() { return KAVALEON_LLAMA_VOCABULARY; }

Status write_tiny_model(const std::filesystem::path& vocabulary, const std::filesystem::path& out,
                        const TinyModelShape& shape) {
  // With no tensor context asked for, only the metadata is read.
  gguf_init_params read{.no_alloc = true, .ctx = nullptr};
  gguf_context* vocab = gguf_init_from_file(vocabulary.c_str(), read);
  if (!vocab) return fail("cannot read the vocabulary " + vocabulary.string());
  const int64_t tokens_key = gguf_find_key(vocab, "tokenizer.ggml.tokens");
  if (tokens_key < 0) {
    gguf_free(vocab);
    return fail("the vocabulary file has no tokens");
  }
  // Read before the vocabulary is freed; it sizes the embedding table and must match the copied
  // token list.
  const int64_t n_vocab = int64_t(gguf_get_arr_n(vocab, tokens_key));

  gguf_context* model = gguf_init_empty();
  // Copies every key, so it comes before the setters below, which replace copied values such as
  // the architecture.
  gguf_set_kv(model, vocab);  // the tokenizer and general keys
  gguf_free(vocab);
  gguf_set_val_str(model, "general.architecture", "llama");
  gguf_set_val_str(model, "general.name", "tiny test model");
  gguf_set_val_u32(model, "llama.context_length", shape.context);
  gguf_set_val_u32(model, "llama.embedding_length", shape.embedding);
  gguf_set_val_u32(model, "llama.block_count", shape.layers);
  gguf_set_val_u32(model, "llama.feed_forward_length", shape.feed_forward);
  gguf_set_val_u32(model, "llama.attention.head_count", shape.heads);
  gguf_set_val_u32(model, "llama.attention.head_count_kv", shape.heads);
  // Size of one head: 64 / 4 = 16 by default. The head count must not be zero and should divide
  // the embedding evenly.
  gguf_set_val_u32(model, "llama.rope.dimension_count", shape.embedding / shape.heads);
  gguf_set_val_f32(model, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_u32(model, "llama.vocab_size", uint32_t(n_vocab));
  gguf_set_val_u32(model, "general.file_type", 0);  // all F32

  const int64_t e = shape.embedding, f = shape.feed_forward;
  struct Shape {
    std::string name;
    int64_t ne0, ne1;
  };
  // ne0 is the input width and ne1 the output width, so ffn_down runs from f back to e. There is
  // no output.weight; llama.cpp then reuses the token embeddings for the output.
  std::vector<Shape> shapes{{"token_embd.weight", e, n_vocab}, {"output_norm.weight", e, 1}};
  for (uint32_t l = 0; l < shape.layers; ++l) {
    const std::string b = "blk." + std::to_string(l) + ".";
    shapes.insert(shapes.end(), {{b + "attn_norm.weight", e, 1}, {b + "attn_q.weight", e, e},
                                 {b + "attn_k.weight", e, e}, {b + "attn_v.weight", e, e},
                                 {b + "attn_output.weight", e, e}, {b + "ffn_norm.weight", e, 1},
                                 {b + "ffn_gate.weight", e, f}, {b + "ffn_down.weight", f, e},
                                 {b + "ffn_up.weight", e, f}});
  }
  // The pool holds the tensor data itself, so it is sized up front: a default attn_q takes 64 * 64
  // * 4 = 16384 bytes plus 256 spare for alignment.
  size_t bytes = 0;
  for (const Shape& s : shapes) bytes += size_t(s.ne0 * s.ne1) * sizeof(float) + 256;
  ggml_init_params params{.mem_size = bytes + shapes.size() * ggml_tensor_overhead() + (1 << 20),
                          .mem_buffer = nullptr,
                          .no_alloc = false};
  ggml_context* tensors = ggml_init(params);
  // One seeded generator fills the tensors in list order, so reordering the list changes the
  // weights.
  std::mt19937 random(shape.seed);
  std::normal_distribution<float> weight(0.0f, 0.02f);
  for (const Shape& s : shapes) {
    ggml_tensor* t = s.ne1 == 1 ? ggml_new_tensor_1d(tensors, GGML_TYPE_F32, s.ne0)
                                : ggml_new_tensor_2d(tensors, GGML_TYPE_F32, s.ne0, s.ne1);
    ggml_set_name(t, s.name.c_str());
    auto* data = static_cast<float*>(t->data);
    const bool norm = s.name.ends_with("norm.weight");
    for (int64_t i = 0; i < s.ne0 * s.ne1; ++i) data[i] = norm ? 1.0f : weight(random);
    // The name must be set by now, and the data is only referenced, so the tensor context has to
    // live until the file is written.
    gguf_add_tensor(model, t);
  }
  const bool written = gguf_write_to_file(model, out.c_str(), false);
  gguf_free(model);
  ggml_free(tensors);
  if (!written) return fail("cannot write " + out.string());
  return {};
}

}  // namespace kv::testing
