# Included by the top-level CMakeLists.txt when FIELDPROBE_FUZZ is on, before any target: every
# library is built with libFuzzer's coverage hooks and with ASan and UBSan, so that a fuzz
# target sees into the code it calls and any memory error or undefined behaviour is a crash.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "FIELDPROBE_FUZZ needs clang (libFuzzer): configure with "
                      "-DCMAKE_CXX_COMPILER=clang++, or use scripts/fuzz.sh")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=all)
add_link_options(-fsanitize=address,undefined)

# One fuzz target: fieldprobe_add_fuzzer(NAME SOURCE LIBRARY...). Its seed inputs live in
# tests/fuzz/corpus/NAME/, where scripts/fuzz.sh and scripts/fuzz-long.sh find them.
function(fieldprobe_add_fuzzer name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY FIELDPROBE_FUZZERS ${name})
endfunction()
