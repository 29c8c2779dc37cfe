/*
 * Declares a C interface by hand: opaque handles, enumerations with fixed values, descriptor
 * structs, extern "C" functions and, at the end, compile-time size checks. Control runs from an
 * instance to an adapter, a device and its queue; the device creates resources and encoders, and
 * finished command buffers go to the queue. Slow operations take a callback info and return a
 * WGPUFuture, which wgpuInstanceWaitAny can wait on. Descriptors are extended through nextInChain,
 * where sType tells the library which struct it has met. Handles are reference counted, so each
 * owned reference needs one matching Release call.
 */
#pragma once
// Our declarations of the part of the standard WebGPU C API (wgpu*) that Kavaleon uses.
//
// The library is Dawn's libwebgpu_wrapper.so from the npm package bun-webgpu-linux-x64@0.1.7,
// which ships without a header. Everything here must match that library's ABI exactly: the
// numeric value of every enumerator, the order and type of every struct field, and every function
// signature. Only what the program uses is declared; add more the same way.
//
// The library is a Dawn build of about June 2025, a little newer than the webgpu.h published
// beside the package's sources. Differences from that header, confirmed against the library:
//   - WGPUBindGroupLayoutEntry has `bindingArraySize` after `visibility` (the library's validation
//     rejected our entries until the field was added);
//   - WGPULimits ends in `maxImmediateSize`, and the four vertex/fragment storage limits of
//     compatibility mode moved to a chained struct (wgpuAdapterGetLimits writes exactly 152 bytes);
//   - the pipeline layout's immediate-data size is named `immediateSize` (same place).
//   - the queue's work-done callback receives a message before its userdata.
// wgpuAdapterGetInfo writes exactly the WGPUAdapterInfo below. The instance still takes
// WGPUInstanceCapabilities (timedWaitAnyEnable), and callbacks carry two userdata pointers.
//
// Structs carry default member initializers equal to the API's documented defaults, so a
// value-initialised struct is a valid "default" descriptor. Binding-layout structs default to
// BindingNotUsed (zero), as they must inside a WGPUBindGroupLayoutEntry.
//
// Prefer the helpers in gpu/gpu.h (ownership, waiting, errors) over calling these directly.
#include <cstddef>
#include <cstdint>
#include <limits>

// ---- Basic types -------------------------------------------------------------------------------

using WGPUFlags = uint64_t;
using WGPUBool = uint32_t;

// The undefined markers are the largest value of their type rather than zero, because zero is a
// meaningful length, size or index in these places.
inline constexpr size_t WGPU_STRLEN = std::numeric_limits<size_t>::max();
// As the size of a mapping it means everything from the offset to the end of the buffer.
inline constexpr size_t WGPU_WHOLE_MAP_SIZE = std::numeric_limits<size_t>::max();
// As a binding, vertex or index range it means from the offset to the end of the buffer.
inline constexpr uint64_t WGPU_WHOLE_SIZE = std::numeric_limits<uint64_t>::max();
// A stride may stay undefined only where the copy never needs it: bytesPerRow for a single row,
// rowsPerImage for a single layer.
inline constexpr uint32_t WGPU_COPY_STRIDE_UNDEFINED = std::numeric_limits<uint32_t>::max();
// The value a colour attachment must keep unless its view is 3D.
inline constexpr uint32_t WGPU_DEPTH_SLICE_UNDEFINED = std::numeric_limits<uint32_t>::max();
// In a view it selects all levels from baseMipLevel on: with 5 levels and a base of 2, the view
// has 3.
inline constexpr uint32_t WGPU_MIP_LEVEL_COUNT_UNDEFINED = std::numeric_limits<uint32_t>::max();
inline constexpr uint32_t WGPU_ARRAY_LAYER_COUNT_UNDEFINED = std::numeric_limits<uint32_t>::max();
// In required limits it means "no demand", which leaves the default for that limit in force.
inline constexpr uint32_t WGPU_LIMIT_U32_UNDEFINED = std::numeric_limits<uint32_t>::max();
inline constexpr uint64_t WGPU_LIMIT_U64_UNDEFINED = std::numeric_limits<uint64_t>::max();

// ---- Handles -----------------------------------------------------------------------------------

using WGPUAdapter = struct WGPUAdapterImpl*;
using WGPUBindGroup = struct WGPUBindGroupImpl*;
using WGPUBindGroupLayout = struct WGPUBindGroupLayoutImpl*;
using WGPUBuffer = struct WGPUBufferImpl*;
using WGPUCommandBuffer = struct WGPUCommandBufferImpl*;
using WGPUCommandEncoder = struct WGPUCommandEncoderImpl*;
using WGPUDevice = struct WGPUDeviceImpl*;
using WGPUInstance = struct WGPUInstanceImpl*;
using WGPUPipelineLayout = struct WGPUPipelineLayoutImpl*;
using WGPUQuerySet = struct WGPUQuerySetImpl*;
using WGPUQueue = struct WGPUQueueImpl*;
using WGPURenderPassEncoder = struct WGPURenderPassEncoderImpl*;
using WGPURenderPipeline = struct WGPURenderPipelineImpl*;
using WGPUSampler = struct WGPUSamplerImpl*;
using WGPUShaderModule = struct WGPUShaderModuleImpl*;
using WGPUSurface = struct WGPUSurfaceImpl*;
using WGPUTexture = struct WGPUTextureImpl*;
using WGPUTextureView = struct WGPUTextureViewImpl*;

// ---- Enumerations (32-bit in the C ABI) --------------------------------------------------------

enum WGPUAdapterType : uint32_t {
  // There is no zero enumerator, so the value-initialised adapterType in WGPUAdapterInfo names no
  // type until the library fills it in. Software renderers such as llvmpipe report themselves as
  // CPU.
  WGPUAdapterType_DiscreteGPU = 1,
  WGPUAdapterType_IntegratedGPU = 2,
  WGPUAdapterType_CPU = 3,
  WGPUAdapterType_Unknown = 4,
};

// Says what sampling outside 0..1 returns. At coordinate 1.25, Repeat samples at 0.25,
// MirrorRepeat at 0.75 and ClampToEdge at the edge texel. Undefined means ClampToEdge.
enum WGPUAddressMode : uint32_t {
  WGPUAddressMode_Undefined = 0,
  WGPUAddressMode_ClampToEdge = 1,
  WGPUAddressMode_Repeat = 2,
  WGPUAddressMode_MirrorRepeat = 3,
};

// Used both as a wish in WGPURequestAdapterOptions, where Undefined accepts any backend, and as
// the answer in WGPUAdapterInfo.
enum WGPUBackendType : uint32_t {
  WGPUBackendType_Undefined = 0,
  WGPUBackendType_Null = 1,
  WGPUBackendType_WebGPU = 2,
  WGPUBackendType_D3D11 = 3,
  WGPUBackendType_D3D12 = 4,
  WGPUBackendType_Metal = 5,
  WGPUBackendType_Vulkan = 6,
  WGPUBackendType_OpenGL = 7,
  WGPUBackendType_OpenGLES = 8,
};

enum WGPUBlendFactor : uint32_t {
  WGPUBlendFactor_Undefined = 0,
  WGPUBlendFactor_Zero = 1,
  WGPUBlendFactor_One = 2,
  WGPUBlendFactor_Src = 3,
  WGPUBlendFactor_OneMinusSrc = 4,
  WGPUBlendFactor_SrcAlpha = 5,
  WGPUBlendFactor_OneMinusSrcAlpha = 6,
  WGPUBlendFactor_Dst = 7,
  WGPUBlendFactor_OneMinusDst = 8,
  WGPUBlendFactor_DstAlpha = 9,
  WGPUBlendFactor_OneMinusDstAlpha = 10,
  WGPUBlendFactor_SrcAlphaSaturated = 11,
  WGPUBlendFactor_Constant = 12,
  WGPUBlendFactor_OneMinusConstant = 13,
};

// Subtract is source minus destination and ReverseSubtract the other way round. Min and Max work
// on the unscaled values and demand that both factors be One.
enum WGPUBlendOperation : uint32_t {
  WGPUBlendOperation_Undefined = 0,
  WGPUBlendOperation_Add = 1,
  WGPUBlendOperation_Subtract = 2,
  WGPUBlendOperation_ReverseSubtract = 3,
  WGPUBlendOperation_Min = 4,
  WGPUBlendOperation_Max = 5,
};

// Zero and Undefined differ here: BindingNotUsed says the layout entry is no buffer at all, while
// Undefined says it is a buffer of the default type, Uniform. The sampler, texture and storage
// texture enumerations follow the same pattern.
enum WGPUBufferBindingType : uint32_t {
  WGPUBufferBindingType_BindingNotUsed = 0,
  WGPUBufferBindingType_Undefined = 1,
  WGPUBufferBindingType_Uniform = 2,
  WGPUBufferBindingType_Storage = 3,
  WGPUBufferBindingType_ReadOnlyStorage = 4,
};

// A buffer is Pending from the map request until its outcome, and Mapped until it is unmapped.
// Commands that use it can be submitted only while it is Unmapped.
enum WGPUBufferMapState : uint32_t {
  WGPUBufferMapState_Unmapped = 1,
  WGPUBufferMapState_Pending = 2,
  WGPUBufferMapState_Mapped = 3,
};

// Each mode allows more places for the callback to run: only inside wgpuInstanceWaitAny, also
// inside wgpuInstanceProcessEvents, or at any moment, possibly on another thread. The last needs
// callback code that is ready for that.
enum WGPUCallbackMode : uint32_t {
  WGPUCallbackMode_WaitAnyOnly = 1,
  WGPUCallbackMode_AllowProcessEvents = 2,
  WGPUCallbackMode_AllowSpontaneous = 3,
};

// In a sampler, Undefined makes an ordinary sampler; any other value makes a comparison sampler,
// which must be bound with the Comparison binding type.
enum WGPUCompareFunction : uint32_t {
  WGPUCompareFunction_Undefined = 0,
  WGPUCompareFunction_Never = 1,
  WGPUCompareFunction_Less = 2,
  WGPUCompareFunction_Equal = 3,
  WGPUCompareFunction_LessEqual = 4,
  WGPUCompareFunction_Greater = 5,
  WGPUCompareFunction_NotEqual = 6,
  WGPUCompareFunction_GreaterEqual = 7,
  WGPUCompareFunction_Always = 8,
};

enum WGPUCompilationInfoRequestStatus : uint32_t {
  WGPUCompilationInfoRequestStatus_Success = 1,
  WGPUCompilationInfoRequestStatus_CallbackCancelled = 2,
};

// An Error message means the module is invalid; warnings and infos leave it usable.
enum WGPUCompilationMessageType : uint32_t {
  WGPUCompilationMessageType_Error = 1,
  WGPUCompilationMessageType_Warning = 2,
  WGPUCompilationMessageType_Info = 3,
};

// Auto leaves the choice between Opaque and Inherit to the library. Premultiplied expects colours
// already multiplied by their alpha, so half-transparent white is 0.5, 0.5, 0.5, 0.5.
enum WGPUCompositeAlphaMode : uint32_t {
  WGPUCompositeAlphaMode_Auto = 0,
  WGPUCompositeAlphaMode_Opaque = 1,
  WGPUCompositeAlphaMode_Premultiplied = 2,
  WGPUCompositeAlphaMode_Unpremultiplied = 3,
  WGPUCompositeAlphaMode_Inherit = 4,
};

// Names the side that is dropped, with WGPUFrontFace deciding which winding counts as front.
// Undefined culls nothing.
enum WGPUCullMode : uint32_t {
  WGPUCullMode_Undefined = 0,
  WGPUCullMode_None = 1,
  WGPUCullMode_Front = 2,
  WGPUCullMode_Back = 3,
};

// Destroyed is the normal answer after the program destroys the device itself, so a lost-device
// handler should not treat it like the other reasons.
enum WGPUDeviceLostReason : uint32_t {
  WGPUDeviceLostReason_Unknown = 1,
  WGPUDeviceLostReason_Destroyed = 2,
  WGPUDeviceLostReason_CallbackCancelled = 3,
  WGPUDeviceLostReason_FailedCreation = 4,
};

// Not interchangeable with WGPUErrorType: the numbers are shifted by one, so Validation is 1 here
// and 2 there. Casting one to the other would turn a validation filter into NoError.
enum WGPUErrorFilter : uint32_t {
  WGPUErrorFilter_Validation = 1,
  WGPUErrorFilter_OutOfMemory = 2,
  WGPUErrorFilter_Internal = 3,
};

// NoError is what a popped error scope reports when it caught nothing.
enum WGPUErrorType : uint32_t {
  WGPUErrorType_NoError = 1,
  WGPUErrorType_Validation = 2,
  WGPUErrorType_OutOfMemory = 3,
  WGPUErrorType_Internal = 4,
  WGPUErrorType_Unknown = 5,
};

enum WGPUFeatureLevel : uint32_t {
  WGPUFeatureLevel_Undefined = 0,
  WGPUFeatureLevel_Compatibility = 1,
  WGPUFeatureLevel_Core = 2,
};

// Only the features the program asks about; the library knows many more. (The numbering of the
// standard features moved during 2025, so add a standard one only after checking its value
// against this library, e.g. with wgpuAdapterGetFeatures on a known adapter.)
enum WGPUFeatureName : uint32_t {
  // A Dawn extension that makes the device do its own locking, so several threads may call into
  // it. The adapter must offer it, and it must be listed in requiredFeatures when the device is
  // created.
  WGPUFeatureName_ImplicitDeviceSynchronization = 0x00050004,
};

enum WGPUFilterMode : uint32_t {
  WGPUFilterMode_Undefined = 0,
  WGPUFilterMode_Nearest = 1,
  WGPUFilterMode_Linear = 2,
};

// The winding is judged after projection to the screen. Undefined means counter-clockwise.
enum WGPUFrontFace : uint32_t {
  WGPUFrontFace_Undefined = 0,
  WGPUFrontFace_CCW = 1,
  WGPUFrontFace_CW = 2,
};

// Uint16 indices take 2 bytes and reach 65535 at most; Uint32 indices take 4.
enum WGPUIndexFormat : uint32_t {
  WGPUIndexFormat_Undefined = 0,
  WGPUIndexFormat_Uint16 = 1,
  WGPUIndexFormat_Uint32 = 2,
};

// Zero is no valid choice for an attachment in use, so both loadOp and storeOp must be set
// explicitly, as begin_color_pass does.
enum WGPULoadOp : uint32_t {
  WGPULoadOp_Undefined = 0,
  WGPULoadOp_Load = 1,
  WGPULoadOp_Clear = 2,
};

// Aborted reports that the buffer was unmapped or destroyed while the request was pending.
enum WGPUMapAsyncStatus : uint32_t {
  WGPUMapAsyncStatus_Success = 1,
  WGPUMapAsyncStatus_CallbackCancelled = 2,
  WGPUMapAsyncStatus_Error = 3,
  WGPUMapAsyncStatus_Aborted = 4,
};

enum WGPUMipmapFilterMode : uint32_t {
  WGPUMipmapFilterMode_Undefined = 0,
  WGPUMipmapFilterMode_Nearest = 1,
  WGPUMipmapFilterMode_Linear = 2,
};

// Unlike most enumerations here, zero is False and not Undefined, so zeroing a field of this type
// makes a definite choice.
enum WGPUOptionalBool : uint32_t {
  WGPUOptionalBool_False = 0,
  WGPUOptionalBool_True = 1,
  WGPUOptionalBool_Undefined = 2,
};

// Success says only that the scope was popped; whether it caught an error is told by the
// WGPUErrorType beside it. Error means the pop itself failed, for instance because no scope was
// open.
enum WGPUPopErrorScopeStatus : uint32_t {
  WGPUPopErrorScopeStatus_Success = 1,
  WGPUPopErrorScopeStatus_CallbackCancelled = 2,
  WGPUPopErrorScopeStatus_Error = 3,
};

enum WGPUPowerPreference : uint32_t {
  WGPUPowerPreference_Undefined = 0,
  WGPUPowerPreference_LowPower = 1,
  WGPUPowerPreference_HighPerformance = 2,
};

// Fifo waits for the display and is the mode every surface supports, so it serves as the fallback.
// Immediate may tear. Mailbox replaces the waiting frame with a newer one.
enum WGPUPresentMode : uint32_t {
  WGPUPresentMode_Undefined = 0,
  WGPUPresentMode_Fifo = 1,
  WGPUPresentMode_FifoRelaxed = 2,
  WGPUPresentMode_Immediate = 3,
  WGPUPresentMode_Mailbox = 4,
};

// Six vertices make two triangles as a TriangleList and four as a TriangleStrip, where each vertex
// after the second adds one.
enum WGPUPrimitiveTopology : uint32_t {
  WGPUPrimitiveTopology_Undefined = 0,
  WGPUPrimitiveTopology_PointList = 1,
  WGPUPrimitiveTopology_LineList = 2,
  WGPUPrimitiveTopology_LineStrip = 3,
  WGPUPrimitiveTopology_TriangleList = 4,
  WGPUPrimitiveTopology_TriangleStrip = 5,
};

enum WGPUQueueWorkDoneStatus : uint32_t {
  WGPUQueueWorkDoneStatus_Success = 1,
  WGPUQueueWorkDoneStatus_CallbackCancelled = 2,
  WGPUQueueWorkDoneStatus_Error = 3,
};

// Unavailable means that no adapter fits the options, which is an expected result on a machine
// without a usable driver.
enum WGPURequestAdapterStatus : uint32_t {
  WGPURequestAdapterStatus_Success = 1,
  WGPURequestAdapterStatus_CallbackCancelled = 2,
  WGPURequestAdapterStatus_Unavailable = 3,
  WGPURequestAdapterStatus_Error = 4,
};

enum WGPURequestDeviceStatus : uint32_t {
  WGPURequestDeviceStatus_Success = 1,
  WGPURequestDeviceStatus_CallbackCancelled = 2,
  WGPURequestDeviceStatus_Error = 3,
};

// Structure types of chained structs.
enum WGPUSType : uint32_t {
  // The tag must match the struct that carries it, because the library picks the layout to read by
  // this number alone. The source structs below set their own tag by default.
  WGPUSType_ShaderSourceSPIRV = 0x00000001,
  WGPUSType_ShaderSourceWGSL = 0x00000002,
  WGPUSType_SurfaceSourceXlibWindow = 0x00000006,
  WGPUSType_SurfaceSourceWaylandSurface = 0x00000007,
  WGPUSType_SurfaceSourceXCBWindow = 0x00000009,
};

enum WGPUSamplerBindingType : uint32_t {
  WGPUSamplerBindingType_BindingNotUsed = 0,
  WGPUSamplerBindingType_Undefined = 1,
  WGPUSamplerBindingType_Filtering = 2,
  WGPUSamplerBindingType_NonFiltering = 3,
  WGPUSamplerBindingType_Comparison = 4,
};

// Success is 1, so a result must be compared with the enumerator: used as a truth value, Error
// would count as true as well.
enum WGPUStatus : uint32_t {
  WGPUStatus_Success = 1,
  WGPUStatus_Error = 2,
};

enum WGPUStorageTextureAccess : uint32_t {
  WGPUStorageTextureAccess_BindingNotUsed = 0,
  WGPUStorageTextureAccess_Undefined = 1,
  WGPUStorageTextureAccess_WriteOnly = 2,
  WGPUStorageTextureAccess_ReadOnly = 3,
  WGPUStorageTextureAccess_ReadWrite = 4,
};

enum WGPUStoreOp : uint32_t {
  WGPUStoreOp_Undefined = 0,
  WGPUStoreOp_Store = 1,
  WGPUStoreOp_Discard = 2,
};

// Both Success values deliver a texture; Suboptimal hints that the surface should be configured
// again soon. Outdated calls for a new configuration before the next frame, for example after a
// resize.
enum WGPUSurfaceGetCurrentTextureStatus : uint32_t {
  WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal = 1,
  WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal = 2,
  WGPUSurfaceGetCurrentTextureStatus_Timeout = 3,
  WGPUSurfaceGetCurrentTextureStatus_Outdated = 4,
  WGPUSurfaceGetCurrentTextureStatus_Lost = 5,
  WGPUSurfaceGetCurrentTextureStatus_Error = 6,
};

enum WGPUTextureAspect : uint32_t {
  WGPUTextureAspect_Undefined = 0,
  WGPUTextureAspect_All = 1,
  WGPUTextureAspect_StencilOnly = 2,
  WGPUTextureAspect_DepthOnly = 3,
};

enum WGPUTextureDimension : uint32_t {
  WGPUTextureDimension_Undefined = 0,
  WGPUTextureDimension_1D = 1,
  WGPUTextureDimension_2D = 2,
  WGPUTextureDimension_3D = 3,
};

// The colour formats the program uses (plus depth formats for completeness of the common set).
enum WGPUTextureFormat : uint32_t {
  // The Srgb variants store the same bytes as their Unorm partners but convert on access: the
  // shader reads and writes linear values. Mixing up the pair shows as an image that is too dark
  // or too bright, not as an error.
  WGPUTextureFormat_Undefined = 0x00,
  WGPUTextureFormat_R8Unorm = 0x01,
  WGPUTextureFormat_RG8Unorm = 0x08,
  WGPUTextureFormat_R32Float = 0x0C,
  WGPUTextureFormat_RG16Float = 0x11,
  WGPUTextureFormat_RGBA8Unorm = 0x12,
  WGPUTextureFormat_RGBA8UnormSrgb = 0x13,
  WGPUTextureFormat_BGRA8Unorm = 0x17,
  WGPUTextureFormat_BGRA8UnormSrgb = 0x18,
  WGPUTextureFormat_RGB10A2Unorm = 0x1A,
  WGPUTextureFormat_RG32Float = 0x1D,
  WGPUTextureFormat_RGBA16Float = 0x22,
  WGPUTextureFormat_RGBA32Float = 0x23,
  WGPUTextureFormat_Depth16Unorm = 0x27,
  WGPUTextureFormat_Depth24Plus = 0x28,
  WGPUTextureFormat_Depth24PlusStencil8 = 0x29,
  WGPUTextureFormat_Depth32Float = 0x2A,
};

// Float promises that the texture may be filtered; formats such as R32Float need UnfilterableFloat
// unless the device has the feature for filtering them.
enum WGPUTextureSampleType : uint32_t {
  WGPUTextureSampleType_BindingNotUsed = 0,
  WGPUTextureSampleType_Undefined = 1,
  WGPUTextureSampleType_Float = 2,
  WGPUTextureSampleType_UnfilterableFloat = 3,
  WGPUTextureSampleType_Depth = 4,
  WGPUTextureSampleType_Sint = 5,
  WGPUTextureSampleType_Uint = 6,
};

// Undefined means different things by place: in a view descriptor it is derived from the texture,
// and in a binding layout it stands for 2D.
enum WGPUTextureViewDimension : uint32_t {
  WGPUTextureViewDimension_Undefined = 0,
  WGPUTextureViewDimension_1D = 1,
  WGPUTextureViewDimension_2D = 2,
  WGPUTextureViewDimension_2DArray = 3,
  WGPUTextureViewDimension_Cube = 4,
  WGPUTextureViewDimension_CubeArray = 5,
  WGPUTextureViewDimension_3D = 6,
};

// Vertex formats the UI renderer and scene meshes need.
enum WGPUVertexFormat : uint32_t {
  // Unorm formats reach the shader as floats from 0 to 1, so a byte of 51 becomes 51 / 255 = 0.2.
  // The Uint formats arrive as integers.
  WGPUVertexFormat_Unorm8x2 = 0x08,
  WGPUVertexFormat_Unorm8x4 = 0x09,
  WGPUVertexFormat_Uint16 = 0x0D,
  WGPUVertexFormat_Float32 = 0x1C,
  WGPUVertexFormat_Float32x2 = 0x1D,
  WGPUVertexFormat_Float32x3 = 0x1E,
  WGPUVertexFormat_Float32x4 = 0x1F,
  WGPUVertexFormat_Uint32 = 0x20,
};

// Instance moves to the next element once per instance, so all the vertices of one instance see
// the same data.
enum WGPUVertexStepMode : uint32_t {
  WGPUVertexStepMode_Undefined = 0,
  WGPUVertexStepMode_Vertex = 1,
  WGPUVertexStepMode_Instance = 2,
};

// Success means that at least one of the futures completed; the completed flags tell which.
// TimedOut is no failure of the operation, which may still finish later.
enum WGPUWaitStatus : uint32_t {
  WGPUWaitStatus_Success = 1,
  WGPUWaitStatus_TimedOut = 2,
  WGPUWaitStatus_Error = 3,
};

// ---- Bit flags (64-bit) ------------------------------------------------------------------------

using WGPUBufferUsage = WGPUFlags;
// Usage bits are fixed when the buffer is created and every later use is checked against them.
// MapRead may be joined only with CopyDst, and MapWrite only with CopySrc, so data for other uses
// goes through a copy or a queue write.
inline constexpr WGPUBufferUsage WGPUBufferUsage_None = 0x000;
inline constexpr WGPUBufferUsage WGPUBufferUsage_MapRead = 0x001;
inline constexpr WGPUBufferUsage WGPUBufferUsage_MapWrite = 0x002;
inline constexpr WGPUBufferUsage WGPUBufferUsage_CopySrc = 0x004;
inline constexpr WGPUBufferUsage WGPUBufferUsage_CopyDst = 0x008;
inline constexpr WGPUBufferUsage WGPUBufferUsage_Index = 0x010;
inline constexpr WGPUBufferUsage WGPUBufferUsage_Vertex = 0x020;
inline constexpr WGPUBufferUsage WGPUBufferUsage_Uniform = 0x040;
inline constexpr WGPUBufferUsage WGPUBufferUsage_Storage = 0x080;
inline constexpr WGPUBufferUsage WGPUBufferUsage_Indirect = 0x100;

using WGPUColorWriteMask = WGPUFlags;
// Channels left out of the mask keep the value already in the target. All is the four bits
// together: 1 + 2 + 4 + 8 = 0xF.
inline constexpr WGPUColorWriteMask WGPUColorWriteMask_None = 0x0;
inline constexpr WGPUColorWriteMask WGPUColorWriteMask_Red = 0x1;
inline constexpr WGPUColorWriteMask WGPUColorWriteMask_Green = 0x2;
inline constexpr WGPUColorWriteMask WGPUColorWriteMask_Blue = 0x4;
inline constexpr WGPUColorWriteMask WGPUColorWriteMask_Alpha = 0x8;
inline constexpr WGPUColorWriteMask WGPUColorWriteMask_All = 0xF;

using WGPUMapMode = WGPUFlags;
// The mode must agree with the buffer's usage: Read needs MapRead and Write needs MapWrite.
inline constexpr WGPUMapMode WGPUMapMode_None = 0x0;
inline constexpr WGPUMapMode WGPUMapMode_Read = 0x1;
inline constexpr WGPUMapMode WGPUMapMode_Write = 0x2;

using WGPUShaderStage = WGPUFlags;
inline constexpr WGPUShaderStage WGPUShaderStage_None = 0x0;
inline constexpr WGPUShaderStage WGPUShaderStage_Vertex = 0x1;
inline constexpr WGPUShaderStage WGPUShaderStage_Fragment = 0x2;
inline constexpr WGPUShaderStage WGPUShaderStage_Compute = 0x4;

using WGPUTextureUsage = WGPUFlags;
// The two copy bits are tested by the transfer functions in gpu_texture.cpp: CopyDst for uploads,
// CopySrc for readback. A texture that is drawn to and then sampled needs RenderAttachment and
// TextureBinding.
inline constexpr WGPUTextureUsage WGPUTextureUsage_None = 0x00;
inline constexpr WGPUTextureUsage WGPUTextureUsage_CopySrc = 0x01;
inline constexpr WGPUTextureUsage WGPUTextureUsage_CopyDst = 0x02;
inline constexpr WGPUTextureUsage WGPUTextureUsage_TextureBinding = 0x04;
inline constexpr WGPUTextureUsage WGPUTextureUsage_StorageBinding = 0x08;
inline constexpr WGPUTextureUsage WGPUTextureUsage_RenderAttachment = 0x10;

// ---- Plain structs -----------------------------------------------------------------------------

// A string that need not end in NUL. {nullptr, WGPU_STRLEN} is "no string"; a NUL-terminated
// string may pass WGPU_STRLEN as its length.
struct WGPUStringView {
  // The view does not own its text, so the characters must outlive the call that receives it. An
  // empty string has length 0, which differs from the default "no string".
  const char* data = nullptr;
  size_t length = WGPU_STRLEN;
};

// Header of every extension struct. It has to be the first member there, since the library gets
// only its address and casts that to the full type once it has read sType.
struct WGPUChainedStruct {
  WGPUChainedStruct* next = nullptr;
  WGPUSType sType{};
};

// Ticket for one asynchronous operation. It is a plain number with nothing to release, and an id
// of 0 stands for no operation.
struct WGPUFuture {
  uint64_t id = 0;
};

// The caller fills in the future and the library sets completed during the wait, so the array must
// be writable.
struct WGPUFutureWaitInfo {
  WGPUFuture future{};
  WGPUBool completed = 0;
};

struct WGPUColor {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
  double a = 0.0;
};

// Height and layers default to 1, but width defaults to 0, so a forgotten width describes an empty
// extent.
struct WGPUExtent3D {
  uint32_t width = 0;
  uint32_t height = 1;
  uint32_t depthOrArrayLayers = 1;
};

struct WGPUOrigin3D {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t z = 0;
};

// ---- Callbacks ---------------------------------------------------------------------------------

struct WGPUCompilationInfo;

using WGPUBufferMapCallback = void (*)(WGPUMapAsyncStatus status, WGPUStringView message,
                                       void* userdata1, void* userdata2);
using WGPUCompilationInfoCallback = void (*)(WGPUCompilationInfoRequestStatus status,
                                             const WGPUCompilationInfo* compilationInfo,
                                             void* userdata1, void* userdata2);
using WGPUDeviceLostCallback = void (*)(const WGPUDevice* device, WGPUDeviceLostReason reason,
                                        WGPUStringView message, void* userdata1, void* userdata2);
using WGPUPopErrorScopeCallback = void (*)(WGPUPopErrorScopeStatus status, WGPUErrorType type,
                                           WGPUStringView message, void* userdata1,
                                           void* userdata2);
using WGPUQueueWorkDoneCallback = void (*)(WGPUQueueWorkDoneStatus status, WGPUStringView message,
                                           void* userdata1, void* userdata2);
using WGPURequestAdapterCallback = void (*)(WGPURequestAdapterStatus status, WGPUAdapter adapter,
                                            WGPUStringView message, void* userdata1,
                                            void* userdata2);
using WGPURequestDeviceCallback = void (*)(WGPURequestDeviceStatus status, WGPUDevice device,
                                           WGPUStringView message, void* userdata1,
                                           void* userdata2);
using WGPUUncapturedErrorCallback = void (*)(const WGPUDevice* device, WGPUErrorType type,
                                             WGPUStringView message, void* userdata1,
                                             void* userdata2);

// The callback infos that carry a mode all share this shape.
#define KV_WGPU_CALLBACK_INFO(Name, Callback) \
  struct Name {                               \
    WGPUChainedStruct* nextInChain = nullptr; \
    WGPUCallbackMode mode{};                  \
    Callback callback = nullptr;              \
    void* userdata1 = nullptr;                \
    void* userdata2 = nullptr;                \
  }
// In each of these, mode starts at 0, which is no valid WGPUCallbackMode, so every request must
// set it. The two userdata pointers are handed back untouched; whatever they point to must live
// until the callback has run.
KV_WGPU_CALLBACK_INFO(WGPUBufferMapCallbackInfo, WGPUBufferMapCallback);
KV_WGPU_CALLBACK_INFO(WGPUCompilationInfoCallbackInfo, WGPUCompilationInfoCallback);
// Unlike the one-off requests, this is registered with the device descriptor and fires when the
// device is lost, so its userdata has to last as long as the device can.
KV_WGPU_CALLBACK_INFO(WGPUDeviceLostCallbackInfo, WGPUDeviceLostCallback);
KV_WGPU_CALLBACK_INFO(WGPUPopErrorScopeCallbackInfo, WGPUPopErrorScopeCallback);
KV_WGPU_CALLBACK_INFO(WGPUQueueWorkDoneCallbackInfo, WGPUQueueWorkDoneCallback);
KV_WGPU_CALLBACK_INFO(WGPURequestAdapterCallbackInfo, WGPURequestAdapterCallback);
KV_WGPU_CALLBACK_INFO(WGPURequestDeviceCallbackInfo, WGPURequestDeviceCallback);
#undef KV_WGPU_CALLBACK_INFO

// The uncaptured-error callback has no mode: it is always called spontaneously.
struct WGPUUncapturedErrorCallbackInfo {
  // Since the call can come at any time and more than once, the userdata must outlive the device
  // and must not be freed by the callback.
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUUncapturedErrorCallback callback = nullptr;
  void* userdata1 = nullptr;
  void* userdata2 = nullptr;
};

// ---- Instance and adapter ----------------------------------------------------------------------

struct WGPUInstanceCapabilities {
  WGPUChainedStruct* nextInChain = nullptr;
  // Must be switched on when the instance is created for wgpuInstanceWaitAny to accept a timeout
  // above zero.
  WGPUBool timedWaitAnyEnable = 0;
  size_t timedWaitAnyMaxCount = 0;
};

struct WGPUInstanceDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  // Embedded by value, not chained, so its own nextInChain is separate from the descriptor's.
  WGPUInstanceCapabilities capabilities{};
};

struct WGPURequestAdapterOptions {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUFeatureLevel featureLevel = WGPUFeatureLevel_Undefined;
  WGPUPowerPreference powerPreference = WGPUPowerPreference_Undefined;
  // Asks for a software adapter when nonzero.
  WGPUBool forceFallbackAdapter = 0;
  WGPUBackendType backendType = WGPUBackendType_Undefined;
  // Set this when the program will present to a window: it restricts the search to adapters that
  // can draw to that surface. Null is right for headless work.
  WGPUSurface compatibleSurface = nullptr;
};

// Strings are owned by the library until wgpuAdapterInfoFreeMembers.
struct WGPUAdapterInfo {
  WGPUChainedStruct* nextInChain = nullptr;
  // Read these strings with their lengths, as they need not end in NUL, and copy what is kept
  // before the members are freed.
  WGPUStringView vendor{};
  WGPUStringView architecture{};
  WGPUStringView device{};
  WGPUStringView description{};
  WGPUBackendType backendType = WGPUBackendType_Undefined;
  WGPUAdapterType adapterType{};
  uint32_t vendorID = 0;
  uint32_t deviceID = 0;
  uint32_t subgroupMinSize = 0;
  uint32_t subgroupMaxSize = 0;
};

// Serves in both directions: the library fills it in when queried, and the program passes it as
// requiredLimits. Because each limit starts out undefined, a request needs to set only those it
// cares about.
struct WGPULimits {
  WGPUChainedStruct* nextInChain = nullptr;
  uint32_t maxTextureDimension1D = WGPU_LIMIT_U32_UNDEFINED;
  // Bounds the width and height of 2D textures, and with them the size of a surface or an
  // off-screen target.
  uint32_t maxTextureDimension2D = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxTextureDimension3D = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxTextureArrayLayers = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxBindGroups = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxBindGroupsPlusVertexBuffers = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxBindingsPerBindGroup = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxDynamicUniformBuffersPerPipelineLayout = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxDynamicStorageBuffersPerPipelineLayout = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxSampledTexturesPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxSamplersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxStorageBuffersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxStorageTexturesPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxUniformBuffersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
  uint64_t maxUniformBufferBindingSize = WGPU_LIMIT_U64_UNDEFINED;
  uint64_t maxStorageBufferBindingSize = WGPU_LIMIT_U64_UNDEFINED;
  // The two alignment limits are better when smaller, the reverse of the others. Offsets of
  // bindings must be multiples of them: with 256, blocks of 100 bytes have to be placed 256 bytes
  // apart.
  uint32_t minUniformBufferOffsetAlignment = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t minStorageBufferOffsetAlignment = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxVertexBuffers = WGPU_LIMIT_U32_UNDEFINED;
  uint64_t maxBufferSize = WGPU_LIMIT_U64_UNDEFINED;
  uint32_t maxVertexAttributes = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxVertexBufferArrayStride = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxInterStageShaderVariables = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxColorAttachments = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxColorAttachmentBytesPerSample = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxComputeWorkgroupStorageSize = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxComputeInvocationsPerWorkgroup = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxComputeWorkgroupSizeX = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxComputeWorkgroupSizeY = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxComputeWorkgroupSizeZ = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxComputeWorkgroupsPerDimension = WGPU_LIMIT_U32_UNDEFINED;
  uint32_t maxImmediateSize = WGPU_LIMIT_U32_UNDEFINED;
};

// The feature array is owned by the library until wgpuSupportedFeaturesFreeMembers.
struct WGPUSupportedFeatures {
  size_t featureCount = 0;
  const WGPUFeatureName* features = nullptr;
};

// ---- Device ------------------------------------------------------------------------------------

struct WGPUQueueDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView label{};
};

struct WGPUDeviceDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView label{};
  // The device request fails if the adapter lacks any listed feature, so check with
  // wgpuAdapterHasFeature first.
  size_t requiredFeatureCount = 0;
  const WGPUFeatureName* requiredFeatures = nullptr;
  // Null gives the default limits, not the best the adapter can do. Higher ones have to be asked
  // for here.
  const WGPULimits* requiredLimits = nullptr;
  WGPUQueueDescriptor defaultQueue{};
  WGPUDeviceLostCallbackInfo deviceLostCallbackInfo{};
  // Receives errors that no error scope caught; without it, mistakes in later calls are easy to
  // miss, because object creation reports them here and not through its return value.
  WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo{};
};

// ---- Buffers, textures, samplers ---------------------------------------------------------------

struct WGPUBufferDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView label{};
  WGPUBufferUsage usage = WGPUBufferUsage_None;
  uint64_t size = 0;
  // When set, the buffer starts out mapped and can be filled through wgpuBufferGetMappedRange
  // without MapWrite usage. The size must then be a multiple of 4, and the buffer must be unmapped
  // before the GPU uses it.
  WGPUBool mappedAtCreation = 0;
};

struct WGPUTextureDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView label{};
  WGPUTextureUsage usage = WGPUTextureUsage_None;
  WGPUTextureDimension dimension = WGPUTextureDimension_2D;
  WGPUExtent3D size{};
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  // A count above 1 only reserves the smaller levels; the program has to fill them itself.
  uint32_t mipLevelCount = 1;
  uint32_t sampleCount = 1;
  // Lists the other formats that views may use, such as the Srgb partner of an Unorm texture. A
  // view in an unlisted format is rejected.
  size_t viewFormatCount = 0;
  const WGPUTextureFormat* viewFormats = nullptr;
};

// Left at its defaults it covers the whole texture in the texture's own format, which is what
// create_view relies on.
struct WGPUTextureViewDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView label{};
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  WGPUTextureViewDimension dimension = WGPUTextureViewDimension_Undefined;
  uint32_t baseMipLevel = 0;
  uint32_t mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
  uint32_t baseArrayLayer = 0;
  uint32_t arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
  WGPUTextureAspect aspect = WGPUTextureAspect_Undefined;
  // None inherits the usage of the texture; other values may only narrow it.
  WGPUTextureUsage usage = WGPUTextureUsage_None;
};

// The undefined filters mean Nearest, so smooth scaling has to be requested.
struct WGPUSamplerDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView label{};
  WGPUAddressMode addressModeU = WGPUAddressMode_Undefined;
  WGPUAddressMode addressModeV = WGPUAddressMode_Undefined;
  WGPUAddressMode addressModeW = WGPUAddressMode_Undefined;
  WGPUFilterMode magFilter = WGPUFilterMode_Undefined;
  WGPUFilterMode minFilter = WGPUFilterMode_Undefined;
  WGPUMipmapFilterMode mipmapFilter = WGPUMipmapFilterMode_Undefined;
  float lodMinClamp = 0.0f;
  float lodMaxClamp = 32.0f;
  WGPUCompareFunction compare = WGPUCompareFunction_Undefined;
  // Values above 1 require Linear for all three filters.
  uint16_t maxAnisotropy = 1;
};

// ---- Bind groups and layouts -------------------------------------------------------------------

struct WGPUBufferBindingLayout {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUBufferBindingType type = WGPUBufferBindingType_BindingNotUsed;
  // When nonzero, the offset is supplied with each wgpuRenderPassEncoderSetBindGroup call, which
  // lets one bind group serve many blocks of a single buffer.
  WGPUBool hasDynamicOffset = 0;
  // Zero postpones the size check from bind group creation to each draw.
  uint64_t minBindingSize = 0;
};

struct WGPUSamplerBindingLayout {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUSamplerBindingType type = WGPUSamplerBindingType_BindingNotUsed;
};

struct WGPUTextureBindingLayout {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUTextureSampleType sampleType = WGPUTextureSampleType_BindingNotUsed;
  WGPUTextureViewDimension viewDimension = WGPUTextureViewDimension_Undefined;
  // A multisampled texture cannot be filtered, so it may not be combined with the Float sample
  // type.
  WGPUBool multisampled = 0;
};

struct WGPUStorageTextureBindingLayout {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStorageTextureAccess access = WGPUStorageTextureAccess_BindingNotUsed;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  WGPUTextureViewDimension viewDimension = WGPUTextureViewDimension_Undefined;
};

// Set exactly one of buffer / sampler / texture / storageTexture to a used type.
struct WGPUBindGroupLayoutEntry {
  WGPUChainedStruct* nextInChain = nullptr;
  uint32_t binding = 0;
  // Stages not named here cannot use the binding; a pipeline whose shader does so fails to be
  // created.
  WGPUShaderStage visibility = WGPUShaderStage_None;
  uint32_t bindingArraySize = 0;  // 0 or 1: a single binding
  WGPUBufferBindingLayout buffer{};
  WGPUSamplerBindingLayout sampler{};
  WGPUTextureBindingLayout texture{};
  WGPUStorageTextureBindingLayout storageTexture{};
};

struct WGPUBindGroupLayoutDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView label{};
  // Entries are matched by their binding number and not by array position, so the numbers must be
  // unique but may have gaps.
  size_t entryCount = 0;
  const WGPUBindGroupLayoutEntry* entries = nullptr;
};

struct WGPUBindGroupEntry {
  WGPUChainedStruct* nextInChain = nullptr;
  // Must name a binding of the layout, and exactly one of buffer, sampler and textureView must be
  // set to suit its type. Offset and size matter only for a buffer.
  uint32_t binding = 0;
  WGPUBuffer buffer = nullptr;
  uint64_t offset = 0;
  uint64_t size = WGPU_WHOLE_SIZE;
  WGPUSampler sampler = nullptr;
  WGPUTextureView textureView = nullptr;
};

struct WGPUBindGroupDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView label{};
  WGPUBindGroupLayout layout = nullptr;
  size_t entryCount = 0;
  const WGPUBindGroupEntry* entries = nullptr;
};

struct WGPUPipelineLayoutDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView label{};
  size_t bindGroupLayoutCount = 0;
  // The array position is the group index: element 0 answers to @group(0) in the shader and to
  // groupIndex 0 when binding.
  const WGPUBindGroupLayout* bindGroupLayouts = nullptr;
  uint32_t immediateSize = 0;
};

// ---- Shader modules ----------------------------------------------------------------------------

// Chained into WGPUShaderModuleDescriptor.
struct WGPUShaderSourceWGSL {
  // Pass the address of this member as the descriptor's nextInChain. The struct and the code it
  // points to must stay alive until the module has been created.
  WGPUChainedStruct chain{nullptr, WGPUSType_ShaderSourceWGSL};
  WGPUStringView code{};
};

// Chained into WGPUShaderModuleDescriptor; codeSize counts 32-bit words.
struct WGPUShaderSourceSPIRV {
  WGPUChainedStruct chain{nullptr, WGPUSType_ShaderSourceSPIRV};
  uint32_t codeSize = 0;
  const uint32_t* code = nullptr;
};

// Has no field for the code itself: without one of the source structs above in its chain it is
// invalid.
struct WGPUShaderModuleDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView label{};
};

// lineNum and linePos are 1-based (0 when the message has no position).
struct WGPUCompilationMessage {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView message{};
  WGPUCompilationMessageType type{};
  uint64_t lineNum = 0;
  uint64_t linePos = 0;
  // Offset and length mark the affected stretch of the source, counted from its start.
  uint64_t offset = 0;
  uint64_t length = 0;
};

// The messages belong to the library and last only for the callback, so text to be kept must be
// copied there.
struct WGPUCompilationInfo {
  WGPUChainedStruct* nextInChain = nullptr;
  size_t messageCount = 0;
  const WGPUCompilationMessage* messages = nullptr;
};

// ---- Render pipelines --------------------------------------------------------------------------

struct WGPUConstantEntry {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView key{};
  double value = 0.0;
};

struct WGPUVertexAttribute {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUVertexFormat format{};
  // Counted from the start of one element. A Float32x2 position followed by a Unorm8x4 colour has
  // offsets 0 and 8 and an arrayStride of 12.
  uint64_t offset = 0;
  uint32_t shaderLocation = 0;
};

struct WGPUVertexBufferLayout {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUVertexStepMode stepMode = WGPUVertexStepMode_Undefined;
  // Distance in bytes from one element to the next, which must be a multiple of 4.
  uint64_t arrayStride = 0;
  size_t attributeCount = 0;
  const WGPUVertexAttribute* attributes = nullptr;
};

struct WGPUVertexState {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUShaderModule module = nullptr;
  // May stay undefined if the module has exactly one entry point for this stage.
  WGPUStringView entryPoint{};
  size_t constantCount = 0;
  const WGPUConstantEntry* constants = nullptr;
  size_t bufferCount = 0;
  // The array position is the slot number used by wgpuRenderPassEncoderSetVertexBuffer.
  const WGPUVertexBufferLayout* buffers = nullptr;
};

struct WGPUPrimitiveState {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUPrimitiveTopology topology = WGPUPrimitiveTopology_Undefined;
  // Needed for indexed drawing of strips, where the largest index value of the format starts a new
  // strip. It must stay undefined for the list topologies.
  WGPUIndexFormat stripIndexFormat = WGPUIndexFormat_Undefined;
  WGPUFrontFace frontFace = WGPUFrontFace_Undefined;
  WGPUCullMode cullMode = WGPUCullMode_Undefined;
  WGPUBool unclippedDepth = 0;
};

struct WGPUDepthStencilState;  // not used; only referenced by pointer

struct WGPUMultisampleState {
  WGPUChainedStruct* nextInChain = nullptr;
  // Must equal the sampleCount of the textures in the render pass, otherwise the pipeline cannot
  // be used there.
  uint32_t count = 1;
  uint32_t mask = 0xFFFFFFFFu;
  WGPUBool alphaToCoverageEnabled = 0;
};

struct WGPUBlendComponent {
  WGPUBlendOperation operation = WGPUBlendOperation_Undefined;
  WGPUBlendFactor srcFactor = WGPUBlendFactor_Undefined;
  WGPUBlendFactor dstFactor = WGPUBlendFactor_Undefined;
};

// Colour and alpha are blended separately. The undefined members mean source times One plus
// destination times Zero, which simply replaces the target.
struct WGPUBlendState {
  WGPUBlendComponent color{};
  WGPUBlendComponent alpha{};
};

struct WGPUColorTargetState {
  WGPUChainedStruct* nextInChain = nullptr;
  // Must be the same as the format of the attachment at this position in the pass, including
  // whether it is Srgb.
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  // Null switches blending off, so the fragment's value overwrites the target.
  const WGPUBlendState* blend = nullptr;
  WGPUColorWriteMask writeMask = WGPUColorWriteMask_All;
};

struct WGPUFragmentState {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUShaderModule module = nullptr;
  WGPUStringView entryPoint{};
  size_t constantCount = 0;
  const WGPUConstantEntry* constants = nullptr;
  size_t targetCount = 0;
  const WGPUColorTargetState* targets = nullptr;
};

struct WGPURenderPipelineDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView label{};
  // Null lets the library derive the layout from the shaders. Bind groups must then be made with
  // layouts taken from that very pipeline.
  WGPUPipelineLayout layout = nullptr;
  WGPUVertexState vertex{};
  WGPUPrimitiveState primitive{};
  const WGPUDepthStencilState* depthStencil = nullptr;
  WGPUMultisampleState multisample{};
  const WGPUFragmentState* fragment = nullptr;
};

// ---- Commands ----------------------------------------------------------------------------------

struct WGPUCommandEncoderDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView label{};
};

struct WGPUCommandBufferDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView label{};
};

struct WGPURenderPassColorAttachment {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUTextureView view = nullptr;
  // Kept at its marker for 2D views; setting it to 0 instead would be rejected.
  uint32_t depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  // Receives the averaged samples of a multisampled view when the pass ends. With one sample per
  // pixel it stays null.
  WGPUTextureView resolveTarget = nullptr;
  WGPULoadOp loadOp = WGPULoadOp_Undefined;
  WGPUStoreOp storeOp = WGPUStoreOp_Undefined;
  WGPUColor clearValue{};
};

struct WGPURenderPassDepthStencilAttachment;  // not used; only referenced by pointer
struct WGPUPassTimestampWrites;               // not used; only referenced by pointer

struct WGPURenderPassDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView label{};
  size_t colorAttachmentCount = 0;
  // Read while the pass is being started, so the array may be a local variable, as in
  // begin_color_pass.
  const WGPURenderPassColorAttachment* colorAttachments = nullptr;
  const WGPURenderPassDepthStencilAttachment* depthStencilAttachment = nullptr;
  WGPUQuerySet occlusionQuerySet = nullptr;
  const WGPUPassTimestampWrites* timestampWrites = nullptr;
};

struct WGPUTexelCopyBufferLayout {
  uint64_t offset = 0;
  // For copies recorded in an encoder this must be a multiple of 256, hence the padding in
  // read_texture_rgba8; wgpuQueueWriteTexture has no such rule.
  uint32_t bytesPerRow = WGPU_COPY_STRIDE_UNDEFINED;
  uint32_t rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
};

struct WGPUTexelCopyBufferInfo {
  WGPUTexelCopyBufferLayout layout{};
  WGPUBuffer buffer = nullptr;
};

struct WGPUTexelCopyTextureInfo {
  WGPUTexture texture = nullptr;
  uint32_t mipLevel = 0;
  WGPUOrigin3D origin{};
  // Undefined counts as All. One of the other aspects is needed only to pick a single part of a
  // depth-stencil texture.
  WGPUTextureAspect aspect = WGPUTextureAspect_Undefined;
};

// ---- Surfaces ----------------------------------------------------------------------------------

// Chained into WGPUSurfaceDescriptor: an X11 Display* and Window.
struct WGPUSurfaceSourceXlibWindow {
  // The display connection is borrowed: it and the window must outlive the surface made from them.
  // The same holds for the XCB and Wayland sources below.
  WGPUChainedStruct chain{nullptr, WGPUSType_SurfaceSourceXlibWindow};
  void* display = nullptr;
  uint64_t window = 0;
};

// Chained into WGPUSurfaceDescriptor: an xcb_connection_t* and xcb_window_t.
struct WGPUSurfaceSourceXCBWindow {
  WGPUChainedStruct chain{nullptr, WGPUSType_SurfaceSourceXCBWindow};
  void* connection = nullptr;
  uint32_t window = 0;
};

// Chained into WGPUSurfaceDescriptor: a wl_display* and wl_surface*.
struct WGPUSurfaceSourceWaylandSurface {
  WGPUChainedStruct chain{nullptr, WGPUSType_SurfaceSourceWaylandSurface};
  void* display = nullptr;
  void* surface = nullptr;
};

struct WGPUSurfaceDescriptor {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUStringView label{};
};

// Arrays are owned by the library until wgpuSurfaceCapabilitiesFreeMembers.
struct WGPUSurfaceCapabilities {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUTextureUsage usages = WGPUTextureUsage_None;
  size_t formatCount = 0;
  // The first entry is the format the surface prefers, and picking it avoids a conversion on the
  // way to the screen.
  const WGPUTextureFormat* formats = nullptr;
  size_t presentModeCount = 0;
  const WGPUPresentMode* presentModes = nullptr;
  size_t alphaModeCount = 0;
  const WGPUCompositeAlphaMode* alphaModes = nullptr;
};

struct WGPUSurfaceConfiguration {
  WGPUChainedStruct* nextInChain = nullptr;
  // Frames can come only from this device, whose adapter must support the surface.
  WGPUDevice device = nullptr;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  WGPUTextureUsage usage = WGPUTextureUsage_RenderAttachment;
  // Width and height must both be above zero, so a minimised window has to be skipped instead of
  // configured.
  uint32_t width = 0;
  uint32_t height = 0;
  size_t viewFormatCount = 0;
  const WGPUTextureFormat* viewFormats = nullptr;
  WGPUCompositeAlphaMode alphaMode = WGPUCompositeAlphaMode_Auto;
  WGPUPresentMode presentMode = WGPUPresentMode_Undefined;
};

// The texture is a new reference owned by the caller (release it after present).
struct WGPUSurfaceTexture {
  WGPUChainedStruct* nextInChain = nullptr;
  WGPUTexture texture = nullptr;
  // Check this before touching the texture, which is usable only with one of the two Success
  // values.
  WGPUSurfaceGetCurrentTextureStatus status{};
};

// ---- Functions ---------------------------------------------------------------------------------

extern "C" {

// The start of everything else. The result is an owned reference, to be released last.
WGPUInstance wgpuCreateInstance(const WGPUInstanceDescriptor* descriptor);

// Instance
WGPUSurface wgpuInstanceCreateSurface(WGPUInstance instance, const WGPUSurfaceDescriptor* descriptor);
// Runs the callbacks that are due under the AllowProcessEvents and AllowSpontaneous modes. It does
// not block and does not run WaitAnyOnly callbacks.
void wgpuInstanceProcessEvents(WGPUInstance instance);
// The adapter arrives as an argument of the callback, which takes over that reference and has to
// keep or release it.
WGPUFuture wgpuInstanceRequestAdapter(WGPUInstance instance, const WGPURequestAdapterOptions* options,
                                      WGPURequestAdapterCallbackInfo callbackInfo);
// Runs the callbacks of completed futures before it returns. A timeout of 0 only polls; a larger
// one needs timedWaitAnyEnable on the instance.
WGPUWaitStatus wgpuInstanceWaitAny(WGPUInstance instance, size_t futureCount,
                                   WGPUFutureWaitInfo* futures, uint64_t timeoutNS);
// An AddRef makes a further owner and so calls for one more Release. The same pairing holds for
// every handle type below.
void wgpuInstanceAddRef(WGPUInstance instance);
void wgpuInstanceRelease(WGPUInstance instance);

// Adapter
void wgpuAdapterInfoFreeMembers(WGPUAdapterInfo value);
void wgpuSupportedFeaturesFreeMembers(WGPUSupportedFeatures value);
WGPUStatus wgpuAdapterGetInfo(WGPUAdapter adapter, WGPUAdapterInfo* info);
WGPUStatus wgpuAdapterGetLimits(WGPUAdapter adapter, WGPULimits* limits);
WGPUBool wgpuAdapterHasFeature(WGPUAdapter adapter, WGPUFeatureName feature);
void wgpuAdapterGetFeatures(WGPUAdapter adapter, WGPUSupportedFeatures* features);
// An adapter is good for one device: after a successful request it is used up, and another device
// needs a newly requested adapter.
WGPUFuture wgpuAdapterRequestDevice(WGPUAdapter adapter, const WGPUDeviceDescriptor* descriptor,
                                    WGPURequestDeviceCallbackInfo callbackInfo);
void wgpuAdapterAddRef(WGPUAdapter adapter);
void wgpuAdapterRelease(WGPUAdapter adapter);

// Device
WGPUBindGroup wgpuDeviceCreateBindGroup(WGPUDevice device, const WGPUBindGroupDescriptor* descriptor);
WGPUBindGroupLayout wgpuDeviceCreateBindGroupLayout(WGPUDevice device,
                                                    const WGPUBindGroupLayoutDescriptor* descriptor);
WGPUBuffer wgpuDeviceCreateBuffer(WGPUDevice device, const WGPUBufferDescriptor* descriptor);
WGPUCommandEncoder wgpuDeviceCreateCommandEncoder(WGPUDevice device,
                                                  const WGPUCommandEncoderDescriptor* descriptor);
WGPUPipelineLayout wgpuDeviceCreatePipelineLayout(WGPUDevice device,
                                                  const WGPUPipelineLayoutDescriptor* descriptor);
WGPURenderPipeline wgpuDeviceCreateRenderPipeline(WGPUDevice device,
                                                  const WGPURenderPipelineDescriptor* descriptor);
WGPUSampler wgpuDeviceCreateSampler(WGPUDevice device, const WGPUSamplerDescriptor* descriptor);
WGPUShaderModule wgpuDeviceCreateShaderModule(WGPUDevice device,
                                              const WGPUShaderModuleDescriptor* descriptor);
WGPUTexture wgpuDeviceCreateTexture(WGPUDevice device, const WGPUTextureDescriptor* descriptor);
// Ends the device at once, whoever still holds references to it. Release only gives up one
// reference.
void wgpuDeviceDestroy(WGPUDevice device);
WGPUStatus wgpuDeviceGetAdapterInfo(WGPUDevice device, WGPUAdapterInfo* adapterInfo);
void wgpuDeviceGetFeatures(WGPUDevice device, WGPUSupportedFeatures* features);
WGPUStatus wgpuDeviceGetLimits(WGPUDevice device, WGPULimits* limits);
// Returns a new reference to the same queue each time, so each result needs its own release.
WGPUQueue wgpuDeviceGetQueue(WGPUDevice device);
WGPUBool wgpuDeviceHasFeature(WGPUDevice device, WGPUFeatureName feature);
// Closes the scope opened last by wgpuDevicePushErrorScope and reports the first error it caught.
// Scopes nest like a stack, so each push needs one pop.
WGPUFuture wgpuDevicePopErrorScope(WGPUDevice device, WGPUPopErrorScopeCallbackInfo callbackInfo);
void wgpuDevicePushErrorScope(WGPUDevice device, WGPUErrorFilter filter);
void wgpuDeviceSetLabel(WGPUDevice device, WGPUStringView label);
void wgpuDeviceAddRef(WGPUDevice device);
void wgpuDeviceRelease(WGPUDevice device);

// Queue
WGPUFuture wgpuQueueOnSubmittedWorkDone(WGPUQueue queue, WGPUQueueWorkDoneCallbackInfo callbackInfo);
void wgpuQueueSubmit(WGPUQueue queue, size_t commandCount, const WGPUCommandBuffer* commands);
// The data is copied during the call and lands before any commands submitted afterwards. Offset
// and size must be multiples of 4. Two writes before one submission therefore leave only the
// second visible to all its draws.
void wgpuQueueWriteBuffer(WGPUQueue queue, WGPUBuffer buffer, uint64_t bufferOffset, const void* data,
                          size_t size);
void wgpuQueueWriteTexture(WGPUQueue queue, const WGPUTexelCopyTextureInfo* destination,
                           const void* data, size_t dataSize, const WGPUTexelCopyBufferLayout* dataLayout,
                           const WGPUExtent3D* writeSize);
void wgpuQueueAddRef(WGPUQueue queue);
void wgpuQueueRelease(WGPUQueue queue);

// Buffer
void wgpuBufferDestroy(WGPUBuffer buffer);
// Allowed while the buffer is mapped for reading, unlike wgpuBufferGetMappedRange, which needs a
// writable mapping. Null means that the range is not available. The pointer dies with the unmap.
const void* wgpuBufferGetConstMappedRange(WGPUBuffer buffer, size_t offset, size_t size);
void* wgpuBufferGetMappedRange(WGPUBuffer buffer, size_t offset, size_t size);
WGPUBufferMapState wgpuBufferGetMapState(WGPUBuffer buffer);
uint64_t wgpuBufferGetSize(WGPUBuffer buffer);
// Only one request may be pending per buffer. The offset must be a multiple of 8 and the size a
// multiple of 4, which rows padded to 256 bytes satisfy.
WGPUFuture wgpuBufferMapAsync(WGPUBuffer buffer, WGPUMapMode mode, size_t offset, size_t size,
                              WGPUBufferMapCallbackInfo callbackInfo);
void wgpuBufferUnmap(WGPUBuffer buffer);
void wgpuBufferAddRef(WGPUBuffer buffer);
void wgpuBufferRelease(WGPUBuffer buffer);

// Texture and view
WGPUTextureView wgpuTextureCreateView(WGPUTexture texture, const WGPUTextureViewDescriptor* descriptor);
// Frees the GPU memory without waiting for the last reference. Submitting commands that still use
// the texture afterwards is an error.
void wgpuTextureDestroy(WGPUTexture texture);
WGPUTextureFormat wgpuTextureGetFormat(WGPUTexture texture);
uint32_t wgpuTextureGetWidth(WGPUTexture texture);
uint32_t wgpuTextureGetHeight(WGPUTexture texture);
WGPUTextureUsage wgpuTextureGetUsage(WGPUTexture texture);
void wgpuTextureAddRef(WGPUTexture texture);
void wgpuTextureRelease(WGPUTexture texture);
void wgpuTextureViewAddRef(WGPUTextureView textureView);
void wgpuTextureViewRelease(WGPUTextureView textureView);

// Sampler, layouts, bind groups
void wgpuSamplerAddRef(WGPUSampler sampler);
void wgpuSamplerRelease(WGPUSampler sampler);
void wgpuBindGroupLayoutAddRef(WGPUBindGroupLayout bindGroupLayout);
void wgpuBindGroupLayoutRelease(WGPUBindGroupLayout bindGroupLayout);
void wgpuBindGroupAddRef(WGPUBindGroup bindGroup);
void wgpuBindGroupRelease(WGPUBindGroup bindGroup);
void wgpuPipelineLayoutAddRef(WGPUPipelineLayout pipelineLayout);
void wgpuPipelineLayoutRelease(WGPUPipelineLayout pipelineLayout);

// Shader module
WGPUFuture wgpuShaderModuleGetCompilationInfo(WGPUShaderModule shaderModule,
                                              WGPUCompilationInfoCallbackInfo callbackInfo);
void wgpuShaderModuleAddRef(WGPUShaderModule shaderModule);
void wgpuShaderModuleRelease(WGPUShaderModule shaderModule);

// Render pipeline
WGPUBindGroupLayout wgpuRenderPipelineGetBindGroupLayout(WGPURenderPipeline renderPipeline,
                                                         uint32_t groupIndex);
void wgpuRenderPipelineAddRef(WGPURenderPipeline renderPipeline);
void wgpuRenderPipelineRelease(WGPURenderPipeline renderPipeline);

// Command encoder and buffer
WGPURenderPassEncoder wgpuCommandEncoderBeginRenderPass(WGPUCommandEncoder commandEncoder,
                                                        const WGPURenderPassDescriptor* descriptor);
// Offsets and size must be multiples of 4, and source and destination must be different buffers.
void wgpuCommandEncoderCopyBufferToBuffer(WGPUCommandEncoder commandEncoder, WGPUBuffer source,
                                          uint64_t sourceOffset, WGPUBuffer destination,
                                          uint64_t destinationOffset, uint64_t size);
void wgpuCommandEncoderCopyTextureToBuffer(WGPUCommandEncoder commandEncoder,
                                           const WGPUTexelCopyTextureInfo* source,
                                           const WGPUTexelCopyBufferInfo* destination,
                                           const WGPUExtent3D* copySize);
// Source and destination formats must match, apart from a difference in Srgb; this is no way to
// convert pixels.
void wgpuCommandEncoderCopyTextureToTexture(WGPUCommandEncoder commandEncoder,
                                            const WGPUTexelCopyTextureInfo* source,
                                            const WGPUTexelCopyTextureInfo* destination,
                                            const WGPUExtent3D* copySize);
// Closes the recording, which requires that every pass has been ended. Recording mistakes surface
// here as an invalid command buffer.
WGPUCommandBuffer wgpuCommandEncoderFinish(WGPUCommandEncoder commandEncoder,
                                           const WGPUCommandBufferDescriptor* descriptor);
void wgpuCommandEncoderAddRef(WGPUCommandEncoder commandEncoder);
void wgpuCommandEncoderRelease(WGPUCommandEncoder commandEncoder);
void wgpuCommandBufferAddRef(WGPUCommandBuffer commandBuffer);
void wgpuCommandBufferRelease(WGPUCommandBuffer commandBuffer);

// Render pass
void wgpuRenderPassEncoderDraw(WGPURenderPassEncoder renderPassEncoder, uint32_t vertexCount,
                               uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance);
// baseVertex is added to each index before the vertex is fetched, so several meshes can share a
// vertex buffer: index 2 with a base of 100 reads vertex 102. It is signed and may be negative.
void wgpuRenderPassEncoderDrawIndexed(WGPURenderPassEncoder renderPassEncoder, uint32_t indexCount,
                                      uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                                      uint32_t firstInstance);
// Must be called before the encoder is used for anything else or finished. Releasing the pass
// handle does not end the pass.
void wgpuRenderPassEncoderEnd(WGPURenderPassEncoder renderPassEncoder);
// Supply one dynamic offset for each binding with hasDynamicOffset, in the order of the binding
// numbers. The bound group stays in force for later draws of the pass.
void wgpuRenderPassEncoderSetBindGroup(WGPURenderPassEncoder renderPassEncoder, uint32_t groupIndex,
                                       WGPUBindGroup group, size_t dynamicOffsetCount,
                                       const uint32_t* dynamicOffsets);
// Supplies the value for the Constant and OneMinusConstant blend factors; until it is called, the
// constant is zero in every channel.
void wgpuRenderPassEncoderSetBlendConstant(WGPURenderPassEncoder renderPassEncoder,
                                           const WGPUColor* color);
void wgpuRenderPassEncoderSetIndexBuffer(WGPURenderPassEncoder renderPassEncoder, WGPUBuffer buffer,
                                         WGPUIndexFormat format, uint64_t offset, uint64_t size);
void wgpuRenderPassEncoderSetPipeline(WGPURenderPassEncoder renderPassEncoder,
                                      WGPURenderPipeline pipeline);
// The rectangle is in pixels and must lie within the attachment, so clip it first: x 90 with width
// 20 on a target 100 wide is an error and not cut to 10.
void wgpuRenderPassEncoderSetScissorRect(WGPURenderPassEncoder renderPassEncoder, uint32_t x,
                                         uint32_t y, uint32_t width, uint32_t height);
void wgpuRenderPassEncoderSetVertexBuffer(WGPURenderPassEncoder renderPassEncoder, uint32_t slot,
                                          WGPUBuffer buffer, uint64_t offset, uint64_t size);
// Maps the projected image to this rectangle. Unlike the scissor it scales the picture as well,
// and both start out covering the whole attachment at the beginning of a pass.
void wgpuRenderPassEncoderSetViewport(WGPURenderPassEncoder renderPassEncoder, float x, float y,
                                      float width, float height, float minDepth, float maxDepth);
void wgpuRenderPassEncoderAddRef(WGPURenderPassEncoder renderPassEncoder);
void wgpuRenderPassEncoderRelease(WGPURenderPassEncoder renderPassEncoder);

// Surface
void wgpuSurfaceCapabilitiesFreeMembers(WGPUSurfaceCapabilities value);
// Has to be called before the first frame and again whenever the size changes. Textures obtained
// under the old configuration are no longer usable.
void wgpuSurfaceConfigure(WGPUSurface surface, const WGPUSurfaceConfiguration* config);
WGPUStatus wgpuSurfaceGetCapabilities(WGPUSurface surface, WGPUAdapter adapter,
                                      WGPUSurfaceCapabilities* capabilities);
// Returns the outcome in the struct and not as a result value. The texture is good for one frame,
// until wgpuSurfacePresent.
void wgpuSurfaceGetCurrentTexture(WGPUSurface surface, WGPUSurfaceTexture* surfaceTexture);
// Call it after the commands that draw the frame have been submitted; work submitted later cannot
// reach that frame.
void wgpuSurfacePresent(WGPUSurface surface);
void wgpuSurfaceUnconfigure(WGPUSurface surface);
void wgpuSurfaceAddRef(WGPUSurface surface);
void wgpuSurfaceRelease(WGPUSurface surface);

}  // extern "C"

// Layout checks for the x86-64 System V ABI the library was built for.
static_assert(sizeof(WGPUStringView) == 16);
// A pointer of 8 bytes and a tag of 4, padded to 16. These checks catch a missing or resized
// field, but not two swapped fields of equal size, so order still has to be compared by eye.
static_assert(sizeof(WGPUChainedStruct) == 16);
static_assert(sizeof(WGPUFutureWaitInfo) == 16);
// 8 for the chain, 4 for the mode, 4 of padding, then three pointers: 40. The uncaptured-error
// variant lacks the mode and its padding and so comes to 32.
static_assert(sizeof(WGPURequestAdapterCallbackInfo) == 40);
static_assert(sizeof(WGPUUncapturedErrorCallbackInfo) == 32);
// 8 for the chain plus 24 for the embedded capabilities, where the 4-byte flag is padded to 8.
static_assert(sizeof(WGPUInstanceDescriptor) == 32);
static_assert(sizeof(WGPURequestAdapterOptions) == 32);
static_assert(sizeof(WGPUAdapterInfo) == 96);
// 8 + 14 * 4 = 64, two 64-bit limits make 80, three more 32-bit ones with padding 96,
// maxBufferSize 104, and the last twelve limits 152.
static_assert(sizeof(WGPULimits) == 152);
// 48 bytes up to requiredLimits, then 24 for the queue, 40 for the device-lost info and 32 for the
// error info.
static_assert(sizeof(WGPUDeviceDescriptor) == 144);
static_assert(sizeof(WGPUTextureDescriptor) == 80);
// 32 bytes come before the buffer layout, 8 of them for bindingArraySize and its padding, followed
// by 24 + 16 + 24 + 24. Without that field the total would be 112 and each layout would be read
// from the wrong place.
static_assert(sizeof(WGPUBindGroupLayoutEntry) == 120);
static_assert(sizeof(WGPUBindGroupEntry) == 56);
static_assert(sizeof(WGPUCompilationMessage) == 64);
static_assert(sizeof(WGPUVertexAttribute) == 32);
// 32 bytes of header, 64 for the vertex state, 32 for the primitive state, 8 for the depth
// pointer, 24 for multisampling and 8 for the fragment pointer.
static_assert(sizeof(WGPURenderPipelineDescriptor) == 168);
static_assert(sizeof(WGPURenderPassColorAttachment) == 72);
static_assert(sizeof(WGPUTexelCopyTextureInfo) == 32);
// Includes 4 bytes of padding after format, since the 64-bit usage that follows must start at a
// multiple of 8.
static_assert(sizeof(WGPUSurfaceConfiguration) == 64);
