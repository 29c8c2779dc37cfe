#pragma once
// Whether this machine has a Vulkan GPU that llama.cpp's Vulkan build can use.
#include <string>

namespace kv {

struct VulkanCheck {
  bool gpu = false;     // a hardware (non-CPU) Vulkan device answered
  std::string detail;   // what was found, for the self-check and messages
};

// Loads the Vulkan loader ("libvulkan.so.1"), creates an instance and lists its devices. A
// software device (such as Mesa's lavapipe) does not count: on it the CPU build is faster.
// Never fails; a missing loader or device is a `gpu` of false with the reason in `detail`.
VulkanCheck check_vulkan_gpu();

}  // namespace kv
