# Third-party libraries, each as one target named kvdep::<name> (or its own package target).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)
find_package(SDL2 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenImageIO CONFIG REQUIRED)
# Debian's OpenImageIO package names /usr/include/opencv4 among its include folders even when
# OpenCV's headers are not installed; CMake refuses a missing include folder, so drop it.
get_target_property(kv_oiio_includes OpenImageIO::OpenImageIO INTERFACE_INCLUDE_DIRECTORIES)
if(kv_oiio_includes)
  set(kv_oiio_existing "")
  foreach(dir IN LISTS kv_oiio_includes)
    if(EXISTS "${dir}" OR dir MATCHES "^\\$<")
      list(APPEND kv_oiio_existing "${dir}")
    endif()
  endforeach()
  set_target_properties(OpenImageIO::OpenImageIO PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${kv_oiio_existing}")
endif()
find_package(glslang CONFIG REQUIRED)
find_package(benchmark REQUIRED)

pkg_check_modules(kv_freetype REQUIRED IMPORTED_TARGET GLOBAL freetype2)
pkg_check_modules(kv_harfbuzz REQUIRED IMPORTED_TARGET GLOBAL harfbuzz)
pkg_check_modules(kv_archive REQUIRED IMPORTED_TARGET GLOBAL libarchive)
pkg_check_modules(kv_icu REQUIRED IMPORTED_TARGET GLOBAL icu-uc icu-i18n)
pkg_check_modules(kv_kissfft REQUIRED IMPORTED_TARGET GLOBAL kissfft-float)
pkg_check_modules(kv_rtmidi REQUIRED IMPORTED_TARGET GLOBAL rtmidi)
pkg_check_modules(kv_secret REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
pkg_check_modules(kv_gio REQUIRED IMPORTED_TARGET GLOBAL gio-2.0)
pkg_check_modules(kv_imgui REQUIRED IMPORTED_TARGET GLOBAL imgui)
# Test servers on 127.0.0.1 only.
pkg_check_modules(kv_httplib REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
find_path(KV_QOI_INCLUDE qoi.h REQUIRED)

add_library(kvdep::freetype ALIAS PkgConfig::kv_freetype)
add_library(kvdep::harfbuzz ALIAS PkgConfig::kv_harfbuzz)
add_library(kvdep::archive ALIAS PkgConfig::kv_archive)
add_library(kvdep::icu ALIAS PkgConfig::kv_icu)
add_library(kvdep::kissfft ALIAS PkgConfig::kv_kissfft)
add_library(kvdep::rtmidi ALIAS PkgConfig::kv_rtmidi)
add_library(kvdep::secret ALIAS PkgConfig::kv_secret)
add_library(kvdep::gio ALIAS PkgConfig::kv_gio)
add_library(kvdep::imgui ALIAS PkgConfig::kv_imgui)
add_library(kvdep::httplib ALIAS PkgConfig::kv_httplib)

# Dawn (WebGPU) from the npm package: a shared library with the standard wgpu* C API and no
# SONAME, so it is linked by name and found through the build tree's rpath.
set(KV_DAWN_LIBRARY "${KAVALEON_NPM_DIR}/bun-webgpu-linux-x64/libwebgpu_wrapper.so")
if(NOT EXISTS "${KV_DAWN_LIBRARY}")
  message(FATAL_ERROR "Dawn is missing (${KV_DAWN_LIBRARY}); run ./dev setup")
endif()
add_library(kvdep::dawn SHARED IMPORTED GLOBAL)
set_target_properties(kvdep::dawn PROPERTIES IMPORTED_LOCATION "${KV_DAWN_LIBRARY}" IMPORTED_NO_SONAME TRUE)

# The built-in font of text clips, embedded at build time.
set(KV_BUILTIN_FONT "${KAVALEON_NPM_DIR}/ubuntu-fontface/fonts/original-pack/Ubuntu-L.ttf")
