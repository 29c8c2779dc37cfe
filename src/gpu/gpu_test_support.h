#pragma once
// Tests: one headless device shared by the tests of a suite (creating a device costs a few
// hundred milliseconds on llvmpipe). Suites derive from SharedDeviceTest<> (or wrap their own
// fixture base) and read `gpu_`, which is null only when the device could not be made.
#include <gtest/gtest.h>

#include "gpu/gpu.h"

namespace kv::gpu::testing {

template <class Base = ::testing::Test>
class SharedDeviceTest : public Base {
 protected:
  static void SetUpTestSuite() {
    auto created = create_device();
    ASSERT_TRUE(created) << created.error();
    gpu_ = new GpuContext(std::move(*created));
  }
  static void TearDownTestSuite() {
    delete gpu_;
    gpu_ = nullptr;
  }
  static inline GpuContext* gpu_ = nullptr;
};

}  // namespace kv::gpu::testing
