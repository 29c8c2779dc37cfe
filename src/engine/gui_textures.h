#pragma once
// The GUI side of the engine's textures: the window shell registers a texture view with its GPU
// renderer and hands back an id that the panels draw. The engine calls this on the UI thread; an
// implementation takes its renderer's lock itself.
#include <cstdint>

#include "gpu/wgpu_api.h"

namespace kv {

using GuiTextureId = uint64_t;

class GuiTextures {
 public:
  virtual ~GuiTextures() = default;
  // Registers a view, sampled with linear filtering, and returns its new id (never 0).
  virtual GuiTextureId register_texture(WGPUTextureView view) = 0;
  // Points an existing id at another view (after a resize), keeping the id.
  virtual void update_texture(GuiTextureId id, WGPUTextureView view) = 0;
  virtual void free_texture(GuiTextureId id) = 0;
};

// Hands out ids and shows nothing: the engine without a window (tests, the self-check).
class NullGuiTextures final : public GuiTextures {
 public:
  GuiTextureId register_texture(WGPUTextureView) override { return ++last_id_; }
  void update_texture(GuiTextureId, WGPUTextureView) override {}
  void free_texture(GuiTextureId) override {}

 private:
  GuiTextureId last_id_ = 0;
};

}  // namespace kv
