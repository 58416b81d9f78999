cmake_minimum_required(VERSION 3.25)
# Checks the dynamic symbol table of the IEEE/CIGRE model library.
# Defined: exactly the interface's entry points the model offers (no
# Model_Iterate). Undefined: the C library's output routines, which only
# Model_PrintInfo calls, the memset the compiler may emit for clearing the
# message formatter's arrays, and the weak hooks every shared object has.
if(NOT LIBRARY OR NOT NM)
  message(FATAL_ERROR "usage: cmake -DLIBRARY=<lib> -DNM=<nm> -P check_exports.cmake")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/symbols.cmake)

set(expected Model_CheckParameters Model_FirstCall Model_GetInfo Model_Initialize Model_Outputs
    Model_PrintInfo Model_Terminate)

vsi_dynamic_symbols(names ${NM} ${LIBRARY} DEFINED)
list(SORT names)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported symbols are [${names}], expected exactly [${expected}]")
endif()

vsi_dynamic_symbols(undefined ${NM} ${LIBRARY} UNDEFINED)
set(allowed __cxa_finalize __gmon_start__ _ITM_registerTMCloneTable _ITM_deregisterTMCloneTable
    fputs fflush stdout memset memcpy)
set(imports "")
foreach(name IN LISTS undefined)
  if(SANITIZED AND name MATCHES "^__(asan|ubsan|lsan|sanitizer)_")
    continue()
  endif()
  if(NOT name IN_LIST allowed)
    message(FATAL_ERROR "the model imports '${name}', which it must not need")
  endif()
  list(APPEND imports ${name})
endforeach()
message(STATUS "exports: ${names}; imports: ${imports}")

# A step calls no library routine: no call from Model_Outputs, or from the
# block core it calls, goes through the PLT. (A sanitized build calls its
# runtime's checks, so it is not looked at.)
if(OBJDUMP AND NOT SANITIZED)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY}
    OUTPUT_VARIABLE code RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${LIBRARY}")
  endif()
  string(REGEX MATCHALL "\n[0-9a-f]+ <[^>]+>:\n([^\n]+\n)*" functions "${code}")
  set(step_functions "")
  foreach(f IN LISTS functions)
    string(REGEX MATCH "<([^>]+)>:" head "${f}")
    set(name "${CMAKE_MATCH_1}")
    if(name STREQUAL "Model_Outputs" OR name MATCHES "block_step|finish_peak_call")
      list(APPEND step_functions ${name})
      if(f MATCHES "@plt>")
        message(FATAL_ERROR "${name}, on the step path, calls a library routine:\n${f}")
      endif()
    endif()
  endforeach()
  if(NOT "Model_Outputs" IN_LIST step_functions)
    message(FATAL_ERROR "found no Model_Outputs in the disassembly of ${LIBRARY}")
  endif()
  message(STATUS "the step path (${step_functions}) calls no library routine")
endif()

# No mutable static storage: every symbol in .data or .bss is one the
# toolchain puts in every shared object, so no state can be shared between
# instances. (The block's simuser library, by contrast, has its record there.)
if(OBJDUMP AND NOT SANITIZED)
  execute_process(COMMAND ${OBJDUMP} -t ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump -t failed on ${LIBRARY}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${table}")
  set(toolchain_data completed.0 __dso_handle __TMC_END__)
  foreach(line IN LISTS lines)
    if(line MATCHES "[ \t]\\.(data|bss)[ \t]+[0-9a-f]+[ \t]+([^ \t]+)$")
      if(NOT CMAKE_MATCH_2 IN_LIST toolchain_data)
        message(FATAL_ERROR "the model has mutable static data: ${line}")
      endif()
    endif()
  endforeach()
  message(STATUS "no mutable static data beyond the toolchain's (${toolchain_data})")
endif()
