cmake_minimum_required(VERSION 3.25)
# Checks the dynamic symbol table of the block library.
# Defined: exactly simuser and the record of the parameters it starts from
# (vsi_servo_parameters, which hosts read). Undefined: only the weak hooks the toolchain adds
# to every shared object (none of them on the call path).
if(NOT LIBRARY OR NOT NM)
  message(FATAL_ERROR "usage: cmake -DLIBRARY=<lib> -DNM=<nm> -P check_symbols.cmake")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/symbols.cmake)

vsi_dynamic_symbols(names ${NM} ${LIBRARY} DEFINED)
# A sanitizer build adds AddressSanitizer's one-definition marker of each exported global
# (__odr_asan.NAME), which is no part of the block's surface.
if(SANITIZED)
  list(FILTER names EXCLUDE REGEX "^__odr_asan[.]")
endif()
list(SORT names)
if(NOT names STREQUAL "simuser;vsi_servo_parameters")
  message(FATAL_ERROR
    "exported symbols are [${names}], expected exactly [simuser;vsi_servo_parameters]")
endif()

vsi_dynamic_symbols(undefined ${NM} ${LIBRARY} UNDEFINED)
set(allowed __cxa_finalize __gmon_start__ _ITM_registerTMCloneTable _ITM_deregisterTMCloneTable)
foreach(name IN LISTS undefined)
  # A sanitizer build links the block against its runtime's checks.
  if(SANITIZED AND name MATCHES "^__(asan|ubsan|lsan|sanitizer)_")
    continue()
  endif()
  if(NOT name IN_LIST allowed)
    message(FATAL_ERROR "the block imports '${name}'; a call must use no library routine")
  endif()
endforeach()
message(STATUS "exports: ${names}; imports only toolchain hooks")
