#pragma once
// The benchmarks' GPU: one headless device for the whole run, made at first use; a run without
// a device ends with the reason.
#include <cstdio>
#include <cstdlib>

#include "gpu/gpu.h"

namespace kv::bench {

inline gpu::GpuContext& gpu_context() {
  static gpu::GpuContext* context = [] {
    auto made = gpu::create_device();
    if (!made) {
      std::fprintf(stderr, "no GPU device: %s\n", made.error().c_str());
      std::exit(1);
    }
    std::fprintf(stderr, "GPU: %s\n", made->adapter_description.c_str());
    return new gpu::GpuContext(std::move(*made));
  }();
  return *context;
}

}  // namespace kv::bench
