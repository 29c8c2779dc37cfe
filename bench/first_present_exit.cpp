// Loaded ahead of a program (LD_PRELOAD) by start_bench: the program's first presented frame
// ends it at once, so that its running time is the time from launch to its first frame on screen.
#include <dlfcn.h>
#include <unistd.h>

struct WGPUSurfaceImpl;

extern "C" __attribute__((visibility("default"))) void wgpuSurfacePresent(WGPUSurfaceImpl* surface) {
  using Present = void (*)(WGPUSurfaceImpl*);
  auto present = reinterpret_cast<Present>(::dlsym(RTLD_NEXT, "wgpuSurfacePresent"));
  if (present == nullptr) ::_exit(3);
  present(surface);
  ::_exit(0);
}
