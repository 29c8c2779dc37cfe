/*
 * Looks for a hardware Vulkan device through the system loader, opened at run time so the program
 * starts without it. The entry point looked up in the library yields the function that creates an
 * instance, and the instance yields the rest. Devices are then examined in the loader's order
 * until one isn't a CPU device, and the detail text follows the last step reached.
 */
#include "local_ai/vulkan_check.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kv {
namespace {

// The few Vulkan declarations this check needs (the loader's C ABI; no SDK headers here).
using VkInstance = struct VkInstance_T*;
using VkPhysicalDevice = struct VkPhysicalDevice_T*;
using VkResult = int32_t;
using PFN_vkVoidFunction = void (*)();
using PFN_vkGetInstanceProcAddr = PFN_vkVoidFunction (*)(VkInstance, const char*);

// Handed to the loader as raw memory, so field order and widths must stay exactly as in the C API.
struct VkApplicationInfo {
  uint32_t sType = 0;  // VK_STRUCTURE_TYPE_APPLICATION_INFO
  const void* pNext = nullptr;
  const char* pApplicationName = "Kavaleon";
  uint32_t applicationVersion = 1;
  const char* pEngineName = "Kavaleon";
  uint32_t engineVersion = 1;
  // The major version sits from bit 22 up.
  uint32_t apiVersion = (1u << 22);  // 1.0
};

// No layers or extensions are requested: listing devices needs no window surface.
struct VkInstanceCreateInfo {
  uint32_t sType = 1;  // VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO
  const void* pNext = nullptr;
  uint32_t flags = 0;
  const VkApplicationInfo* pApplicationInfo = nullptr;
  uint32_t enabledLayerCount = 0;
  const char* const* ppEnabledLayerNames = nullptr;
  uint32_t enabledExtensionCount = 0;
  const char* const* ppEnabledExtensionNames = nullptr;
};

using PFN_vkCreateInstance = VkResult (*)(const VkInstanceCreateInfo*, const void*, VkInstance*);
using PFN_vkDestroyInstance = void (*)(VkInstance, const void*);
using PFN_vkEnumeratePhysicalDevices = VkResult (*)(VkInstance, uint32_t*, VkPhysicalDevice*);
using PFN_vkGetPhysicalDeviceProperties = void (*)(VkPhysicalDevice, void*);

// VkPhysicalDeviceProperties begins with apiVersion, driverVersion, vendorID, deviceID,
// deviceType, then the 256-byte name; the whole struct is under 1 KiB.
constexpr size_t kPropertiesBytes = 4096;
// Four 4-byte fields come first, so the type is at 4 * 4 = 16 and the name follows at 20.
constexpr size_t kDeviceTypeOffset = 16;
constexpr size_t kDeviceNameOffset = 20;
constexpr uint32_t kDeviceTypeCpu = 4;

}  // namespace

VulkanCheck check_vulkan_gpu() {
  VulkanCheck check;
  void* loader = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!loader) {
    check.detail = "no Vulkan loader (libvulkan.so.1)";
    return check;
  }
  auto get_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(loader, "vkGetInstanceProcAddr"));
  // Creating an instance is a global command, so it is looked up with a null instance; the later
  // ones need the real one.
  auto create = get_proc ? reinterpret_cast<PFN_vkCreateInstance>(get_proc(nullptr, "vkCreateInstance")) : nullptr;
  VkInstance instance = nullptr;
  VkApplicationInfo app;
  VkInstanceCreateInfo info;
  info.pApplicationInfo = &app;
  if (!create || create(&info, nullptr, &instance) != 0 || !instance) {
    check.detail = "the Vulkan loader found no driver";
    return check;  // the loader stays loaded: unloading it after a failed start is not worth the risk
  }
  auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(get_proc(instance, "vkDestroyInstance"));
  auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get_proc(instance, "vkEnumeratePhysicalDevices"));
  auto properties =
      reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(get_proc(instance, "vkGetPhysicalDeviceProperties"));
  uint32_t count = 0;
  std::vector<VkPhysicalDevice> devices;
  // The first call with a null array only asks for the count; the second fills the array.
  if (enumerate && properties && enumerate(instance, &count, nullptr) == 0 && count > 0) {
    devices.resize(count);
    // Negative results are errors. A positive one means an incomplete list, which is kept: with
    // room for 3 and only 2 written, count becomes 2 and the unfilled entry is cut off.
    if (enumerate(instance, &count, devices.data()) < 0) devices.clear();
    devices.resize(std::min<size_t>(devices.size(), count));
  }
  check.detail = "no Vulkan GPU";
  for (VkPhysicalDevice device : devices) {
    // The driver writes the whole properties struct, not just the fields used here, so the buffer
    // is larger than the struct.
    std::vector<unsigned char> props(kPropertiesBytes, 0);
    properties(device, props.data());
    uint32_t type = 0;
    std::memcpy(&type, props.data() + kDeviceTypeOffset, sizeof type);
    const char* name = reinterpret_cast<const char*>(props.data() + kDeviceNameOffset);
    // The first device of any other type, integrated and virtual ones included, settles it and
    // replaces the text left by a software device before it.
    if (type != kDeviceTypeCpu) {
      check.gpu = true;
      // The length is capped at the 256-byte name field, and the copy outlives the buffer.
      check.detail = std::string(name, strnlen(name, 256));
      break;
    }
    check.detail = "only a software Vulkan device (" + std::string(name, strnlen(name, 256)) + ")";
  }
  if (destroy) destroy(instance, nullptr);
  return check;
}

}  // namespace kv
