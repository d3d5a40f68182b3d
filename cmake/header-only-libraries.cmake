# The three header-only libraries of a cross build. Debian packages {fmt}, CLI11 and nlohmann's
# JSON for the build machine only, but their headers serve any target: a folder in the build
# tree links to each library's own headers (never to the rest of /usr/include, whose C library
# headers are Linux's), and the targets carry the names find_package gives them natively.
set(header_only_root ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_only_root})
foreach(library IN ITEMS fmt CLI nlohmann)
  if(NOT EXISTS /usr/include/${library})
    message(FATAL_ERROR "/usr/include/${library} is missing: run scripts/deps-windows.sh")
  endif()
  file(CREATE_LINK /usr/include/${library} ${header_only_root}/${library} SYMBOLIC)
endforeach()

add_library(fmt::fmt-header-only INTERFACE IMPORTED)
target_include_directories(fmt::fmt-header-only SYSTEM INTERFACE ${header_only_root})
target_compile_definitions(fmt::fmt-header-only INTERFACE FMT_HEADER_ONLY=1)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${header_only_root})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${header_only_root})
