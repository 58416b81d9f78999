# vsi_soname(OUT LIBRARY): the soname of the shared library file LIBRARY (its
# ELF DT_SONAME, read with objdump), or the file's own name where it has none.
# The bench opens such libraries by soname on first use rather than linking
# them (bench/files/shared_library.h).
function(vsi_soname out library)
  execute_process(COMMAND objdump -p ${library} OUTPUT_VARIABLE headers)
  string(REGEX MATCH "SONAME +([^ \n]+)" found "${headers}")
  set(soname "${CMAKE_MATCH_1}")
  if(NOT soname)
    get_filename_component(soname ${library} NAME)
  endif()
  set(${out} "${soname}" PARENT_SCOPE)
endfunction()
