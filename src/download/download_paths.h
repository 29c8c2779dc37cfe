#pragma once
// Where downloads are kept, and the names they are kept under.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The data folder's "models": local language models and image-model weights.
std::filesystem::path models_dir();

// The folders searched for an installed model, in order: "models" beside the program,
// "../Resources/models" beside the program (both only when the program's folder is known), then
// models_dir().
std::vector<std::filesystem::path> model_search_dirs();

// The folder of the stock downloads (My Media downloads): the data folder's "library".
std::filesystem::path library_dir();

// The first folder of `dirs` that holds `file_name`, joined with it.
std::optional<std::filesystem::path> find_model_file(const std::vector<std::filesystem::path>& dirs,
                                                     std::string_view file_name);

// A file-name slug: letters and digits (any script) kept, ASCII capitals lowered, everything
// else a word break; the first `max_words` words joined with "-". May be empty.
std::string slugify(std::string_view text, std::size_t max_words);

}  // namespace kv
