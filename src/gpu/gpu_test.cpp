#include "gpu/gpu.h"

#include <gtest/gtest.h>

TEST(Gpu, CreatesDevice) {
  auto gpu = kv::gpu::create_device();
  ASSERT_TRUE(gpu) << gpu.error();
  std::printf("%s | %s | %.*s | 2D %u | thread_safe %d compat %d\n", gpu->adapter_name.c_str(),
              gpu->adapter_description.c_str(), int(kv::gpu::backend_name(gpu->backend).size()),
              kv::gpu::backend_name(gpu->backend).data(), gpu->limits.maxTextureDimension2D,
              gpu->thread_safe, gpu->compatibility_mode);
}
