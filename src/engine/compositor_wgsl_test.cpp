// Formula tests of the compositor shader module: each entry point draws into a small RGBA8
// target on the GPU (llvmpipe when headless), and the pixels read back are held against a CPU
// rendition of the same formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "gpu/gpu.h"
#include "platform/test_wait.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// ---- A little vector math, spelled like the shading language ------------------------------------

struct V2 {
  float x = 0, y = 0;
  // The pointer-to-member table lets zip, each, splat and dot walk the components of any vector
  // size with one loop. It is static, so it adds nothing to the object: a V4 stays four packed
  // floats, which Block relies on to match the uniform layout.
  static constexpr float V2::*kMembers[] = {&V2::x, &V2::y};
};
struct V3 {
  float x = 0, y = 0, z = 0;
  static constexpr float V3::*kMembers[] = {&V3::x, &V3::y, &V3::z};
};
struct V4 {
  float x = 0, y = 0, z = 0, w = 0;
  static constexpr float V4::*kMembers[] = {&V4::x, &V4::y, &V4::z, &V4::w};
  V3 rgb() const { return {x, y, z}; }
};
V4 with_alpha(V3 c, float a) { return {c.x, c.y, c.z, a}; }

// A type counts as a vector when it has a kMembers table. The constraint keeps the operator
// templates below away from other types, and lets the float versions of fract and clamp01 live
// beside the vector ones under one name.
template <class V>
concept Vec = requires {
  V::kMembers;
};

// Both operands deduce the same V, so mixing a V2 with a V3 does not compile. The result is built
// component by component through kMembers; the operators, vmax and vmin rest on this.
template <Vec V, class F>
V zip(V a, V b, F f) {
  V r;
  for (auto m : V::kMembers) r.*m = f(a.*m, b.*m);
  return r;
}
template <Vec V, class F>
V each(V a, F f) {
  V r;
  for (auto m : V::kMembers) r.*m = f(a.*m);
  return r;
}
template <Vec V>
V splat(float s) {
  V r;
  for (auto m : V::kMembers) r.*m = s;
  return r;
}

// Each use defines three overloads: vector with vector, vector with scalar and scalar with vector.
// The scalar forms splat the number first and then call the vector form, so 1.0f - rgb means {1 -
// r, 1 - g, 1 - b}. Order matters for minus and divide, hence the separate scalar-first overload.
#define KV_VEC_OPERATOR(op)                                    \
  template <Vec V>                                             \
  V operator op(V a, V b) {                                    \
    return zip(a, b, [](float p, float q) { return p op q; }); \
  }                                                            \
  template <Vec V>                                             \
  V operator op(V a, float s) {                                \
    return a op splat<V>(s);                                   \
  }                                                            \
  template <Vec V>                                             \
  V operator op(float s, V a) {                                \
    return splat<V>(s) op a;                                   \
  }
KV_VEC_OPERATOR(+)
KV_VEC_OPERATOR(-)
KV_VEC_OPERATOR(*)
KV_VEC_OPERATOR(/)
#undef KV_VEC_OPERATOR

float fract(float x) { return x - std::floor(x); }
// k is not clamped, so a k outside 0 to 1 extrapolates past a or b.
float mix(float a, float b, float k) { return a + (b - a) * k; }
// x equal to edge counts as passed and gives 1, as the shading language defines step. Bars and
// rings that land exactly on 0.5 are therefore lit.
float step(float edge, float x) { return x >= edge ? 1.0f : 0.0f; }
float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
// lo and hi must differ, because the span is a divisor. Halfway between them t is 0.5 and the
// result 0.25 * 2 = 0.5. The toolkit case with blur 0 compares against a plain hard edge instead
// of calling this with an empty span.
float smoothstep(float lo, float hi, float x) {
  float t = clamp01((x - lo) / (hi - lo));
  return t * t * (3.0f - 2.0f * t);
}
template <Vec V>
V fract(V a) {
  // Because the scalar version subtracts the floor, negative components wrap upwards: -0.25
  // becomes 0.75, not -0.25. Patterns thus continue without a mirror seam across the centre, where
  // coordinates change sign.
  return each(a, [](float x) { return fract(x); });
}
template <Vec V>
V floor(V a) {
  return each(a, [](float x) { return std::floor(x); });
}
template <Vec V>
V abs(V a) {
  return each(a, [](float x) { return std::fabs(x); });
}
template <Vec V>
V clamp01(V a) {
  return each(a, [](float x) { return clamp01(x); });
}
template <Vec V>
V mix(V a, V b, float k) {
  return a + (b - a) * k;
}
template <Vec V>
V vmax(V a, V b) {
  return zip(a, b, [](float p, float q) { return std::max(p, q); });
}
template <Vec V>
V vmin(V a, V b) {
  return zip(a, b, [](float p, float q) { return std::min(p, q); });
}
template <Vec V>
float dot(V a, V b) {
  float s = 0;
  for (auto m : V::kMembers) s += a.*m * b.*m;
  return s;
}
template <Vec V>
float length(V a) {
  return std::sqrt(dot(a, a));
}

constexpr float kPi = 3.14159265f;
constexpr float kTau = 6.2831853f;

// ---- The uniform block as the module lays it out: sixteen vec4s ----------------------------------

// The engine's Uniforms with vector members, so that the references below read like the shader.
struct Block {
  // How the references read it: a is time, beat, amount or opacity, and mode; b is target width
  // and height, then source width and height; p starts with the two parameters, then the wipe
  // fraction and wipe flag; xf is position x and y, scale, rotation. xf2 holds stretch x and y,
  // then left and right crop, and xf3 begins with top and bottom crop.
  V4 a, b, p, color, xf, audio;
  std::array<V4, 8> isf{};
  V4 xf2, xf3;
};
static_assert(sizeof(Block) == 256 && sizeof(Block) == sizeof(Uniforms));
// Six vec4s come before isf, 6 * 16 = 96 bytes, and its eight vec4s end at 96 + 128 = 224. Moving
// or adding a field here shifts what follows, so the block and the shader's struct have to change
// together.
static_assert(offsetof(Block, isf) == 96 && offsetof(Block, xf2) == 224 && offsetof(Block, xf3) == 240);

// ---- Pictures ------------------------------------------------------------------------------------

struct Image {
  // Rows are tightly packed, four bytes per texel, with row 0 at the top. A default Image has no
  // pixels and stands for a draw that failed.
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;

  // Coordinates are not range-checked, so the caller clamps them first, as bilinear and texel_at
  // do.
  V4 at(int x, int y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
  }
};

// Clamping comes before rounding, so out-of-range values saturate instead of wrapping in the cast:
// 1.2 gives 255, and 0.5 gives 127.5, rounded to 128. That is how an 8-bit normalised target
// stores a colour, to within rounding.
uint8_t to_byte(float v) { return static_cast<uint8_t>(std::lround(clamp01(v) * 255.0f)); }

Image make_image(uint32_t w, uint32_t h, const std::function<V4(int, int)>& texel) {
  Image img{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      V4 c = texel(static_cast<int>(x), static_cast<int>(y));
      uint8_t* p = &img.rgba[(size_t{y} * w + x) * 4];
      p[0] = to_byte(c.x), p[1] = to_byte(c.y), p[2] = to_byte(c.z), p[3] = to_byte(c.w);
    }
  return img;
}

// One texel is enough for a flat picture: with clamp to edge, every uv reads that same texel
// whatever the target's size.
Image solid_image(V4 c) {
  return make_image(1, 1, [&](int, int) { return c; });
}

// Linear filtering with clamp to edge, as the module's sampler does.
V4 bilinear(const Image& img, V2 uv) {
  // Texel centres sit at half-integers, hence the 0.5. With width 8, uv.x = 0.5 gives tx = 3.5, so
  // texels 3 and 4 are mixed half and half.
  float tx = uv.x * img.width - 0.5f;
  float ty = uv.y * img.height - 0.5f;
  // The floor is needed before the cast, which truncates towards zero. At uv.x = 0, tx is -0.5:
  // floor gives texel -1 with weight 0.5, and both neighbours clamp to texel 0; plain truncation
  // would give a weight of -0.5.
  int x0 = static_cast<int>(std::floor(tx));
  int y0 = static_cast<int>(std::floor(ty));
  float fx = tx - x0, fy = ty - y0;
  auto texel = [&](int x, int y) {
    return img.at(std::clamp(x, 0, static_cast<int>(img.width) - 1),
                  std::clamp(y, 0, static_cast<int>(img.height) - 1));
  };
  return mix(mix(texel(x0, y0), texel(x0 + 1, y0), fx), mix(texel(x0, y0 + 1), texel(x0 + 1, y0 + 1), fx), fy);
}

// The texel under uv; what linear filtering gives at a texel centre, and steady under small nudges.
V4 texel_at(const Image& img, V2 uv) {
  // uv of exactly 1 lands one past the last texel, so the index is clamped back into the picture.
  int x = std::clamp(static_cast<int>(std::floor(uv.x * img.width)), 0, static_cast<int>(img.width) - 1);
  int y = std::clamp(static_cast<int>(std::floor(uv.y * img.height)), 0, static_cast<int>(img.height) - 1);
  return img.at(x, y);
}

// ---- CPU renditions of the module's shared functions ----------------------------------------------

float aspect(const Block& u) { return u.b.x / u.b.y; }
// Puts the origin in the middle and measures in units of the target's height, so circles stay
// round. For a 64 x 32 target x runs from -1 to 1 and y from -0.5 to 0.5, with y growing
// downwards.
V2 centered(const Block& u, V2 uv) { return (uv - 0.5f) * V2{aspect(u), 1.0f}; }
V2 uncenter(const Block& u, V2 p) { return p / V2{aspect(u), 1.0f} + 0.5f; }
// A positive angle turns (1, 0) towards (0, 1). As y grows downwards in these coordinates, that
// looks clockwise on screen.
V2 rot2(V2 v, float a) { return {std::cos(a) * v.x - std::sin(a) * v.y, std::sin(a) * v.x + std::cos(a) * v.y}; }
// Maps a target position back into the layer's own space by undoing the move, then the rotation,
// then scale and stretch; changing the order changes the picture. The y offset is negated, so a
// positive xf.y moves the layer up although y grows downwards. Generators, media sources and the
// crop mask all start from here.
V2 layer_coords(const Block& u, V2 uv) {
  V2 c = centered(u, uv) - V2{u.xf.x, -u.xf.y};
  c = rot2(c, -u.xf.w);
  // Scale and stretch are held to at least 0.0001, so zero or negative values neither divide by
  // zero nor flip the layer. Instead coordinates grow about ten thousandfold, which throws
  // practically every pixel outside the layer.
  return c / (std::max(u.xf.z, 0.0001f) * vmax(V2{u.xf2.x, u.xf2.y}, V2{0.0001f, 0.0001f}));
}
// The crops are fractions of the layer's width and height, tested after the layer transform is
// undone, so they turn and scale with it. With aspect 2 and a left crop of 0.25, x must be at
// least (-0.5 + 0.25) * 2 = -0.5. Crops that pass each other leave no x or y that satisfies both
// bounds, and the mask is 0 everywhere.
float crop_mask(const Block& u, V2 uv) {
  V2 c = layer_coords(u, uv);
  float asp = aspect(u);
  bool in_x = c.x >= (-0.5f + u.xf2.z) * asp && c.x <= (0.5f - u.xf2.w) * asp;
  bool in_y = c.y >= -0.5f + u.xf3.x && c.y <= 0.5f - u.xf3.y;
  return in_x && in_y ? 1.0f : 0.0f;
}
V3 hsv2rgb(V3 hsv) {
  // Each channel is a trapezoid over the hue circle, shifted by a third of a turn. Hue 0 gives
  // fractions 0, 2/3 and 1/3, then 3, 1 and 1 after the abs, then 1, 0 and 0: pure red. The fract
  // makes hues outside 0 to 1 wrap round.
  V3 k = clamp01(abs(fract(splat<V3>(hsv.x) + V3{1.0f, 2.0f / 3.0f, 1.0f / 3.0f}) * 6.0f - 3.0f) - 1.0f);
  return hsv.z * mix(splat<V3>(1.0f), k, hsv.y);
}
V3 rgb2hsv(V3 c) {
  V4 k{0.0f, -1.0f / 3.0f, 2.0f / 3.0f, -1.0f};
  // The two step selections sort the channels without branches, leaving the largest in q.x, while
  // q.z carries the hue offset of the sector. Pure green gives q = (1, 0, -1/3, 0), a spread d of
  // 1 and a hue of 1/3.
  V4 p = mix(V4{c.z, c.y, k.w, k.z}, V4{c.y, c.z, k.x, k.y}, step(c.z, c.y));
  V4 q = mix(V4{p.x, p.y, p.w, c.x}, V4{c.x, p.y, p.z, p.x}, step(p.x, c.x));
  float d = q.x - std::min(q.w, q.y);
  // Keeps both divisions finite when a divisor is zero. A grey has d = 0 and comes out with hue 0
  // and saturation 0, and black also has q.x = 0.
  float e = 1.0e-10f;
  return {std::fabs(q.z + (q.w - q.y) / (6.0f * d + e)), d / (q.x + e), q.x};
}
// The weights add up to 1, so white keeps a luma of 1 and greys keep their value.
float luma(V3 c) { return dot(c, V3{0.299f, 0.587f, 0.114f}); }
// The large factor magnifies tiny differences in the sine: an error of 0.0000001 moves the result
// by about 0.0044, more than one 8-bit step. CPU and GPU sines may differ that much, so pictures
// built on this hash need a wider tolerance, as the Noise case has.
float hash(V2 p) { return fract(std::sin(dot(p, V2{127.1f, 311.7f})) * 43758.5453f); }

// ---- The GPU side: the module, one pipeline per entry point, one draw per call ------------------

constexpr WGPUTextureFormat kFormat = WGPUTextureFormat_RGBA8Unorm;

class Rig {
 public:
  // One device and module per test process.
  static Rig& get() {
    // Built on the first call, so the first test that needs it pays for the device and module. A
    // failed set-up is not tried again: each later test finds the same text in error().
    static Rig rig;
    return rig;
  }

  // Empty when the device, the module and the layouts were made.
  const std::string& error() const { return error_; }

  // A custom shader's pipeline as the engine builds it: module text, marker, code and wrapper.
  Result<gpu::Ref<WGPURenderPipeline>> custom(ShaderKind kind, std::string_view code) {
    // Nothing is cached here, since each test brings its own code. A shader that does not compile
    // comes back as an error whose text the redeclaration test reads.
    return build_custom_pipeline(gpu_, layout_.get(), kind, code);
  }

  // A built-in entry point of the compositor module, built once.
  Result<WGPURenderPipeline> builtin(const char* entry) {
    // The map's transparent comparator lets the lookup take the C string without building a
    // std::string.
    auto found = builtins_.find(entry);
    if (found == builtins_.end()) {
      gpu::push_error_scopes(gpu_.device.get());
      auto made = create_compositor_pipeline(gpu_, layout_.get(), module_.get(), entry, entry);
      // Validation errors surface when the scopes are popped, so the pipeline is stored only after
      // that. A pipeline that failed validation does not enter the map and would be built again at
      // the next request.
      if (Status scopes = gpu::pop_error_scopes(gpu_); !scopes) return fail(scopes.error());
      found = builtins_.emplace(entry, std::move(made)).first;
    }
    // The handle is borrowed: the map keeps the reference, and the caller must not release it. It
    // stays valid for as long as the rig.
    return found->second.get();
  }

  // Draws one fullscreen pass into a fresh w x h RGBA8 target and reads it back.
  Result<Image> draw(WGPURenderPipeline pipeline, const Block& uniforms, const Image& t0, const Image& t1, uint32_t w,
                     uint32_t h) {
    // Slot 0 holds junk; the pass reads slot 1 through the dynamic offset, as the engine does.
    std::array<Block, 2> slots;
    // If the dynamic offset were ignored, the shader would see a width and height of 0.77, an
    // aspect of 1 instead of 2 and a wrong scale, so the picture would not match its formula.
    slots[0].a = slots[0].b = slots[0].p = slots[0].xf = slots[0].xf2 = {0.77f, 0.77f, 0.77f, 0.77f};
    slots[1] = uniforms;
    // The queue copies the data during the call and applies it before any later submit, so the
    // local array may go and one buffer can serve every draw.
    wgpuQueueWriteBuffer(gpu_.queue.get(), uniforms_.get(), 0, slots.data(), sizeof(slots));

    auto in0 = upload(t0);
    auto in1 = upload(t1);
    if (!in0) return fail(in0.error());
    if (!in1) return fail(in1.error());
    auto target = gpu::create_texture(
        gpu_, w, h, kFormat,
        WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding,
        "compositor test target");
    auto target_view = gpu::create_view(target.get());
    auto view0 = gpu::create_view(in0->get());
    auto view1 = gpu::create_view(in1->get());

    // The four entries must agree with the layout made in the constructor: uniforms at 0, the two
    // pictures at 1 and 2, the sampler at 3. Both pictures have to be bound even when the entry
    // point reads neither, which is what dummy() is for.
    std::array<WGPUBindGroupEntry, 4> entries{};
    entries[0].binding = 0;
    entries[0].buffer = uniforms_.get();
    // The binding covers one block from the start of the buffer, and the dynamic offset is added
    // to it at draw time. Offset 256 plus size 256 just fits the buffer's 512 bytes.
    entries[0].offset = 0;
    entries[0].size = sizeof(Block);
    entries[1].binding = 1;
    entries[1].textureView = view0.get();
    entries[2].binding = 2;
    entries[2].textureView = view1.get();
    entries[3].binding = 3;
    entries[3].sampler = sampler_.get();
    WGPUBindGroupDescriptor group_desc{};
    group_desc.layout = bind_layout_.get();
    group_desc.entryCount = entries.size();
    group_desc.entries = entries.data();

    // The scopes span the bind group, the pass and the submit, so a validation error in any of
    // them becomes this function's error instead of a picture with wrong pixels.
    gpu::push_error_scopes(gpu_.device.get());
    auto group = gpu::Ref<WGPUBindGroup>::adopt(wgpuDeviceCreateBindGroup(gpu_.device.get(), &group_desc));
    auto encoder = gpu::create_encoder(gpu_, "compositor test");
    // The target starts out as transparent black, so a pixel the triangle missed would read back
    // as four zeros.
    auto pass = gpu::begin_color_pass(encoder.get(), target_view.get(), WGPUColor{0.0, 0.0, 0.0, 0.0});
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
    // Picks slot 1. WebGPU's default limit asks for dynamic uniform offsets in multiples of 256,
    // and a block is exactly 256 bytes, so the slots need no padding between them.
    const uint32_t offset = sizeof(Block);
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, group.get(), 1, &offset);
    // Three vertices make one triangle that covers the target. No vertex buffer is bound, so the
    // vertex stage has to derive the positions from the vertex index.
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass.get());
    gpu::submit(gpu_, encoder.get());
    if (Status scopes = gpu::pop_error_scopes(gpu_); !scopes) return fail(scopes.error());

    // Waits for the copy to arrive, with kPatience as the limit, so draw returns finished pixels.
    // The pictures and views made above live until then.
    auto pixels = gpu::read_texture_rgba8(gpu_, target.get(), kv::testing::kPatience);
    if (!pixels) return fail(pixels.error());
    return Image{w, h, std::move(*pixels)};
  }

 private:
  // Set-up stops at the first failure and leaves its text in error_; the members after that point
  // stay empty. That is why a test must check error() before it calls custom, builtin or draw.
  Rig() {
    auto made = gpu::create_device();
    if (!made) {
      error_ = made.error();
      return;
    }
    gpu_ = std::move(*made);
    auto module = gpu::create_wgsl_module(gpu_, compositor_module_text(), "kavaleon shaders");
    if (!module) {
      error_ = "The compositor module does not compile: " + module.error();
      return;
    }
    module_ = std::move(*module);

    gpu::push_error_scopes(gpu_.device.get());
    std::array<WGPUBindGroupLayoutEntry, 4> entries{};
    for (uint32_t i = 0; i < entries.size(); ++i) {
      entries[i].binding = i;
      // The uniforms, pictures and sampler are visible to the fragment stage only, so a vertex
      // stage that read them would fail when the pipeline is made.
      entries[i].visibility = WGPUShaderStage_Fragment;
    }
    entries[0].buffer.type = WGPUBufferBindingType_Uniform;
    // The flag goes with the single offset that draw passes to SetBindGroup: the number of offsets
    // must equal the number of dynamic bindings in the layout.
    entries[0].buffer.hasDynamicOffset = 1;
    // Lets a binding smaller than the whole block be refused when the bind group is made.
    entries[0].buffer.minBindingSize = sizeof(Block);
    for (int i : {1, 2}) {
      // The filterable float type is required for use with the filtering sampler in binding 3.
      entries[i].texture.sampleType = WGPUTextureSampleType_Float;
      entries[i].texture.viewDimension = WGPUTextureViewDimension_2D;
    }
    entries[3].sampler.type = WGPUSamplerBindingType_Filtering;
    WGPUBindGroupLayoutDescriptor bgl{};
    bgl.entryCount = entries.size();
    bgl.entries = entries.data();
    bind_layout_ = gpu::Ref<WGPUBindGroupLayout>::adopt(wgpuDeviceCreateBindGroupLayout(gpu_.device.get(), &bgl));
    WGPUBindGroupLayout layouts[] = {bind_layout_.get()};
    WGPUPipelineLayoutDescriptor pl{};
    pl.bindGroupLayoutCount = 1;
    pl.bindGroupLayouts = layouts;
    layout_ = gpu::Ref<WGPUPipelineLayout>::adopt(wgpuDeviceCreatePipelineLayout(gpu_.device.get(), &pl));

    WGPUSamplerDescriptor sd{};
    // Clamp to edge and linear filtering are the two behaviours bilinear() reproduces. A change
    // here has to be repeated there, or the sampled effects and media sources stop matching.
    sd.addressModeU = sd.addressModeV = sd.addressModeW = WGPUAddressMode_ClampToEdge;
    sd.magFilter = sd.minFilter = WGPUFilterMode_Linear;
    sd.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    sampler_ = gpu::Ref<WGPUSampler>::adopt(wgpuDeviceCreateSampler(gpu_.device.get(), &sd));

    WGPUBufferDescriptor bd{};
    // Room for the junk slot and the real one; CopyDst below is what allows the queue write in
    // draw.
    bd.size = 2 * sizeof(Block);
    bd.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    uniforms_ = gpu::Ref<WGPUBuffer>::adopt(wgpuDeviceCreateBuffer(gpu_.device.get(), &bd));
    if (Status scopes = gpu::pop_error_scopes(gpu_); !scopes) error_ = scopes.error();
  }

  Result<gpu::Ref<WGPUTexture>> upload(const Image& img) {
    // Makes a new texture on every call, so pictures of any size can be mixed and no draw sees
    // another's input. The last argument of the write is the row pitch, four bytes per texel with
    // no padding.
    auto texture =
        gpu::create_texture(gpu_, img.width, img.height, kFormat,
                            WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst, "compositor test input");
    if (Status written = gpu::write_texture_rgba8(gpu_, texture.get(), img.rgba, img.width, img.height, img.width * 4);
        !written)
      return fail(written.error());
    return texture;
  }

  std::string error_;
  // Members are destroyed in reverse order of declaration, so the pipelines, buffer, sampler,
  // layouts and module are released before the context that holds the device. Keep the context
  // above them.
  gpu::GpuContext gpu_;
  gpu::Ref<WGPUShaderModule> module_;
  gpu::Ref<WGPUBindGroupLayout> bind_layout_;
  gpu::Ref<WGPUPipelineLayout> layout_;
  gpu::Ref<WGPUSampler> sampler_;
  gpu::Ref<WGPUBuffer> uniforms_;
  std::map<std::string, gpu::Ref<WGPURenderPipeline>, std::less<>> builtins_;
};

// ---- Comparing a drawn picture with its formula ---------------------------------------------------

constexpr uint32_t kW = 64, kH = 32;    // a 2:1 composition
// The extra hundredth leaves room for float rounding: a byte that is off by exactly one step must
// still pass, and two steps must not.
constexpr float kExact = 1.01f / 255;   // one quantisation step
constexpr float kSampled = 3.0f / 255;  // linear filtering weights differ slightly from ours

using Reference = std::function<V4(V2 uv, const Block& u)>;

// Samples at pixel centres, where the rasteriser evaluates the fragment: the first of 64 columns
// has uv.x = 0.5 / 64, about 0.0078.
V2 pixel_uv(const Image& img, int x, int y) { return {(x + 0.5f) / img.width, (y + 0.5f) / img.height}; }

// The worst channel decides, alpha included, so an error in one channel cannot be averaged away by
// the other three.
float max_difference(V4 a, V4 b) {
  V4 d = abs(a - b);
  return std::max({d.x, d.y, d.z, d.w});
}

std::string describe(V4 c) {
  return "(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.z) + ", " +
         std::to_string(c.w) + ")";
}

// A pixel is checked only where the formula is steady: nudging the pixel position (by 1/100 px) or
// the knobs (by 1e-4) must not move the reference by more than the tolerance.
// Pixels that sit on a hard edge of the pattern (a floor, step or fract) are skipped.
bool steady(const Reference& ref, V2 uv, const Block& u, V4 value, float tol, const Image& img) {
  // The nudge is a hundredth of a pixel in uv, 0.01 / 64 or about 0.00016 across a 64-pixel
  // picture.
  const float dx = 0.01f / img.width, dy = 0.01f / img.height;
  for (V2 d : {V2{dx, 0}, V2{-dx, 0}, V2{0, dy}, V2{0, -dy}})
    if (max_difference(clamp01(ref(uv + d, u)), value) > tol) return false;
  // Six tries cover three knobs in both directions: which / 2 selects the amount, first or second
  // parameter, and an odd number subtracts. Time and beat are not nudged, so a case has to choose
  // them clear of any jump, or rounding may put CPU and GPU on different sides.
  for (int which = 0; which < 6; ++which) {
    Block nudged = u;
    float* knobs[] = {&nudged.a.z, &nudged.p.x, &nudged.p.y};
    *knobs[which / 2] += (which % 2 ? -1e-4f : 1e-4f);
    if (max_difference(clamp01(ref(uv, nudged)), value) > tol) return false;
  }
  return true;
}

// Every steady pixel must match; at least half of the picture must be steady.
void expect_matches(const Image& drawn, const Reference& ref, const Block& u, float tol) {
  int checked = 0, wrong = 0;
  std::string first_wrong;
  for (int y = 0; y < static_cast<int>(drawn.height); ++y)
    for (int x = 0; x < static_cast<int>(drawn.width); ++x) {
      V2 uv = pixel_uv(drawn, x, y);
      // The formula's value is clamped because the 8-bit target saturates too; a bright sum such
      // as 1.5 would otherwise count as wrong against a stored 1.
      V4 want = clamp01(ref(uv, u));
      if (!steady(ref, uv, u, want, tol, drawn)) continue;
      ++checked;
      V4 got = drawn.at(x, y);
      // The short-circuit makes ++wrong run only for a mismatch, and the message is written for
      // the first one alone, so a fully wrong picture yields one readable line.
      if (max_difference(got, want) > tol && ++wrong == 1)
        first_wrong = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): got " + describe(got) + ", want " +
                      describe(want);
    }
  // Without this floor, a formula that is unsteady nearly everywhere would pass with hardly a
  // pixel compared. A 64 x 32 picture needs 1024 steady pixels.
  EXPECT_GE(checked, static_cast<int>(drawn.width * drawn.height / 2)) << "too few steady pixels";
  EXPECT_EQ(wrong, 0) << wrong << " of " << checked << " pixels differ; first: " << first_wrong;
}

// A macro rather than a function, because a failed ASSERT returns from the function it stands in;
// here that ends the test itself. It also declares the rig variable the test goes on to use.
#define ASSERT_RIG()     \
  Rig& rig = Rig::get(); \
  ASSERT_TRUE(rig.error().empty()) << rig.error()

Image draw_builtin(Rig& rig, const char* entry, const Block& u, const Image& t0, const Image& t1, uint32_t w = kW,
                   uint32_t h = kH) {
  auto pipeline = rig.builtin(entry);
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns an Image. The failure is recorded here, and the caller gets an empty picture, for
  // which the pixel loops do nothing.
  EXPECT_TRUE(pipeline.has_value()) << pipeline.error();
  if (!pipeline) return {};
  auto drawn = rig.draw(*pipeline, u, t0, t1, w, h);
  EXPECT_TRUE(drawn.has_value()) << drawn.error();
  return drawn ? *drawn : Image{};
}

// Gives the values that change nothing: no move, scale 1, stretch 1, no crops, white colour and a
// wipe fraction of 1. A bare Block is all zeros and would shrink the layer to nothing. The a
// vector stays zero, so tests set the opacity and mode themselves.
Block base_uniforms(uint32_t w = kW, uint32_t h = kH) {
  Block u;
  u.b = {static_cast<float>(w), static_cast<float>(h), 1, 1};
  u.p = {0, 0, 1, 0};
  u.color = {1, 1, 1, 1};
  u.xf = {0, 0, 1, 0};
  u.xf2 = {1, 1, 0, 0};
  return u;
}

const Image& dummy() {
  static const Image img = solid_image({0, 0, 0, 0});
  return img;
}

// ---- Generators -----------------------------------------------------------------------------------

V3 generator_reference(V2 uv, const Block& u) {
  // Returns the colour before clamping, as expect_matches clamps it. The mode is a.w truncated to
  // an integer, and the pattern comes from layer coordinates, except for Noise, which works on
  // target pixels, and Solid and Strobe, which need no position.
  V2 c = layer_coords(u, uv);
  float t = u.a.x, beat = u.a.y, pa = u.p.x, pb = u.p.y;
  V3 col = u.color.rgb();
  switch (static_cast<int>(u.a.w)) {
    case 0:
      return col;
    case 1: {
      float sc = 2 + 10 * pa;
      // Four sines add up to between -4 and 4, so the factor 0.125 keeps their share of the hue
      // within half a turn either way.
      float v = std::sin(c.x * sc + t) + std::sin((c.y * sc + t) * 0.7f) +
                std::sin((c.x + c.y) * sc * 0.5f + 1.3f * t) + std::sin(length(c) * sc * 1.5f - t);
      return hsv2rgb({v * 0.125f + 0.05f * t + pb, 0.85f, 1}) * col;
    }
    case 2: {
      // The bar count changes in whole steps: with pa = 0.37 it is 2 + floor(11.1) = 13. The shift
      // moves only when a new beat begins, since the beat is floored.
      float n = 2 + std::floor(30 * pa);
      float shift = std::floor(beat) * pb * 0.5f;
      return col * step(0.5f, fract(c.x * n + 0.25f * t + shift));
    }
    case 3: {
      float r = length(c);
      float ang = std::atan2(c.y, c.x);
      // The radius is held to at least 0.001 so that the centre does not divide by zero.
      float z = (0.1f + 0.5f * pa) / std::max(r, 0.001f) + t;
      float rings = step(0.5f, fract(z));
      // Eight spokes is a whole number, so the jump of atan2 from pi to -pi changes the value by
      // 8, which fract removes: no seam shows on the left.
      float spokes = step(0.5f, fract(ang / kTau * 8 + 0.1f * t));
      // With both values 0 or 1, the absolute difference is 1 where just one of them is set, which
      // makes the checkered tunnel wall. The smoothstep darkens the centre, where the rings get
      // ever narrower.
      float v = std::fabs(rings - spokes) * smoothstep(0, 0.25f, r);
      return hsv2rgb({0.05f * z + pb, 0.6f, 1}) * col * v;
    }
    case 4: {
      float n = 2 + std::floor(20 * pa);
      V2 cell = floor(c * n + V2{0.2f * t, 0});
      // An even cell sum halves to a whole number and gives 0; an odd one leaves 0.5, doubled to
      // 1.
      float v = std::fabs(fract((cell.x + cell.y) * 0.5f)) * 2;
      // Swaps the squares on odd beats when pb is above 0.5. Beat 3.5 floors to 3, half of it has
      // fraction 0.5, and the pattern inverts; beat 2.5 floors to 2, fraction 0, and it stays.
      if (pb > 0.5f && fract(std::floor(beat) * 0.5f) > 0.25f) v = 1 - v;
      return col * v;
    }
    case 5: {
      float grain = 1 + 30 * pa;
      // Cells are measured in target pixels from uv, so the layer's transform does not move the
      // noise. With pa = 0.1 a cell is 4 pixels wide.
      V2 cell = floor(uv * V2{u.b.x, u.b.y} / grain);
      float f = std::floor(30 * t);
      float n = hash(cell + f);
      V3 chroma{hash(cell + f + 1.7f), hash(cell + f + 3.1f), hash(cell + f + 5.3f)};
      return mix(splat<V3>(n), chroma, pb) * col;
    }
    case 6: {
      // The rate doubles in whole steps. With pb = 0.6 it is 2^2 = 4 flashes per beat, and pa =
      // 0.8 lights 0.05 + 0.4 = 0.45 of each. Beat 1.1 has phase 0.4 and is lit; beat 1.125 has
      // phase 0.5 and is dark.
      float rate = std::exp2(std::floor(4 * pb));
      float ph = fract(beat * rate);
      return ph < 0.05f + 0.5f * pa ? col : V3{};
    }
    case 7: {
      float h = c.x * 0.3f * (1 + 3 * pa) + 0.1f * t;
      return hsv2rgb({h, 1 - pb, 1}) * col;
    }
    default:
      return {};
  }
}

struct GeneratorCase {
  const char* name;
  int mode;
  float pa, pb, t, beat;
  V3 color;
  V4 xf{0, 0, 1, 0};
  V4 xf2{1, 1, 0, 0};
  float tol = 2.0f / 255;
};

TEST(CompositorWgsl, GeneratorsFollowTheirFormulas) {
  ASSERT_RIG();
  const GeneratorCase cases[] = {
      {"Solid", 0, 0.5f, 0.5f, 1.0f, 1.0f, {0.2f, 0.6f, 0.9f}},
      {"Plasma", 1, 0.3f, 0.2f, 1.7f, 0.5f, {1.0f, 0.8f, 0.6f}},
      {"Bars", 2, 0.37f, 0.6f, 0.4f, 3.2f, {0.9f, 0.3f, 1.0f}},
      {"Tunnel", 3, 0.4f, 0.1f, 0.9f, 0.0f, {1.0f, 1.0f, 0.7f}},
      {"Checker on an odd beat", 4, 0.33f, 0.8f, 0.6f, 3.5f, {0.7f, 1.0f, 0.4f}},
      {"Checker on an even beat", 4, 0.33f, 0.8f, 0.6f, 2.5f, {0.7f, 1.0f, 0.4f}},
      {"Noise", 5, 0.1f, 0.5f, 0.05f, 0.0f, {1.0f, 0.9f, 0.8f}, {0, 0, 1, 0}, {1, 1, 0, 0}, 4.0f / 255},
      {"Strobe just past its duty", 6, 0.8f, 0.6f, 0.0f, 1.125f, {1.0f, 1.0f, 1.0f}},
      {"Strobe just inside its duty", 6, 0.8f, 0.6f, 0.0f, 1.1f, {0.8f, 0.2f, 0.4f}},
      {"Strobe at the start of a flash", 6, 0.0f, 1.0f, 0.0f, 3.002f, {0.8f, 0.2f, 0.4f}},
      {"Gradient", 7, 0.5f, 0.3f, 2.0f, 0.0f, {1.0f, 1.0f, 1.0f}},
      {"Checker moved, scaled, rotated and stretched",
       4,
       0.3f,
       0.0f,
       0.2f,
       0.0f,
       {1, 1, 1},
       {0.1f, -0.05f, 1.5f, 0.4f},
       {1.2f, 0.8f, 0, 0}},
      {"Gradient rotated a quarter turn", 7, 0.2f, 0.0f, 0.0f, 0.0f, {1, 1, 1}, {0, 0, 1, 1.5707963f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block u = base_uniforms();
    u.a = {c.t, c.beat, 1, static_cast<float>(c.mode)};
    u.p = {c.pa, c.pb, 1, 0};
    u.color = with_alpha(c.color, 1);
    u.xf = c.xf;
    u.xf2 = c.xf2;
    Image drawn = draw_builtin(rig, "fs_generator", u, dummy(), dummy());
    expect_matches(
        drawn, [](V2 uv, const Block& uu) { return with_alpha(generator_reference(uv, uu), 1); }, u, c.tol);
  }
}

TEST(CompositorWgsl, GeneratorModeOutsideTheListGivesOpaqueBlack) {
  ASSERT_RIG();
  // One past the last mode, one well past it and a negative one. The colour is white, so a mode
  // that fell back to Solid would show at once.
  for (float mode : {8.0f, 12.0f, -1.0f}) {
    SCOPED_TRACE(mode);
    Block u = base_uniforms();
    u.a = {1, 1, 1, mode};
    u.color = {1, 1, 1, 1};
    Image drawn = draw_builtin(rig, "fs_generator", u, dummy(), dummy());
    for (size_t i = 0; i < drawn.rgba.size(); i += 4) {
      ASSERT_EQ(drawn.rgba[i] + drawn.rgba[i + 1] + drawn.rgba[i + 2], 0) << "pixel " << i / 4;
      ASSERT_EQ(drawn.rgba[i + 3], 255) << "pixel " << i / 4;
    }
  }
}

// ---- Effects ---------------------------------------------------------------------------------------

// The layer picture the effects work on: smooth ramps, a wave, a bright square with hard edges and
// alpha falling from top to bottom.
const Image& effect_input() {
  // Built once and stored as bytes. The GPU and the references read these same bytes, so the
  // rounding of the ramps is not counted as an error of the effect.
  static const Image img = make_image(kW, kH, [](int x, int y) {
    bool square = x >= 24 && x < 40 && y >= 10 && y < 22;
    float r = square ? 1.0f : x / float(kW - 1);
    float g = square ? 0.95f : y / float(kH - 1);
    float b = 0.5f + 0.5f * std::sin(x * 0.35f + y * 0.65f);
    return V4{r, g, b, 1.0f - 0.4f * y / float(kH - 1)};
  });
  return img;
}

// Modes that only recolour go through keep_alpha and retain the pixel's own alpha. Modes that move
// the picture return the whole sample, so alpha travels with the colour.
V4 effect_reference(V2 uv, const Block& u, const Image& img) {
  auto sample0 = [&](V2 at) { return bilinear(img, at); };
  float amt = u.a.z, prm = u.p.x, t = u.a.x, beat = u.a.y, asp = u.b.x / u.b.y;
  V2 px = 1.0f / V2{u.b.x, u.b.y};
  V4 src = sample0(uv);
  V3 rgb = src.rgb();
  auto keep_alpha = [&](V3 c) { return with_alpha(c, src.w); };
  switch (static_cast<int>(u.a.w)) {
    case 0: {
      V3 hsv = rgb2hsv(rgb);
      hsv.x = fract(hsv.x + amt);
      return keep_alpha(hsv2rgb(hsv));
    }
    case 1:
      return keep_alpha(mix(rgb, 1.0f - rgb, amt));
    case 2: {
      // Amount 0 gives as many cell rows as the target has pixel rows, which leaves the picture
      // unchanged; amount 1 gives 6. Multiplying the columns by the aspect keeps cells square.
      float cells = mix(u.b.y, 6.0f, std::pow(amt, 0.35f));
      V2 grid{cells * asp, cells};
      return sample0((floor(uv * grid) + 0.5f) / grid);
    }
    case 3: {
      float segs = 2 + std::floor(12 * prm);
      V2 q = (uv - 0.5f) * V2{asp, 1};
      float r = length(q);
      float a = std::atan2(q.y, q.x) + t * amt;
      float seg = kTau / segs;
      // Folds the angle into half a segment: fract minus 0.5 runs from -0.5 to 0.5 within each
      // segment, and the absolute value mirrors one half onto the other.
      a = std::fabs(fract(a / seg + 0.5f) - 0.5f) * seg;
      return sample0(V2{std::cos(a), std::sin(a)} * r / V2{asp, 1} + 0.5f);
    }
    case 4: {
      V2 m = uv;
      if (prm > 0.5f)
        m.y = 0.5f - std::fabs(m.y - 0.5f);
      else
        m.x = 0.5f - std::fabs(m.x - 0.5f);
      return mix(src, sample0(m), amt);
    }
    case 5: {
      V2 d = V2{std::cos(kTau * prm), std::sin(kTau * prm)} * amt * 0.05f;
      V4 r = sample0(uv + d), b = sample0(uv - d);
      // Red and blue come from opposite sides and green stays put. Alpha is the largest of the
      // three samples, so a shifted fringe is not cut off where the centre is more transparent.
      return {r.x, src.y, b.z, std::max({src.w, r.w, b.w})};
    }
    case 6: {
      // Adding 0.5 before the floor rounds to the nearest level. Amount 0 still leaves 32 levels,
      // so this effect has no neutral setting there.
      float levels = mix(32.0f, 2.0f, amt);
      return keep_alpha(floor(rgb * levels + 0.5f) / levels);
    }
    case 7: {
      float f = 4 + 40 * prm;
      V2 d = V2{std::sin(uv.y * f + 4 * t), std::cos(uv.x * f + 3 * t)} * amt * 0.04f;
      return sample0(uv + d);
    }
    case 8: {
      V2 q = (uv - 0.5f) * V2{asp, 1};
      q = rot2(q, -amt * kTau) / (1 + 4 * prm);
      return sample0(q / V2{asp, 1} + 0.5f);
    }
    case 9: {
      // Neutral at amount 0.5 and parameter 0.5, where contrast is 1 and brightness 0; amount 0
      // subtracts a full 1 and gives black at moderate contrast.
      float contrast = 2 * prm, bright = 2 * (amt - 0.5f);
      return keep_alpha(clamp01((rgb - 0.5f) * contrast + 0.5f + bright));
    }
    case 10: {
      auto l = [&](float dx, float dy) { return luma(sample0(uv + V2{dx * px.x, dy * px.y}).rgb()); };
      float tl = l(-1, -1), tc = l(0, -1), tr = l(1, -1), ml = l(-1, 0), mr = l(1, 0), bl = l(-1, 1), bc = l(0, 1),
            br = l(1, 1);
      // A Sobel filter on brightness: right column minus left, and below bottom row minus top, the
      // middle samples counting double. A flat area gives 0 in both.
      float gx = -tl - 2 * ml - bl + tr + 2 * mr + br;
      float gy = -tl - 2 * tc - tr + bl + 2 * bc + br;
      float e = clamp01(length(V2{gx, gy}) * (1 + 4 * prm));
      return keep_alpha(mix(rgb, rgb * e + e * prm * 0.5f, amt));
    }
    case 11: {
      float r = 0.02f * amt;
      V4 sum = src;
      for (int i = 0; i < 12; ++i) {
        float ang = kTau * i / 12.0f;
        V2 d{std::cos(ang) / asp, std::sin(ang)};
        sum = sum + sample0(uv + d * r) + sample0(uv + 0.5f * d * r);
      }
      // The divisor is the number of samples: the pixel itself plus two rings of twelve. Changing
      // the loop count means changing it too.
      return sum / 25.0f;
    }
    case 12: {
      V2 q = (uv - 0.5f) * V2{asp, 1};
      float soft = 0.1f + 0.6f * prm;
      float v = 1 - smoothstep(0.75f - soft, 0.75f, length(q) * (0.6f + amt));
      return keep_alpha(rgb * mix(1.0f, v, amt));
    }
    case 13: {
      float n = 1 + std::floor(7 * prm);
      return mix(src, sample0(fract(uv * n)), amt);
    }
    case 14:
      return keep_alpha(mix(rgb, hsv2rgb({prm, 0.8f, 1}) * luma(rgb), amt));
    case 15: {
      float slices = 4 + std::floor(40 * prm);
      float row = std::floor(uv.y * slices);
      float h = hash({row, std::floor(4 * beat)});
      // A row is shifted only when its hash exceeds 1 - amt. At amount 0 the limit is 1, which
      // fract does not reach, so no row moves.
      float shift = h > 1 - amt ? (h - 0.5f) * amt * 0.3f : 0.0f;
      V4 g = sample0({uv.x + shift, uv.y});
      V4 r = sample0({uv.x + 1.5f * shift, uv.y});
      return {r.x, g.y, g.z, g.w};
    }
    case 16: {
      float lines = u.b.y * (0.1f + 0.4f * prm);
      float s = 0.5f + 0.5f * std::sin(uv.y * lines * kPi);
      return keep_alpha(rgb * mix(1.0f, s, amt));
    }
    case 17: {
      V2 q = (uv - 0.5f) * V2{asp, 1};
      float radius = 0.1f + 0.9f * prm;
      float f = std::max(0.0f, 1 - length(q) / radius);
      // The turn fades to nothing at the radius through f squared. The neutral amount is 0.5;
      // amount 0 turns the centre by minus two pi.
      q = rot2(q, (amt - 0.5f) * 4 * kPi * f * f);
      return sample0(q / V2{asp, 1} + 0.5f);
    }
    case 18:
      return keep_alpha(mix(rgb, splat<V3>(step(prm, luma(rgb))), amt));
    case 19: {
      // With prm = 0.3 the rate is 2^1 = 2. Beat 2.7 has phase 0.4 and stays lit, and beat 2.9 has
      // phase 0.8 and is dimmed by the amount.
      float rate = std::exp2(std::floor(4 * prm));
      bool on = fract(beat * rate) < 0.5f;
      return keep_alpha(on ? rgb : rgb * (1 - amt));
    }
    case 20: {
      V2 rad = (0.004f + 0.03f * prm) * V2{1 / asp, 1};
      V3 glow{};
      for (int i = 0; i < 12; ++i) {
        float ang = kTau * i / 12.0f;
        float ring = i % 2 == 0 ? 0.5f : 1.0f;
        // Only what exceeds 0.45 in a channel glows; the vmax stops darker samples from taking
        // light away. Every other sample sits at half the radius.
        glow = glow + vmax(sample0(uv + V2{std::cos(ang), std::sin(ang)} * rad * ring).rgb() - 0.45f, V3{});
      }
      return keep_alpha(rgb + glow / 12.0f * amt * 3.0f);
    }
    case 21: {
      float cells = mix(140.0f, 24.0f, prm);
      V2 grid{cells * asp, cells};
      V4 s = sample0((floor(uv * grid) + 0.5f) / grid);
      float l = luma(s.rgb());
      float d = length(fract(uv * grid) - 0.5f);
      // The dot's radius grows with the cell's brightness, so dark cells nearly vanish. The edge
      // is a ramp 0.08 wide.
      float spot = 1 - smoothstep(0.75f * l - 0.08f, 0.75f * l, d);
      // Dividing by the brightness keeps the ink strong, since the dot's size already carries it.
      // The floor of 0.05 avoids dividing by zero in black cells.
      V3 ink = s.rgb() / std::max(l, 0.05f) * spot;
      return keep_alpha(mix(rgb, clamp01(ink), amt));
    }
    case 22: {
      float size = 1 + 6 * prm;
      V2 g = floor(uv * V2{u.b.x, u.b.y} / size) + fract(17.3f * t) * 100.0f;
      return keep_alpha(rgb + (hash(g) - 0.5f) * amt * 0.7f);
    }
    case 23: {
      V2 d = (1 + 3 * prm) * px;
      V4 blur =
          (sample0(uv + V2{d.x, 0}) + sample0(uv - V2{d.x, 0}) + sample0(uv + V2{0, d.y}) + sample0(uv - V2{0, d.y})) *
          0.25f;
      return keep_alpha(clamp01(rgb + (rgb - blur.rgb()) * amt * 4.0f));
    }
    case 24: {
      V2 q = centered(u, uv);
      // Amount 0.5 is neutral. With prm = 0.5, amount 0.8 gives k = 0.9 and amount 0.2 gives -0.9.
      // For k = 0.9 the corner (1, 0.5) is scaled by 1 + 0.9 * 1.25 = 2.125, falls outside the
      // picture and becomes transparent.
      float k = (amt - 0.5f) * 2 * (0.5f + 2 * prm);
      V2 s = uncenter(u, q * (1 + k * dot(q, q)));
      bool inside = s.x >= 0 && s.x <= 1 && s.y >= 0 && s.y <= 1;
      return inside ? sample0(clamp01(s)) : V4{};
    }
    case 25: {
      V2 q = centered(u, uv);
      V4 sum{};
      for (int i = 0; i < 12; ++i) {
        float k = i / 12.0f;
        sum = sum + sample0(clamp01(uncenter(u, rot2(q * (1 - 0.35f * k * amt), 0.6f * k * prm * amt))));
      }
      return sum / 12.0f;
    }
    case 26: {
      V3 dark = hsv2rgb({prm, 0.85f, 0.25f});
      V3 light = hsv2rgb({fract(prm + 0.5f), 0.55f, 1});
      return keep_alpha(mix(rgb, mix(dark, light, luma(rgb)), amt));
    }
    case 27: {
      V3 solarized = zip(rgb, splat<V3>(prm), [](float x, float level) { return x > level ? 1 - x : x; });
      return keep_alpha(mix(rgb, solarized, amt));
    }
    case 28: {
      float rate = 4 + 56 * prm;
      float n = std::floor(t * rate);
      // The two hashes take n in different places, so x and y jump independently. n is floored, so
      // the picture holds still between jumps: at rate 32, time 0.77 gives step 24.
      V2 j = V2{hash({n, 1}), hash({2, n})} - 0.5f;
      return sample0(clamp01(uv + j * amt * 0.12f * V2{1 / asp, 1}));
    }
    case 29: {
      V2 d = (1 + 3 * prm) * px;
      float e = 0.5f + 4 * (luma(sample0(uv - d).rgb()) - luma(sample0(uv + d).rgb()));
      return keep_alpha(mix(rgb, splat<V3>(e), amt));
    }
    default:
      return src;
  }
}

Block effect_uniforms(int mode, float amt, float prm, float t = 0.0f, float beat = 0.0f) {
  Block u = base_uniforms();
  u.a = {t, beat, amt, static_cast<float>(mode)};
  u.p = {prm, 0, 1, 0};
  return u;
}

struct EffectCase {
  const char* name;
  int mode;
  float amt, prm, t = 0.0f, beat = 0.0f;
  float tol = kSampled;
};

TEST(CompositorWgsl, EffectsFollowTheirFormulas) {
  ASSERT_RIG();
  const EffectCase cases[] = {
      {"HueShift", 0, 0.3f, 0.0f, 0, 0, 1.5f / 255},
      {"Invert", 1, 0.6f, 0.0f, 0, 0, kExact},
      {"Pixelate", 2, 0.5f, 0.0f},
      {"Kaleidoscope", 3, 0.5f, 0.4f, 1.0f},
      {"Mirror left onto right", 4, 0.8f, 0.2f},
      {"Mirror top onto bottom", 4, 0.8f, 0.8f},
      {"RgbSplit", 5, 0.6f, 0.15f},
      {"Posterize", 6, 0.3f, 0.0f, 0, 0, kExact},
      {"Wave", 7, 0.7f, 0.3f, 0.5f},
      {"ZoomRotate", 8, 0.1f, 0.25f},
      {"BrightnessContrast", 9, 0.6f, 0.7f, 0, 0, kExact},
      {"Edges", 10, 0.8f, 0.4f},
      {"Blur", 11, 0.8f, 0.0f},
      {"Vignette", 12, 0.7f, 0.3f, 0, 0, 2.0f / 255},
      {"Tile", 13, 0.7f, 0.27f},
      {"Colorize", 14, 0.7f, 0.6f, 0, 0, kExact},
      {"Glitch", 15, 0.8f, 0.2f, 0.0f, 1.3f},
      {"Scanlines", 16, 0.7f, 0.3f, 0, 0, 2.0f / 255},
      {"Twirl", 17, 0.8f, 0.6f},
      {"Threshold", 18, 0.9f, 0.45f, 0, 0, kExact},
      {"Strobe lit", 19, 0.7f, 0.3f, 0.0f, 2.7f, kExact},
      {"Strobe dark", 19, 0.7f, 0.3f, 0.0f, 2.9f, kExact},
      {"Bloom", 20, 1.0f, 1.0f},
      {"Halftone", 21, 0.8f, 0.9f},
      {"Grain", 22, 0.5f, 0.2f, 0.3f},
      {"Sharpen", 23, 0.5f, 0.0f},
      {"Fisheye pincushion", 24, 0.8f, 0.5f},
      {"Fisheye barrel", 24, 0.2f, 0.5f},
      {"RadialBlur", 25, 0.8f, 0.5f},
      {"Duotone", 26, 0.8f, 0.3f, 0, 0, kExact},
      {"Solarize", 27, 0.9f, 0.55f, 0, 0, kExact},
      {"Shake", 28, 0.8f, 0.5f, 0.77f},
      {"Emboss", 29, 0.8f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block u = effect_uniforms(c.mode, c.amt, c.prm, c.t, c.beat);
    Image drawn = draw_builtin(rig, "fs_effect", u, effect_input(), dummy());
    expect_matches(
        drawn, [](V2 uv, const Block& uu) { return effect_reference(uv, uu, effect_input()); }, u, c.tol);
  }
}

// With amount 0 an effect leaves the picture as it is, except the few whose neutral point lies
// elsewhere: Kaleidoscope (3), Posterize (6), ZoomRotate (8), BrightnessContrast (9), Twirl (17)
// and Fisheye (24).
TEST(CompositorWgsl, EffectsAtAmountZeroLeaveThePictureUnchanged) {
  ASSERT_RIG();
  // The parameter, time and beat below are not zero, so a mode that let any of them through at
  // amount 0 would be caught.
  const std::vector<int> not_neutral = {3, 6, 8, 9, 17, 24};
  for (int mode = 0; mode < 30; ++mode) {
    if (std::ranges::find(not_neutral, mode) != not_neutral.end()) continue;
    SCOPED_TRACE(mode);
    Image drawn =
        draw_builtin(rig, "fs_effect", effect_uniforms(mode, 0.0f, 0.3f, 0.4f, 1.6f), effect_input(), dummy());
    // The loop below indexes both pictures by one counter, so the sizes must agree first; an empty
    // picture from a failed draw ends the test here.
    ASSERT_EQ(drawn.rgba.size(), effect_input().rgba.size());
    int worst = 0;
    for (size_t i = 0; i < drawn.rgba.size(); ++i)
      worst = std::max(worst, std::abs(drawn.rgba[i] - effect_input().rgba[i]));
    EXPECT_LE(worst, 1);
  }
}

TEST(CompositorWgsl, EffectModeOutsideTheListReturnsTheInput) {
  ASSERT_RIG();
  for (float mode : {30.0f, 45.0f, -1.0f}) {
    SCOPED_TRACE(mode);
    Image drawn = draw_builtin(rig, "fs_effect", effect_uniforms(static_cast<int>(mode), 1.0f, 1.0f, 1.0f, 1.0f),
                               effect_input(), dummy());
    // Byte for byte, with no tolerance: target and input have the same size, so each pixel samples
    // exactly at a texel centre.
    EXPECT_EQ(drawn.rgba, effect_input().rgba);
  }
}

// ---- Blend modes and the composite -----------------------------------------------------------------

V3 blend_reference(V3 base, V3 top, int mode) {
  auto per_channel = [&](float (*f)(float, float)) { return zip(base, top, f); };
  switch (mode) {
    case 1:
      return base + top;
    case 2:
      return base * top;
    case 3:
      return 1.0f - (1.0f - base) * (1.0f - top);
    case 4:
      // The picture below decides which half applies. Base 0.75 with top 0.4 gives 1 - 2 * 0.25 *
      // 0.6 = 0.7, and base 0.2 with top 0.7 gives 0.28.
      return per_channel([](float b, float s) { return b < 0.5f ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s); });
    case 5:
      return abs(base - top);
    case 6:
      return vmax(base, top);
    case 7:
      return vmin(base, top);
    default:
      return top;
  }
}

V4 composite_reference(V2 uv, const Block& u, const Image& below, const Image& layer) {
  // Both pictures have the target's size, so they are read at texel centres.
  V4 base = texel_at(below, uv), top = texel_at(layer, uv);
  // The transform in xf shapes only the crop mask here. The layer picture itself is read at the
  // plain uv, so a shifted layer must arrive already drawn in place.
  float alpha = top.w * u.a.z * crop_mask(u, uv);
  // The blend is clamped before it is mixed in. Adding 0.9 and 0.6 gives 1.5, clamped to 1, and at
  // alpha 0.6 the result is 0.96; unclamped it would be 1.26 and show as full white.
  V3 mixed = clamp01(blend_reference(base.rgb(), top.rgb(), static_cast<int>(u.a.w)));
  return with_alpha(mix(base.rgb(), mixed, alpha), 1 - (1 - base.w) * (1 - alpha));
}

// Pairs of (below, layer) colours side by side, one texel each.
const std::array<std::pair<V4, V4>, 8> kBlendPairs = {{
    {{0.2f, 0.5f, 0.9f, 1.0f}, {0.7f, 0.3f, 0.1f, 1.0f}},
    {{0.9f, 0.1f, 0.4f, 1.0f}, {0.6f, 0.8f, 0.2f, 0.6f}},
    {{0.0f, 0.0f, 0.0f, 0.0f}, {0.5f, 0.25f, 1.0f, 0.8f}},
    {{1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}},
    {{0.3f, 0.6f, 0.45f, 0.5f}, {0.3f, 0.6f, 0.45f, 1.0f}},
    {{0.75f, 0.25f, 0.55f, 1.0f}, {0.4f, 0.9f, 0.65f, 0.3f}},
    {{0.1f, 0.8f, 0.6f, 1.0f}, {0.95f, 0.05f, 0.5f, 1.0f}},
    {{0.45f, 0.55f, 0.5f, 1.0f}, {0.0f, 1.0f, 0.2f, 1.0f}},
}};

TEST(CompositorWgsl, BlendModesFollowTheirFormulas) {
  ASSERT_RIG();
  // Eight texels drawn to an 8 x 1 target put each pair on a pixel of its own, with no filtering
  // between neighbours.
  const Image below = make_image(8, 1, [](int x, int) { return kBlendPairs[x].first; });
  const Image layer = make_image(8, 1, [](int x, int) { return kBlendPairs[x].second; });
  const struct {
    const char* name;
    float mode;
  } modes[] = {{"Normal", 0},
               {"Add", 1},
               {"Multiply", 2},
               {"Screen", 3},
               {"Overlay", 4},
               {"Difference", 5},
               {"Lighten", 6},
               {"Darken", 7},
               {"index 8 as Normal", 8},
               {"index 11 as Normal", 11}};
  for (const auto& m : modes) {
    for (float layer_alpha : {1.0f, 0.8f}) {
      SCOPED_TRACE(std::string(m.name) + " at layer alpha " + std::to_string(layer_alpha));
      Block u = base_uniforms(8, 1);
      u.a = {1.0f, 2.0f, layer_alpha, m.mode};
      Image drawn = draw_builtin(rig, "fs_composite", u, below, layer, 8, 1);
      expect_matches(
          drawn, [&](V2 uv, const Block& uu) { return composite_reference(uv, uu, below, layer); }, u, kExact);
    }
  }
}

TEST(CompositorWgsl, BlendModeEdgeCases) {
  ASSERT_RIG();
  const Image white = solid_image({1, 1, 1, 1});
  const Image grey = solid_image({0.3f, 0.5f, 0.7f, 1});
  const struct {
    const char* name;
    float mode;
    const Image& below;
    const Image& layer;
    std::array<uint8_t, 4> want;
  } cases[] = {
      {"Add with white gives white", 1, grey, white, {255, 255, 255, 255}},
      {"Screen with white gives white", 3, grey, white, {255, 255, 255, 255}},
      {"Difference of one picture gives black", 5, grey, grey, {0, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block u = base_uniforms(4, 4);
    u.a = {0, 0, 1, c.mode};
    Image drawn = draw_builtin(rig, "fs_composite", u, c.below, c.layer, 4, 4);
    // Exact bytes are asked for, because these sums land on 0 or 1. Difference gives black colour,
    // yet alpha stays 255, as blend modes touch only the colour.
    for (size_t i = 0; i < drawn.rgba.size(); i += 4)
      ASSERT_EQ((std::array<uint8_t, 4>{drawn.rgba[i], drawn.rgba[i + 1], drawn.rgba[i + 2], drawn.rgba[i + 3]}),
                c.want);
  }
}

struct CompositeCase {
  const char* name;
  V4 xf;
  V4 xf2;
  V4 xf3;
  // Set for cases that must leave no trace of the layer; the test then also demands the picture
  // below byte for byte, which is stricter than the formula check.
  bool layer_vanishes = false;
};

TEST(CompositorWgsl, CompositeCropsTheLayerInItsOwnSpace) {
  ASSERT_RIG();
  const Image& below = effect_input();
  // The colours change from one texel to the next with periods 3 and 5, so reading the layer even
  // one texel off would show.
  const Image layer = make_image(kW, kH, [](int x, int y) { return V4{0.9f, 0.2f * (x % 3), 0.1f * (y % 5), 0.9f}; });
  const CompositeCase cases[] = {
      {"no crop", {0, 0, 1, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}},
      {"crop left and top", {0, 0, 1, 0}, {1, 1, 0.25f, 0}, {0.1f, 0, 0, 0}},
      {"crop right and bottom", {0, 0, 1, 0}, {1, 1, 0, 0.3f}, {0, 0.2f, 0, 0}},
      {"crops follow position, scale, stretch and rotation",
       {0.15f, -0.1f, 0.8f, 0.6f},
       {1.2f, 0.9f, 0.1f, 0.2f},
       {0.15f, 0.05f, 0, 0}},
      {"left and right crops past each other", {0, 0, 1, 0}, {1, 1, 0.6f, 0.5f}, {0, 0, 0, 0}, true},
      {"top and bottom crops past each other", {0, 0, 1, 0}, {1, 1, 0, 0}, {0.7f, 0.4f, 0, 0}, true},
      {"scale 0 shrinks the layer to nothing", {0, 0, 0, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}, true},
      {"negative stretch shrinks the layer to nothing", {0, 0, 1, 0}, {-1, 1, 0, 0}, {0, 0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block u = base_uniforms();
    u.a = {0, 0, 1, 0};
    u.xf = c.xf;
    u.xf2 = c.xf2;
    u.xf3 = c.xf3;
    Image drawn = draw_builtin(rig, "fs_composite", u, below, layer);
    expect_matches(
        drawn, [&](V2 uv, const Block& uu) { return composite_reference(uv, uu, below, layer); }, u, kExact);
    if (c.layer_vanishes) {
      EXPECT_EQ(drawn.rgba, below.rgba);
    }
  }
}

// ---- Media source ----------------------------------------------------------------------------------

V4 source_reference(V2 uv, const Block& u, const Image& picture) {
  V2 c = layer_coords(u, uv);
  float comp = aspect(u);
  float src = u.b.z / std::max(u.b.w, 1.0f);
  // Fits the whole picture inside the target. On a 2:1 target a 16 x 2 picture has src = 8 and
  // gets size (2, 0.25), a band across the width; a square one gets (1, 1), with bars at the
  // sides.
  V2 size = src > comp ? V2{comp, comp / src} : V2{src, 1};
  V2 s = c / size + 0.5f;
  bool inside = s.x >= 0 && s.x <= 1 && s.y >= 0 && s.y <= 1;
  // The wipe is measured along the picture, not the target, so it follows the layer's move and
  // rotation.
  bool wiped = u.p.w > 0.5f && s.x > u.p.z;
  if (!inside || wiped) return {};
  return bilinear(picture, clamp01(s)) * with_alpha(u.color.rgb(), u.a.z);
}

struct SourceCase {
  const char* name;
  const Image* picture;
  V4 b_source;  // source width and height go into b.z, b.w
  V4 p{0, 0, 1, 0};
  V4 color{1, 1, 1, 1};
  float opacity = 1.0f;
  V4 xf{0, 0, 1, 0};
  V4 xf2{1, 1, 0, 0};
};

TEST(CompositorWgsl, SourceFitsThePictureAndAppliesTheLayer) {
  ASSERT_RIG();
  const Image square = make_image(8, 8, [](int x, int y) { return V4{x / 7.0f, y / 7.0f, 0.6f, 1.0f - 0.05f * x}; });
  const Image wide = make_image(16, 2, [](int x, int y) {
    return V4{x / 15.0f, 0.3f + 0.5f * y, 1.0f - x / 15.0f, 1};
  });
  const SourceCase cases[] = {
      {"square picture fills the height with bars at the sides", &square, {0, 0, 8, 8}},
      {"wide picture fills the width", &wide, {0, 0, 16, 2}},
      {"text wipe shows the part left of the fraction", &square, {0, 0, 8, 8}, {0.5f, 0.5f, 0.4f, 1}},
      {"wipe flag below 0.5 wipes nothing", &square, {0, 0, 8, 8}, {0.5f, 0.5f, 0.4f, 0.4f}},
      {"clip colour tints and opacity scales alpha", &square, {0, 0, 8, 8}, {0, 0, 1, 0}, {0.5f, 1.0f, 0.8f, 1}, 0.6f},
      {"moved, scaled, rotated and stretched",
       &square,
       {0, 0, 8, 8},
       {0, 0, 1, 0},
       {1, 1, 1, 1},
       1.0f,
       {0.2f, 0.1f, 0.7f, 0.5f},
       {1.3f, 0.9f, 0, 0}},
      {"source height 0 counts as 1", &square, {0, 0, 8, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block u = base_uniforms();
    u.a = {1.0f, 2.0f, c.opacity, 0};
    // Only the source size is taken from the case; b.x and b.y keep the target size, on which the
    // aspect depends.
    u.b.z = c.b_source.z;
    u.b.w = c.b_source.w;
    u.p = c.p;
    u.color = c.color;
    u.xf = c.xf;
    u.xf2 = c.xf2;
    Image drawn = draw_builtin(rig, "fs_source", u, *c.picture, dummy());
    expect_matches(
        drawn, [&](V2 uv, const Block& uu) { return source_reference(uv, uu, *c.picture); }, u, kSampled);
  }
}

TEST(CompositorWgsl, SourceWithoutItsPictureIsTransparent) {
  ASSERT_RIG();
  Block u = base_uniforms();
  u.a = {0, 0, 1, 0};
  Image drawn = draw_builtin(rig, "fs_source", u, dummy(), dummy());
  EXPECT_EQ(drawn.rgba, std::vector<uint8_t>(kW * kH * 4, 0));
}

// ---- Master output ---------------------------------------------------------------------------------

TEST(CompositorWgsl, MasterScalesByOpacityAndIsAlwaysOpaque) {
  ASSERT_RIG();
  for (float opacity : {1.0f, 0.5f, 0.0f}) {
    SCOPED_TRACE(opacity);
    Block u = base_uniforms();
    u.a = {0, 0, opacity, 0};
    Image drawn = draw_builtin(rig, "fs_master", u, effect_input(), dummy());
    // The picture lands the right way up: texel (0, 0) of the input is the top left pixel.
    expect_matches(
        drawn, [](V2 uv, const Block& uu) { return with_alpha(texel_at(effect_input(), uv).rgb() * uu.a.z, 1); }, u,
        kExact);
  }
  // Repeats opacity 0 without tolerance: the colour must be exactly black and alpha exactly 255.
  Block off = base_uniforms();
  off.a = {0, 0, 0, 0};
  Image black = draw_builtin(rig, "fs_master", off, effect_input(), dummy());
  for (size_t i = 0; i < black.rgba.size(); i += 4)
    ASSERT_EQ((std::array<uint8_t, 4>{black.rgba[i], black.rgba[i + 1], black.rgba[i + 2], black.rgba[i + 3]}),
              (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

// ---- What custom shaders get from the module ---------------------------------------------------------

Result<Image> draw_custom(Rig& rig, ShaderKind kind, std::string_view code, const Block& u, const Image& t0,
                          const Image& t1) {
  auto pipeline = rig.custom(kind, code);
  if (!pipeline) return fail(pipeline.error());
  return rig.draw(pipeline->get(), u, t0, t1, kW, kH);
}

// The shape functions return a signed distance: negative inside, zero on the outline, positive
// outside. The fill, stroke, shadow and shade functions below rely on that sign.
float sd_circle(V2 p, float r) { return length(p) - r; }
// Not a true distance: it is zero on the outline and scaled by the smaller radius elsewhere, so
// the reference has to use the same approximation as the shader.
float sd_ellipse(V2 p, V2 r) { return (length(p / r) - 1) * std::min(r.x, r.y); }
float sd_box(V2 p, V2 b) {
  V2 d = abs(p) - b;
  // The first term measures outside the box, the second inside. For a half size of (0.4, 0.2), the
  // point (0.5, 0.1) gives 0.1 and the centre gives -0.2.
  return length(vmax(d, V2{})) + std::min(std::max(d.x, d.y), 0.0f);
}
float sd_segment(V2 p, V2 a, V2 b, float w) {
  // Projects p onto the segment and clamps to its ends. With a equal to b this is 0 / 0, so the
  // single-point case compares with a circle instead.
  float h = clamp01(dot(p - a, b - a) / dot(b - a, b - a));
  return length(p - a - (b - a) * h) - w;
}
float sd_triangle(V2 p, V2 a, V2 b, V2 c) {
  V2 e[3] = {b - a, c - b, a - c};
  V2 r[3] = {p - a, p - b, p - c};
  // The winding of the corners sets this sign, so both corner orders give the same inside.
  float s = e[0].x * e[2].y - e[0].y * e[2].x > 0 ? 1.0f : -1.0f;
  V2 d{1e30f, 1e30f};
  for (int i = 0; i < 3; ++i) {
    V2 q = r[i] - e[i] * clamp01(dot(r[i], e[i]) / dot(e[i], e[i]));
    // Keeps the smallest squared distance and, separately, the smallest side test. The second
    // stays positive only when p is on the inner side of all three edges.
    d = vmin(d, V2{dot(q, q), s * (r[i].x * e[i].y - r[i].y * e[i].x)});
  }
  return -std::sqrt(d.x) * (d.y > 0 ? 1.0f : d.y < 0 ? -1.0f : 0.0f);
}
// k must not be 0 here, as it divides; the test for k = 0 compares with std::min. Where a equals
// b, the result dips by k / 4, which is 0.05 for k = 0.2.
float sd_smin(float a, float b, float k) {
  float h = clamp01(0.5f + 0.5f * (b - a) / k);
  return mix(b, a, h) - k * h * (1 - h);
}
float sd_fill(float d) { return 1 - smoothstep(-0.002f, 0.002f, d); }
float sd_stroke(float d, float w) { return 1 - smoothstep(w - 0.002f, w + 0.002f, std::fabs(d)); }
float sd_shadow(float d, float blur) { return 1 - smoothstep(0, blur, d); }
float sd_shade(float d, V2 light, V2 p) {
  // The small offset keeps the length from being zero at the origin.
  V2 n = p + 0.0001f;
  return 0.55f + 0.45f * clamp01(-40 * d) * (0.5f + 0.5f * dot(n / length(n), light / length(light)));
}

struct ToolkitCase {
  const char* name;
  const char* wgsl;  // a scalar of uv and p, drawn as grey 0.5 + 0.5 v
  std::function<float(V2 uv, V2 p)> cpu;
};

TEST(CompositorWgsl, ShapeToolkitAndHelpersServeCustomGenerators) {
  ASSERT_RIG();
  // These corners repeat the numbers written in the shader strings of the two triangle cases;
  // change them together.
  const V2 tri_a{-0.6f, 0.3f}, tri_b{0.5f, 0.35f}, tri_c{0.0f, -0.4f};
  // The factors 100 and 1000 in some expressions magnify small errors: a uv error of 0.001 times
  // 100 becomes 0.05 in grey, well above the tolerance of 2 / 255.
  const ToolkitCase cases[] = {
      {"sd_circle", "sd_circle(p, 0.3)", [](V2, V2 p) { return sd_circle(p, 0.3f); }},
      {"sd_ellipse", "sd_ellipse(p, vec2<f32>(0.6, 0.25))",
       [](V2, V2 p) {
         return sd_ellipse(p, {0.6f, 0.25f});
       }},
      {"sd_box", "sd_box(p, vec2<f32>(0.4, 0.2))",
       [](V2, V2 p) {
         return sd_box(p, {0.4f, 0.2f});
       }},
      {"sd_segment", "sd_segment(p, vec2<f32>(-0.5, -0.2), vec2<f32>(0.6, 0.3), 0.05)",
       [](V2, V2 p) {
         return sd_segment(p, {-0.5f, -0.2f}, {0.6f, 0.3f}, 0.05f);
       }},
      {"sd_segment with both ends at one point is a dot", "sd_segment(p, vec2<f32>(0.1), vec2<f32>(0.1), 0.1)",
       [](V2, V2 p) {
         return length(p - V2{0.1f, 0.1f}) - 0.1f;
       }},
      {"sd_triangle", "sd_triangle(p, vec2<f32>(-0.6, 0.3), vec2<f32>(0.5, 0.35), vec2<f32>(0.0, -0.4))",
       [=](V2, V2 p) { return sd_triangle(p, tri_a, tri_b, tri_c); }},
      {"sd_triangle the other way round",
       "sd_triangle(p, vec2<f32>(0.0, -0.4), vec2<f32>(0.5, 0.35), vec2<f32>(-0.6, 0.3))",
       [=](V2, V2 p) { return sd_triangle(p, tri_c, tri_b, tri_a); }},
      {"sd_smin", "sd_smin(sd_circle(p - vec2<f32>(0.2, 0.0), 0.2), sd_circle(p + vec2<f32>(0.2, 0.0), 0.2), 0.2)",
       [](V2, V2 p) {
         return sd_smin(sd_circle(p - V2{0.2f, 0}, 0.2f), sd_circle(p + V2{0.2f, 0}, 0.2f), 0.2f);
       }},
      {"sd_smin with k 0 is the plain union",
       "sd_smin(sd_circle(p - vec2<f32>(0.2, 0.0), 0.2), sd_box(p, vec2<f32>(0.1)), 0.0)",
       [](V2, V2 p) {
         return std::min(sd_circle(p - V2{0.2f, 0}, 0.2f), sd_box(p, {0.1f, 0.1f}));
       }},
      {"sd_fill", "sd_fill(sd_circle(p, 0.3))", [](V2, V2 p) { return sd_fill(sd_circle(p, 0.3f)); }},
      {"sd_stroke", "sd_stroke(sd_box(p, vec2<f32>(0.3, 0.2)), 0.02)",
       [](V2, V2 p) {
         return sd_stroke(sd_box(p, {0.3f, 0.2f}), 0.02f);
       }},
      {"sd_shadow", "sd_shadow(sd_circle(p, 0.2), 0.1)", [](V2, V2 p) { return sd_shadow(sd_circle(p, 0.2f), 0.1f); }},
      {"sd_shadow with blur 0 is a hard edge", "sd_shadow(sd_circle(p, 0.2), 0.0)",
       [](V2, V2 p) { return sd_circle(p, 0.2f) > 0 ? 0.0f : 1.0f; }},
      {"sd_shade", "sd_shade(sd_circle(p, 0.3), vec2<f32>(1.0, -1.0), p)",
       [](V2, V2 p) {
         return sd_shade(sd_circle(p, 0.3f), {1, -1}, p);
       }},
      {"hsv2rgb", "luma(hsv2rgb(vec3<f32>(uv.x, uv.y, 0.9)))",
       [](V2 uv, V2) {
         return luma(hsv2rgb({uv.x, uv.y, 0.9f}));
       }},
      {"rgb2hsv", "rgb2hsv(vec3<f32>(uv.x, uv.y, 0.3)).x",
       [](V2 uv, V2) {
         return rgb2hsv({uv.x, uv.y, 0.3f}).x;
       }},
      {"hash", "hash(floor(uv * 8.0))", [](V2 uv, V2) { return hash(floor(uv * 8.0f)); }},
      {"rot2", "rot2(p, 0.7).x", [](V2, V2 p) { return rot2(p, 0.7f).x; }},
      {"uncenter undoes centered", "length(uncenter(centered(uv)) - uv) * 100.0", [](V2, V2) { return 0.0f; }},
      {"aspect and resolution", "aspect() / 4.0 + resolution().y / 256.0 - resolution().x / 512.0",
       [](V2, V2) { return 2.0f / 4 + kH / 256.0f - kW / 512.0f; }},
      {"PI and TAU", "(TAU - 2.0 * PI) * 1000.0 + PI / 8.0", [](V2, V2) { return kPi / 8; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string code =
        "fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n"
        "    let v = " +
        std::string(c.wgsl) +
        ";\n"
        "    return vec4<f32>(vec3<f32>(0.5 + 0.5 * v), 1.0);\n}\n";
    // With the neutral transform the layer coordinates passed as p run from -1 to 1 across and
    // -0.5 to 0.5 down, so most distances fit the grey range and the rest saturate alike on both
    // sides.
    Block u = base_uniforms();
    auto drawn = draw_custom(rig, ShaderKind::Generator, code, u, dummy(), dummy());
    ASSERT_TRUE(drawn.has_value()) << drawn.error();
    expect_matches(
        *drawn,
        [&](V2 uv, const Block& uu) { return with_alpha(splat<V3>(0.5f + 0.5f * c.cpu(uv, layer_coords(uu, uv))), 1); },
        u, 2.0f / 255);
  }
}

// Every field of the uniform block sits at its place, and the wrappers hand the documented values
// to shade() and effect().
TEST(CompositorWgsl, CustomShadersReadTheUniformBlockAndTheirArguments) {
  ASSERT_RIG();
  Block u = base_uniforms();
  u.a = {0.125f, 0.25f, 0.375f, 0};
  u.p = {0.5f, 0.625f, 0.75f, 0.875f};
  u.color = {0.2f, 0.4f, 0.8f, 1};
  u.audio = {0.1f, 0.3f, 0.5f, 0.7f};
  // Neighbouring values differ by 0.01, which is 2.55 steps of 1 / 255 and so above the tolerance:
  // reading the wrong component fails the case.
  for (int i = 0; i < 8; ++i) u.isf[i] = {i * 0.1f + 0.01f, i * 0.1f + 0.02f, i * 0.1f + 0.03f, i * 0.1f + 0.04f};
  u.xf2 = {1, 1, 0.05f, 0.06f};
  u.xf3 = {0.07f, 0.08f, 0.9f, 0.95f};
  // The two pictures differ in every channel, so swapped texture bindings would show.
  const Image picture = solid_image({0.3f, 0.6f, 0.9f, 0.5f});
  const Image second = solid_image({0.15f, 0.35f, 0.55f, 0.75f});
  const struct {
    const char* name;
    // Selects both the function's name and the shader kind. The meaning of a and b depends on it:
    // a generator gets p.x and p.y, an effect gets the amount a.z and then p.x.
    bool effect;
    const char* body;  // returns a vec4
    V4 want;
  } cases[] = {
      {"generator arguments", false, "return vec4<f32>(t, beat, a, b);", {0.125f, 0.25f, 0.5f, 0.625f}},
      {"generator colour", false, "return vec4<f32>(color, 1.0);", {0.2f, 0.4f, 0.8f, 1}},
      {"effect arguments", true, "return vec4<f32>(t, beat, a, b);", {0.125f, 0.25f, 0.375f, 0.5f}},
      {"effect input", true, "return sample0(uv);", {0.3f, 0.6f, 0.9f, 0.5f}},
      {"second input", true, "return textureSampleLevel(t1, samp, uv, 0.0);", {0.15f, 0.35f, 0.55f, 0.75f}},
      {"audio bands",
       false,
       "return vec4<f32>(audio_level(), audio_bass(), audio_mid(), audio_high());",
       {0.1f, 0.3f, 0.5f, 0.7f}},
      {"pass values", false, "return u.p;", {0.5f, 0.625f, 0.75f, 0.875f}},
      {"first and last ISF values",
       false,
       "return vec4<f32>(u.isf[0].x, u.isf[0].w, u.isf[7].x, u.isf[7].w);",
       {0.01f, 0.04f, 0.71f, 0.74f}},
      {"stretch and crops",
       false,
       "return vec4<f32>(u.xf2.z, u.xf2.w, u.xf3.x, u.xf3.y);",
       {0.05f, 0.06f, 0.07f, 0.08f}},
      {"last vector", false, "return vec4<f32>(u.xf3.z, u.xf3.w, u.xf2.x, u.a.z);", {0.9f, 0.95f, 1, 0.375f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string code =
        std::string("fn ") + (c.effect ? "effect" : "shade") +
        "(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n    " +
        c.body + "\n}\n";
    auto drawn = draw_custom(rig, c.effect ? ShaderKind::Effect : ShaderKind::Generator, code, u, picture, second);
    ASSERT_TRUE(drawn.has_value()) << drawn.error();
    expect_matches(
        *drawn, [&](V2, const Block&) { return c.want; }, u, kExact);
  }
}

TEST(CompositorWgsl, CustomCodeThatRedeclaresAModuleNameDoesNotCompile) {
  ASSERT_RIG();
  const char* code =
      "fn hash(p: vec2<f32>) -> f32 { return 0.0; }\n"
      "fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n"
      "    return vec4<f32>(hash(p));\n}\n";
  auto pipeline = rig.custom(ShaderKind::Generator, code);
  ASSERT_FALSE(pipeline.has_value());
  // The match depends on the wording of the shader compiler's message, so a different WebGPU
  // implementation may need another text here. It makes sure the failure is the name clash and not
  // some other error in the code.
  EXPECT_NE(pipeline.error().find("redeclaration of 'hash'"), std::string::npos) << pipeline.error();
}

}  // namespace
}  // namespace kv
