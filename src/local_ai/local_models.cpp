/*
 * Keeps a fixed table of downloadable models and answers where an entry comes from and where its
 * file lies on disk. Lookups walk the table or a folder list in order and the first match wins, so
 * the order of both carries meaning. A missing entry or file comes back as null or empty, not as
 * an error.
 */
#include "local_ai/local_models.h"

#include "platform/paths.h"

namespace kv {

const std::array<LocalModelInfo, 2> LOCAL_MODELS = {{
    {"qwen2.5-coder-7b", "Qwen2.5 Coder 7B", "Qwen2.5-Coder-7B-Instruct-Q4_K_M.gguf",
     "https://huggingface.co/bartowski/Qwen2.5-Coder-7B-Instruct-GGUF/resolve/main/"
     "Qwen2.5-Coder-7B-Instruct-Q4_K_M.gguf",
     "Apache-2.0", "Recommended. Needs ~6 GB of RAM/VRAM.", 4'680'000'000},
    {"qwen2.5-coder-1.5b", "Qwen2.5 Coder 1.5B", "Qwen2.5-Coder-1.5B-Instruct-Q4_K_M.gguf",
     "https://huggingface.co/bartowski/Qwen2.5-Coder-1.5B-Instruct-GGUF/resolve/main/"
     "Qwen2.5-Coder-1.5B-Instruct-Q4_K_M.gguf",
     "Apache-2.0", "For laptops. Fast, but simpler results and more retries.", 990'000'000},
}};

std::string model_file_url(std::string_view catalogue_url, std::string_view hub) {
  // The slash test stops a host that merely begins with the hub's name: one ending in ".com" also
  // starts with the ".co" text, and without the test its leftover "m/x" would be glued to the new
  // hub.
  if (!catalogue_url.starts_with(kModelHub) || catalogue_url.substr(kModelHub.size(), 1) != "/") {
    return std::string(catalogue_url);
  }
  while (hub.ends_with('/')) hub.remove_suffix(1);
  return std::string(hub) + std::string(catalogue_url.substr(kModelHub.size()));
}

// The pointer refers into the static table, so callers neither free it nor see it expire.
const LocalModelInfo* find_local_model(std::string_view id) {
  for (const LocalModelInfo& entry : LOCAL_MODELS) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

std::vector<std::filesystem::path> model_search_dirs(const std::filesystem::path& data_dir,
                                                     const std::optional<std::filesystem::path>& program_dir) {
  std::vector<std::filesystem::path> folders;
  if (program_dir) {
    folders.push_back(*program_dir / "models");
    folders.push_back(*program_dir / ".." / "Resources" / "models");
  }
  folders.push_back(data_dir / "models");
  return folders;
}

std::vector<std::filesystem::path> model_search_dirs() {
  return model_search_dirs(platform::data_dir(), platform::executable_dir());
}

std::optional<std::filesystem::path> find_model_file(const std::vector<std::filesystem::path>& folders,
                                                     const std::filesystem::path& file_name) {
  for (const std::filesystem::path& folder : folders) {
    const std::filesystem::path candidate = folder / file_name;
    std::error_code error;
    // The error_code overload turns a missing or unreadable folder into "not here" instead of an
    // exception, so the search goes on to the next one.
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> installed_model_path(const LocalModelInfo& entry) {
  return find_model_file(model_search_dirs(), entry.file);
}

}  // namespace kv
