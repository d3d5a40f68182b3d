# The unit tests that need neither a pseudo-terminal nor the simulator, cross-built with the
# program for Windows and run under wine by scripts/test-windows.sh: the frames, the
# conversions and their number formatting (Windows' own C library rounds differently from
# glibc), the sample records, CP1252 and the resource reader. GoogleTest is built from Debian's
# sources, as Debian ships it compiled for Linux only.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Each test program lands in build-windows/tests/, where the script runs every one it finds.
function(fieldprobe_windows_unit_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} gtest_main)
  # GCC 12 at -O3 takes std::string's "a" + b in the tests for an overlapping memcpy (a false
  # -Wrestrict, GCC bug 105329); the program's own code avoids the pattern instead.
  target_compile_options(${name} PRIVATE -Wno-restrict)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()

fieldprobe_windows_unit_test(modbus_frame_test SOURCES tests/modbus/frame_test.cpp
                             LIBRARIES fieldprobe_modbus_frames)
fieldprobe_windows_unit_test(modbus_tcp_frame_test SOURCES tests/modbus/tcp_frame_test.cpp
                             LIBRARIES fieldprobe_modbus_frames)
fieldprobe_windows_unit_test(conversions_test SOURCES tests/sensors/conversions_test.cpp
                             LIBRARIES fieldprobe_sensors)
fieldprobe_windows_unit_test(sample_record_test SOURCES tests/sensors/sample_record_test.cpp
                             LIBRARIES fieldprobe_sensors nlohmann_json::nlohmann_json)
fieldprobe_windows_unit_test(ui_model_test SOURCES tests/ui_model/model_test.cpp
                             LIBRARIES fieldprobe_ui)
