# Reading a shared library's dynamic symbol table with binutils' nm, for the
# scripts (cmake -P) that check what a built library exports and imports.
include_guard(GLOBAL)

# vsi_dynamic_symbols(<out> <nm> <library> <DEFINED|UNDEFINED>)
# Sets <out> to the names of the library's defined (exported) or undefined
# (imported) dynamic symbols, in nm's order, each without its version.
function(vsi_dynamic_symbols out nm library kind)
  if(kind STREQUAL "DEFINED")
    set(only --defined-only)
  elseif(kind STREQUAL "UNDEFINED")
    set(only --undefined-only)
  else()
    message(FATAL_ERROR "vsi_dynamic_symbols: kind is DEFINED or UNDEFINED, not '${kind}'")
  endif()
  execute_process(COMMAND ${nm} -D ${only} --format=posix ${library}
    OUTPUT_VARIABLE table RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${library}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${table}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[^ @]+" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
