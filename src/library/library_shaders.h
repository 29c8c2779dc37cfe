#pragma once
// The WGSL bodies of the built-in library's shader clips, linked into the program.
#include <optional>
#include <span>
#include <string_view>

namespace kv {

struct LibraryShaderSource {
  std::string_view file;  // the file's name without ".wgsl", e.g. "009_neon_hex_tunnel"
  std::string_view code;  // one `shade` function and the functions it calls
  std::string_view knob_a, knob_b;  // the knobs' labels, from the file's first line
  float param_a = 0.5f, param_b = 0.0f;  // their starting values, likewise
};

// Every body, in file-name order (so in table-index order).
std::span<const LibraryShaderSource> library_shader_sources();

// The body whose file name begins with the three-digit `index`, if there is one.
const LibraryShaderSource* library_shader(int index);

}  // namespace kv
