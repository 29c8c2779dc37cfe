#pragma once
// The process-wide local language model: loaded through llama.cpp on first use, kept between
// jobs behind one lock, and freed by an idle unloader two minutes after its last use unless the
// user keeps it loaded. Every local generation, for shaders and scenes, goes through here.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/result.h"

namespace kv {

// One message of a conversation: role "system", "user" or "assistant".
struct ChatMessage {
  std::string role;
  std::string content;
};

// Called on the generating thread with the index of the token just made (every 16th); false
// cancels the generation.
using TokenProgress = std::function<bool(size_t token_index)>;

// When set, the idle unloader leaves the model in memory. Written by the UI thread.
extern std::atomic<bool> KEEP_MODEL_LOADED;

// The idle time after which a loaded model is freed.
inline constexpr std::chrono::seconds kModelIdleUnload{120};

// Generates the assistant's reply to `conversation` with the model file at `model_path`
// (loading it unless it is the one loaded), at most `max_new_tokens` new tokens. Blocks the
// calling worker thread for the whole generation; generations run one at a time. Errors are
// the texts the agents show ("Could not load ...", "Cancelled", ...).
Result<std::string> local_generate(const std::filesystem::path& model_path,
                                   std::span<const ChatMessage> conversation, size_t max_new_tokens,
                                   const TokenProgress& progress);

// Starts a detached "model-idle-unload" thread running model_idle_unload and returns at once.
void spawn_idle_unload();

// Waits the idle time, then frees the model if it has not been used in that time, no
// generation is running and KEEP_MODEL_LOADED is clear.
void model_idle_unload();

// CPU threads for decoding: the CPUs this process may use, or 4 when unknown.
unsigned generation_threads();

// The sampler's seed: the nanoseconds part of the wall clock (0 before the epoch).
uint32_t clock_seed();

// What the runtime holds now (for the AI Models window and tests). Never waits for a
// running generation: while one runs, `busy` is set and the rest is unknown.
struct LocalRuntimeState {
  bool busy = false;
  std::optional<std::filesystem::path> model;  // the loaded model file
  bool vulkan = false;                         // the library is the Vulkan build
  std::string error;                           // the runtime could not start: why
};
LocalRuntimeState local_runtime_state();

// Checks a model file before it is loaded: it must be a GGUF file and, when `expected_bytes`
// is given (a catalogue entry's size), within 2 % of that size (the catalogue lists sizes to
// the megabyte). Returns the text shown for a file that fails.
Status check_model_file(const std::filesystem::path& path, std::optional<uint64_t> expected_bytes);

namespace testing {
// Shortens the idle time of unloaders started after this call (tests only).
void set_idle_unload_delay(std::chrono::milliseconds delay);
}  // namespace testing

}  // namespace kv
