/*
 * Finds a shader body by its table index, comparing file names with a three-digit prefix: 9 gives
 * "009_".
 */
#include "library/library_shaders.h"

#include <cstdio>

namespace kv {

const LibraryShaderSource* library_shader(int index) {
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%03d_", index);
  for (const LibraryShaderSource& source : library_shader_sources()) {
    if (source.file.starts_with(prefix)) return &source;
  }
  return nullptr;
}

}  // namespace kv
