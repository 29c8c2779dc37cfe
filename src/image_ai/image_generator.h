#pragma once
// Where the external picture generator (stable-diffusion.cpp's command-line program) lives.
#include <filesystem>
#include <optional>

namespace kv {

// The generator's executable name on this platform ("sd-cli").
const char* image_generator_executable_name();

// The generator's executable: in the data folder's "sd" folder, then in "sd" and
// "../Resources/sd" beside the program; none when it is in none of them.
std::optional<std::filesystem::path> find_image_generator();

// The same search with explicit folders (tests).
std::optional<std::filesystem::path> find_image_generator_in(const std::filesystem::path& data_dir,
                                                             const std::optional<std::filesystem::path>& program_dir);

}  // namespace kv
