/*
 * Hands out fixed-size tiles of one shared texture and tells the GUI where each lies. take_tile
 * marks the lowest unused entry of taken_, and grow makes a larger texture when there is none; the
 * caller then fills the tile with copy_into_tile and draws it through image. taken_ has one entry
 * per tile of the current texture, so it changes together with rows_. Tile numbers and pixel
 * positions survive growth, but texture coordinates do not.
 */
#include "engine/thumbnail_atlas.h"

#include <algorithm>

#include "engine/engine.h"

namespace kv {
namespace {

constexpr WGPUTextureUsage kAtlasUsage =
    WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;

WGPUTexelCopyTextureInfo copy_place(WGPUTexture texture, uint32_t x, uint32_t y) {
  WGPUTexelCopyTextureInfo place{};
  place.texture = texture;
  place.mipLevel = 0;
  place.origin = {x, y, 0};
  place.aspect = WGPUTextureAspect_All;
  return place;
}

}  // namespace

ThumbnailAtlas::ThumbnailAtlas(uint32_t tile_width, uint32_t tile_height, uint32_t max_side)
    : tile_width_(tile_width),
      tile_height_(tile_height),
      pitch_x_(tile_width + kGutter),
      pitch_y_(tile_height + kGutter),
      max_rows_(std::max(max_side / pitch_y_, 1u)) {}

size_t ThumbnailAtlas::tiles_taken() const { return size_t(std::count(taken_.begin(), taken_.end(), true)); }

std::optional<uint32_t> ThumbnailAtlas::take_tile(const gpu::GpuContext& gpu, GuiTextures& gui) {
  auto free = std::find(taken_.begin(), taken_.end(), false);
  if (free == taken_.end()) {
    if (!grow(gpu, gui)) return std::nullopt;
    // Growing resizes taken_, which invalidates the earlier iterator, so the search is repeated.
    free = std::find(taken_.begin(), taken_.end(), false);
  }
  *free = true;
  return uint32_t(free - taken_.begin());
}

void ThumbnailAtlas::free_tile(uint32_t tile) {
  if (tile < taken_.size()) taken_[tile] = false;
}

bool ThumbnailAtlas::grow(const gpu::GpuContext& gpu, GuiTextures& gui) {
  if (rows_ >= max_rows_) return false;
  // With room for 30 rows the steps are 4, 8, 16, 30.
  const uint32_t rows = rows_ == 0 ? std::min(kFirstRows, max_rows_) : std::min(rows_ * 2, max_rows_);
  auto texture = gpu::create_texture(gpu, width(), rows * pitch_y_, WGPUTextureFormat_RGBA8Unorm, kAtlasUsage,
                                     "thumbnail atlas");
  // Nothing has been changed yet, so a failure leaves the old atlas usable.
  if (!texture) return false;
  if (texture_) {
    auto encoder = gpu::Ref<WGPUCommandEncoder>::adopt(wgpuDeviceCreateCommandEncoder(gpu.device.get(), nullptr));
    const WGPUTexelCopyTextureInfo from = copy_place(texture_.get(), 0, 0);
    const WGPUTexelCopyTextureInfo to = copy_place(texture.get(), 0, 0);
    // height() still counts the old rows here, so the copy covers exactly the old texture; rows_
    // must not be updated before it.
    const WGPUExtent3D extent{width(), height(), 1};
    wgpuCommandEncoderCopyTextureToTexture(encoder.get(), &from, &to, &extent);
    gpu::submit(gpu, encoder.get());
  }
  texture_ = std::move(texture);
  view_ = gpu::create_view(texture_.get(), "thumbnail atlas");
  if (gui_id_ == 0) {
    gui_id_ = gui.register_texture(view_.get());
  } else {
    gui.update_texture(gui_id_, view_.get());
  }
  rows_ = rows;
  taken_.resize(size_t{kColumns} * rows_, false);
  return true;
}

std::pair<uint32_t, uint32_t> ThumbnailAtlas::tile_origin(uint32_t tile) const {
  // Tile 23 is column 3 of row 2. The column count is fixed, so growth does not move it.
  return {(tile % kColumns) * pitch_x_, (tile / kColumns) * pitch_y_};
}

void ThumbnailAtlas::copy_into_tile(WGPUCommandEncoder encoder, const RenderTarget& from, uint32_t tile) const {
  const auto [x, y] = tile_origin(tile);
  const WGPUTexelCopyTextureInfo source = copy_place(from.texture.get(), 0, 0);
  const WGPUTexelCopyTextureInfo target = copy_place(texture_.get(), x, y);
  const WGPUExtent3D extent{tile_width_, tile_height_, 1};
  wgpuCommandEncoderCopyTextureToTexture(encoder, &source, &target, &extent);
}

ThumbnailImage ThumbnailAtlas::image(uint32_t tile) const {
  const auto [x, y] = tile_origin(tile);
  // Divides by the current size, so an image taken before a growth has outdated coordinates and
  // must be asked for again.
  const float w = float(width());
  const float h = float(height());
  return ThumbnailImage{gui_id_,
                        {float(x) / w, float(y) / h},
                        {float(x + tile_width_) / w, float(y + tile_height_) / h}};
}

void ThumbnailAtlas::release(GuiTextures& gui) {
  if (gui_id_ != 0) gui.free_texture(gui_id_);
  // Zero means not registered, so a second release does nothing.
  gui_id_ = 0;
}

}  // namespace kv
