#pragma once
// Pictures painted on this computer by the external generator, run as a child process.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image_ai/image_models.h"
#include "platform/result.h"

namespace kv {

inline constexpr std::string_view kNegativePrompt =
    "blurry, low quality, watermark, text, signature, deformed, cropped";
inline constexpr int kPictureWidth = 768;
inline constexpr int kPictureHeight = 448;

// Where a new picture of `prompt` is saved: "generated/{unix seconds}-{slug of 5 words}.png" in
// the data folder. The folder is made on every call ("Can't create {}: {}"); the name is reserved
// by creating an empty file, so two pictures of the same second get "-2", "-3"... before ".png".
Result<std::filesystem::path> generated_image_path(std::string_view prompt);
// The same in `folder` at the given time (tests).
Result<std::filesystem::path> generated_image_path_in(const std::filesystem::path& folder, std::string_view prompt,
                                                      std::int64_t unix_seconds);

// The generator's arguments after its path, one value each (nothing goes through a shell).
std::vector<std::string> image_generator_arguments(const ImageModelInfo& model, const std::filesystem::path& model_dir,
                                                   std::string_view prompt, const std::filesystem::path& output);

// Runs the generator found by find_image_generator and waits for it, polling `cancelled` every
// 100 ms: a cancel kills it with everything it started and removes the output ("Cancelled"). A
// failure names how it ended ("exit code: 2", "signal: 11") and its last non-blank line of output;
// a picture that does not decode is "Unreadable image: {}".
Status run_image_generator(const ImageModelInfo& model, const std::filesystem::path& model_dir,
                           std::string_view prompt, const std::filesystem::path& output,
                           const std::function<bool()>& cancelled);

// The same with the generator's path given (none: not installed).
Status run_image_generator_at(const std::optional<std::filesystem::path>& generator, const ImageModelInfo& model,
                              const std::filesystem::path& model_dir, std::string_view prompt,
                              const std::filesystem::path& output, const std::function<bool()>& cancelled);

// The text a reader thread gives for what it read: the bytes as UTF-8, or empty when invalid.
std::string generator_output_text(std::string bytes);

// The detail of a failure: the last line of `text` that holds more than white space, unchanged;
// "no output" when there is none.
std::string last_output_line(std::string_view text);

}  // namespace kv
