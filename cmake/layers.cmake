# Each library of ours reaches the headers of the layers it links and no others: a layer's
# headers sit under an include root of their own (a folder of links into the source tree,
# made at configure time), so an include that goes upward does not compile.
#
#   fieldprobe_layer_headers(fieldprobe_modbus_frames modbus)
#   fieldprobe_layer_headers(fieldprobe_session app HEADERS session.h catalogue.h)
#
# The headers are then included as "modbus/frame.h", "app/session.h", as everywhere else.
function(fieldprobe_layer_headers target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "HEADERS")
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  file(REMOVE_RECURSE ${root})
  if(arg_HEADERS)
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header IN LISTS arg_HEADERS)
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header}
           SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()
