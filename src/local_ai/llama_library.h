#pragma once
// llama.cpp, loaded on first use from its prebuilt shared libraries: the Vulkan build when this
// machine has a Vulkan GPU, else the CPU build. Nothing of it is loaded at program start.
#include <llama.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kv {

struct LlamaLibrary {
  std::filesystem::path folder;  // where the libraries were loaded from
  bool vulkan = false;           // the Vulkan build
#define KV_LLAMA_FUNCTION(name) decltype(&::name) name = nullptr;
  KV_LLAMA_FUNCTION(llama_backend_init)
  KV_LLAMA_FUNCTION(llama_log_set)
  KV_LLAMA_FUNCTION(llama_model_default_params)
  KV_LLAMA_FUNCTION(llama_model_load_from_file)
  KV_LLAMA_FUNCTION(llama_model_free)
  KV_LLAMA_FUNCTION(llama_model_n_ctx_train)
  KV_LLAMA_FUNCTION(llama_model_get_vocab)
  KV_LLAMA_FUNCTION(llama_model_chat_template)
  KV_LLAMA_FUNCTION(llama_chat_apply_template)
  KV_LLAMA_FUNCTION(llama_tokenize)
  KV_LLAMA_FUNCTION(llama_token_to_piece)
  KV_LLAMA_FUNCTION(llama_vocab_is_eog)
  KV_LLAMA_FUNCTION(llama_context_default_params)
  KV_LLAMA_FUNCTION(llama_init_from_model)
  KV_LLAMA_FUNCTION(llama_free)
  KV_LLAMA_FUNCTION(llama_batch_init)
  KV_LLAMA_FUNCTION(llama_batch_free)
  KV_LLAMA_FUNCTION(llama_decode)
  KV_LLAMA_FUNCTION(llama_sampler_chain_default_params)
  KV_LLAMA_FUNCTION(llama_sampler_chain_init)
  KV_LLAMA_FUNCTION(llama_sampler_chain_add)
  KV_LLAMA_FUNCTION(llama_sampler_init_top_k)
  KV_LLAMA_FUNCTION(llama_sampler_init_top_p)
  KV_LLAMA_FUNCTION(llama_sampler_init_min_p)
  KV_LLAMA_FUNCTION(llama_sampler_init_temp)
  KV_LLAMA_FUNCTION(llama_sampler_init_dist)
  KV_LLAMA_FUNCTION(llama_sampler_sample)
  KV_LLAMA_FUNCTION(llama_sampler_accept)
  KV_LLAMA_FUNCTION(llama_sampler_free)
#undef KV_LLAMA_FUNCTION
  void (*ggml_backend_load_all_from_path)(const char*) = nullptr;
};

// The folders searched, in order: "llama" beside the program, then the build's own copy (the
// npm packages). `vulkan` picks the Vulkan build's folder names.
std::vector<std::filesystem::path> llama_library_folders(bool vulkan);

// Loads libllama (and through it libggml) from `folder` and resolves every function; the
// compute backends of that folder are registered. The error names the library and the reason.
Result<LlamaLibrary> load_llama_library(const std::filesystem::path& folder, bool vulkan);

}  // namespace kv
