# Helpers shared by every folder under src/.

# KAVALEON_SANITIZE: the sanitizers every target is built with, as -fsanitize takes them (for
# example "address,undefined"); empty for none. Sanitizers given in CMAKE_CXX_FLAGS count too.
set(KAVALEON_SANITIZE "" CACHE STRING "Sanitizers to build everything with (-fsanitize=...), e.g. address,undefined")
if(KAVALEON_SANITIZE)
  add_compile_options(-fsanitize=${KAVALEON_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KAVALEON_SANITIZE})
endif()
string(REGEX MATCH "-fsanitize=[^ ]*(undefined|vptr)" kv_flags_ubsan "${CMAKE_CXX_FLAGS}")
if(KAVALEON_SANITIZE MATCHES "undefined|vptr" OR kv_flags_ubsan)
  set(KV_UBSAN_VPTR ON)
else()
  set(KV_UBSAN_VPTR OFF)
endif()

# kv_without_vptr_check(<source> ...)
# Sources that use classes of a library built without RTTI (Debian's glslang): the
# undefined-behaviour sanitizer's vptr check needs the type information of every class it checks
# and cannot link against theirs, so these files go without that one check.
function(kv_without_vptr_check)
  if(KV_UBSAN_VPTR)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=vptr)
  endif()
endfunction()

# kv_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per subsystem folder, named kv_<name>; headers are included as "<name>/file.h".
function(kv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(kv_${name} STATIC ${A_SOURCES})
  target_include_directories(kv_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(kv_${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# kv_test(<name> SOURCES ... [DEPS ...] [TIMEOUT seconds] [RESOURCE_LOCK name])
# One GoogleTest binary per library; each test case becomes its own CTest entry. Tests of binaries
# that name the same RESOURCE_LOCK never run at the same time.
function(kv_test name)
  cmake_parse_arguments(A "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(lock "")
  if(A_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${A_RESOURCE_LOCK})
  endif()
  add_executable(${name}_test ${A_SOURCES} ${PROJECT_SOURCE_DIR}/src/platform/test_environment.cpp)
  target_link_libraries(${name}_test PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name}_test PRIVATE
    KAVALEON_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KAVALEON_CORPUS_DIR="${PROJECT_SOURCE_DIR}/../shared/corpus")
  gtest_discover_tests(${name}_test
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS ${name} ${lock} ENVIRONMENT LP_NUM_THREADS=2
      # No test run asks the real release feed.
      ENVIRONMENT_MODIFICATION KAVALEON_NO_UPDATE_CHECK=set:1)
endfunction()

# kv_embed(<target> <symbol> <file>)
# Links the bytes of <file> into <target>; declare them with KV_EMBEDDED(<symbol>) from "platform/embed.h".
function(kv_embed target symbol file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S")
  file(WRITE "${out}.in"
    "    .section .rodata\n"
    "    .global kv_embed_${symbol}_begin\n"
    "    .global kv_embed_${symbol}_end\n"
    "    .balign 16\n"
    "kv_embed_${symbol}_begin:\n"
    "    .incbin \"${file}\"\n"
    "kv_embed_${symbol}_end:\n"
    "    .byte 0\n"
    "    .section .note.GNU-stack,\"\",@progbits\n")
  configure_file("${out}.in" "${out}" COPYONLY)
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${out}")
endfunction()

# kv_clang_fuzzer(<name> SECONDS s MAX_LEN n SEEDS folder SOURCES ... [INCLUDES ...] [LABELS ...])
# A libFuzzer target built with clang (address and undefined-behaviour sanitizers) as part of the
# build, and a test that runs it for a bounded time from a copy of the seeds. A crash or a
# sanitizer report fails the test.
find_program(KV_CLANGXX clang++ REQUIRED)
function(kv_clang_fuzzer name)
  cmake_parse_arguments(A "" "SECONDS;MAX_LEN;SEEDS" "SOURCES;INCLUDES;LABELS" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/fuzz")
  set(binary "${out}/${name}")
  set(include_flags "")
  foreach(dir IN LISTS A_INCLUDES)
    list(APPEND include_flags "-I${dir}")
  endforeach()
  # The headers beside the sources, and the folders they include from (one level down).
  set(headers "")
  foreach(source IN LISTS A_SOURCES)
    get_filename_component(folder "${source}" DIRECTORY)
    file(GLOB beside CONFIGURE_DEPENDS "${folder}/*.h" "${folder}/../*.h")
    list(APPEND headers ${beside})
  endforeach()
  foreach(dir IN LISTS A_INCLUDES)
    file(GLOB_RECURSE included CONFIGURE_DEPENDS "${dir}/*.h")
    list(APPEND headers ${included})
  endforeach()
  list(REMOVE_DUPLICATES headers)
  add_custom_command(
    OUTPUT "${binary}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out}"
    COMMAND "${KV_CLANGXX}" -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            ${include_flags} ${A_SOURCES} -o "${binary}"
    DEPENDS ${A_SOURCES} ${headers}
    COMMENT "Building the fuzzer ${name} with clang"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${binary}")
  add_test(NAME ${name}
    COMMAND sh "${PROJECT_SOURCE_DIR}/cmake/run_libfuzzer.sh" "${binary}" "${A_SECONDS}" "${A_MAX_LEN}" "${A_SEEDS}")
  set_tests_properties(${name} PROPERTIES TIMEOUT 150 LABELS "${A_LABELS};fuzz")
endfunction()
