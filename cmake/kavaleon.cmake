# Helpers shared by every folder under src/.

# kv_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per subsystem folder, named kv_<name>; headers are included as "<name>/file.h".
function(kv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(kv_${name} STATIC ${A_SOURCES})
  target_include_directories(kv_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(kv_${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# kv_test(<name> SOURCES ... [DEPS ...] [TIMEOUT seconds])
# One GoogleTest binary per library; each test case becomes its own CTest entry.
function(kv_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name}_test ${A_SOURCES})
  target_link_libraries(${name}_test PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name}_test PRIVATE
    KAVALEON_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KAVALEON_CORPUS_DIR="${PROJECT_SOURCE_DIR}/../shared/corpus")
  gtest_discover_tests(${name}_test
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS ${name} ENVIRONMENT LP_NUM_THREADS=2)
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
