/*
 * Loads llama and its companion ggml at run time and fills a LlamaLibrary with pointers to their
 * functions. One function lists the folders to look in, the other tries a single folder per call.
 * Both depend on the `vulkan` flag, for folder and file names, so they need the same value. A
 * failure comes back as text in the Result.
 */
#include "local_ai/llama_library.h"

#include <dlfcn.h>

#include "platform/paths.h"

namespace kv {
namespace {

constexpr const char* kCpuLibrary = "libllama.v0.9.0.so";
constexpr const char* kCpuGgml = "libggml.v0.9.0.so";
constexpr const char* kVulkanLibrary = "libllama.vulkan.v0.9.0.so";
constexpr const char* kVulkanGgml = "libggml.vulkan.v0.9.0.so";

// dlerror gives null when no error is pending, and reading it clears it, so call this once,
// straight after the failing call.
std::string dl_error() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

}  // namespace

// The folder beside the program comes first, then the one fixed at build time; if the program's
// folder is unknown, only the second is returned. Neither is checked to exist.
std::vector<std::filesystem::path> llama_library_folders(bool vulkan) {
  std::vector<std::filesystem::path> folders;
  if (auto program = platform::executable_dir()) folders.push_back(*program / (vulkan ? "llama-vulkan" : "llama"));
  folders.emplace_back(vulkan ? KAVALEON_LLAMA_VULKAN_DIR : KAVALEON_LLAMA_CPU_DIR);
  return folders;
}

Result<LlamaLibrary> load_llama_library(const std::filesystem::path& folder, bool vulkan) {
  const std::filesystem::path llama_path = folder / (vulkan ? kVulkanLibrary : kCpuLibrary);
  const std::filesystem::path ggml_path = folder / (vulkan ? kVulkanGgml : kCpuGgml);
  // Loaded for the life of the process: a model may be in use on any worker.
  void* llama = ::dlopen(llama_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!llama) return fail(dl_error());
  void* ggml = ::dlopen(ggml_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!ggml) return fail(dl_error());
  LlamaLibrary library;
  library.folder = folder;
  library.vulkan = vulkan;
  std::string missing;
  // Stores the address under the member's own function type and collects the names not found, as
  // in "llama_free, llama_decode", so one failure tells them all.
  auto resolve = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(llama, name));
    if (!function) missing += missing.empty() ? name : std::string(", ") + name;
  };
// One name serves as both member and symbol, so a pointer cannot be filled from a different
// function's symbol.
#define KV_LLAMA_RESOLVE(name) resolve(library.name, #name);
  KV_LLAMA_RESOLVE(llama_backend_init)
  KV_LLAMA_RESOLVE(llama_log_set)
  KV_LLAMA_RESOLVE(llama_model_default_params)
  KV_LLAMA_RESOLVE(llama_model_load_from_file)
  KV_LLAMA_RESOLVE(llama_model_free)
  KV_LLAMA_RESOLVE(llama_model_n_ctx_train)
  KV_LLAMA_RESOLVE(llama_model_get_vocab)
  KV_LLAMA_RESOLVE(llama_model_chat_template)
  KV_LLAMA_RESOLVE(llama_chat_apply_template)
  KV_LLAMA_RESOLVE(llama_tokenize)
  KV_LLAMA_RESOLVE(llama_token_to_piece)
  KV_LLAMA_RESOLVE(llama_vocab_is_eog)
  KV_LLAMA_RESOLVE(llama_context_default_params)
  KV_LLAMA_RESOLVE(llama_init_from_model)
  KV_LLAMA_RESOLVE(llama_free)
  KV_LLAMA_RESOLVE(llama_batch_init)
  KV_LLAMA_RESOLVE(llama_batch_free)
  KV_LLAMA_RESOLVE(llama_decode)
  KV_LLAMA_RESOLVE(llama_sampler_chain_default_params)
  KV_LLAMA_RESOLVE(llama_sampler_chain_init)
  KV_LLAMA_RESOLVE(llama_sampler_chain_add)
  KV_LLAMA_RESOLVE(llama_sampler_init_top_k)
  KV_LLAMA_RESOLVE(llama_sampler_init_top_p)
  KV_LLAMA_RESOLVE(llama_sampler_init_min_p)
  KV_LLAMA_RESOLVE(llama_sampler_init_temp)
  KV_LLAMA_RESOLVE(llama_sampler_init_dist)
  KV_LLAMA_RESOLVE(llama_sampler_sample)
  KV_LLAMA_RESOLVE(llama_sampler_accept)
  KV_LLAMA_RESOLVE(llama_sampler_free)
#undef KV_LLAMA_RESOLVE
  library.ggml_backend_load_all_from_path =
      reinterpret_cast<void (*)(const char*)>(::dlsym(ggml, "ggml_backend_load_all_from_path"));
  if (!library.ggml_backend_load_all_from_path) missing += missing.empty() ? "ggml_backend_load_all_from_path" : ", ggml_backend_load_all_from_path";
  // A returned library therefore has every function looked up here set.
  if (!missing.empty()) return fail(llama_path.string() + " lacks " + missing);
  return library;
}

}  // namespace kv
