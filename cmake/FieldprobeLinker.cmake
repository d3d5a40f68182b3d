# The linker. The test build links some twenty programs, each with the product's libraries;
# GNU ld spends most of a link step resolving symbols that mold (or lld) resolves in a fraction
# of the time. Either is taken when installed; GNU ld stays the fallback, and the MinGW cross
# build keeps its own (neither writes Windows programs as we need them).
if(FIELDPROBE_FAST_LINKER AND NOT CMAKE_CROSSCOMPILING)
  find_program(FIELDPROBE_MOLD mold)
  find_program(FIELDPROBE_LLD NAMES ld.lld)
  if(FIELDPROBE_MOLD)
    add_link_options(-fuse-ld=mold)
  elseif(FIELDPROBE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
