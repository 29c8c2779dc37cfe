#pragma once
// The clip thumbnails live as tiles of one texture, so that a grid full of them draws from one
// texture in one draw of the GUI renderer. A thumbnail is rendered into a small target of its
// own and then copied into its tile.
//
// The texture is made with the first tile and grows (rows doubled, contents copied over, the GUI
// id kept) while more tiles are taken, up to the device's largest texture; a full atlas at that
// size takes no more tiles. UI thread only, like the engine.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/gui_textures.h"
#include "gpu/gpu.h"

namespace kv {

struct RenderTarget;

// Where the GUI draws one thumbnail from: a texture and the tile's corners in it (0..1).
struct ThumbnailImage {
  GuiTextureId texture = 0;
  std::array<float, 2> uv0{};
  std::array<float, 2> uv1{};
  friend bool operator==(const ThumbnailImage&, const ThumbnailImage&) = default;
};

class ThumbnailAtlas {
 public:
  static constexpr uint32_t kColumns = 10;
  static constexpr uint32_t kFirstRows = 4;
  // Tiles are this far apart, so filtering at a tile's edge never reaches its neighbour.
  static constexpr uint32_t kGutter = 2;

  ThumbnailAtlas(uint32_t tile_width, uint32_t tile_height, uint32_t max_side);

  // A free tile: the lowest one, after growing the texture when every tile is taken. None when
  // the texture is at its largest and full, or when it cannot be made.
  std::optional<uint32_t> take_tile(const gpu::GpuContext& gpu, GuiTextures& gui);
  void free_tile(uint32_t tile);

  // Records the copy of `from` (a tile-sized target) into the tile.
  void copy_into_tile(WGPUCommandEncoder encoder, const RenderTarget& from, uint32_t tile) const;

  ThumbnailImage image(uint32_t tile) const;
  // The pixel position of a tile's top-left corner in the texture.
  std::pair<uint32_t, uint32_t> tile_origin(uint32_t tile) const;

  uint32_t rows() const { return rows_; }
  uint32_t max_rows() const { return max_rows_; }
  size_t tiles_taken() const;
  const gpu::Ref<WGPUTexture>& texture() const { return texture_; }
  uint32_t width() const { return kColumns * pitch_x_; }
  uint32_t height() const { return rows_ * pitch_y_; }

  // Gives the GUI id back (the engine calls it as it goes).
  void release(GuiTextures& gui);

 private:
  bool grow(const gpu::GpuContext& gpu, GuiTextures& gui);

  uint32_t tile_width_;
  uint32_t tile_height_;
  uint32_t pitch_x_;
  uint32_t pitch_y_;
  uint32_t max_rows_;
  uint32_t rows_ = 0;
  std::vector<bool> taken_;
  gpu::Ref<WGPUTexture> texture_;
  gpu::Ref<WGPUTextureView> view_;
  GuiTextureId gui_id_ = 0;
};

}  // namespace kv
