#pragma once
// Where downloads are kept, and the names they are kept under.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The data folder's "models": where local language models and image-model weights are
// downloaded (the model catalogues search it with the program's own folders).
std::filesystem::path models_dir();

// The folder of the stock downloads (My Media downloads): the data folder's "library".
std::filesystem::path library_dir();

// A file-name slug: letters and digits (any script) kept, ASCII capitals lowered, everything
// else a word break; the first `max_words` words joined with "-". May be empty.
std::string slugify(std::string_view text, std::size_t max_words);

}  // namespace kv
