# The warning flags, on our own targets only, through one INTERFACE target.
#
# A distribution or a user who configures with the defaults gets plain warnings: their compiler
# may be newer than ours and warn where ours does not, and that must not stop their build. Our
# scripts and CI configure with FIELDPROBE_WERROR=ON, so a warning still fails our builds.

add_library(fieldprobe_warnings INTERFACE)
target_compile_options(fieldprobe_warnings INTERFACE -Wall -Wextra
                                                     $<$<BOOL:${FIELDPROBE_WERROR}>:-Werror>)
# GCC 12 with the sanitizers reports std::function inside std::regex as maybe used
# uninitialized (the instrumentation hides the initialisation from its flow analysis); the same
# code is clean in every other build. Only the sanitizer build drops that one warning.
if(FIELDPROBE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(fieldprobe_warnings INTERFACE -Wno-maybe-uninitialized)
endif()

# Links fieldprobe_warnings into every compiled target defined in `dir` and the folders below
# it that belong to this project. Called once at the end of the top-level CMakeLists.txt, so a
# target added anywhere in the tree gets the warnings without a line of its own, and no
# per-folder CMakeLists.txt has to remember it.
function(fieldprobe_link_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE fieldprobe_warnings)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdir}" NORMALIZE ours)
    if(ours)
      fieldprobe_link_warnings(${subdir})
    endif()
  endforeach()
endfunction()
