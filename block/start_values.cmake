# The parameters of a [block] TOML file (the one `vsibench design --toml`
# writes) as a header that every face of the block can start from
# (block/start_record.h), and a short digest of them that names the faces
# built with them:
#   vsi_gains_header(TOML_FILE HEADER_VAR DIGEST_VAR)
# The file's [block] section is read at configure time: after `[block]`,
# up to the next table, every line is empty, a comment, or `KEY = NUMBER`.
# The generated header checks each key and value with the block's contract
# (block/contract.h) when it compiles, so a name the block does not have or
# a value it refuses stops the build with the file and line. The digest is
# the first 8 hex digits of the SHA-256 of the settings as the generated
# header's lines (`    {"KEY", VALUE},` and a newline each, VALUE as the
# file writes it with ".0" added to an integer) in file order: comments and
# layout do not change it. vsibench computes the same digest to find the
# firmware images of `--gains FILE` (bench/run/designed_gains.cpp).
function(vsi_gains_header toml header_var digest_var)
  if(NOT EXISTS "${toml}" OR IS_DIRECTORY "${toml}")
    message(FATAL_ERROR "${toml}: no such [block] file (vsibench design --toml writes one)")
  endif()
  file(SIZE "${toml}" size)
  if(size GREATER 65536)
    message(FATAL_ERROR "${toml}: ${size} bytes is too large for a [block] file")
  endif()
  file(STRINGS "${toml}" lines)
  set(in_block OFF)
  set(line_no 0)
  set(settings "")
  set(checks "")
  foreach(line IN LISTS lines)
    math(EXPR line_no "${line_no} + 1")
    string(STRIP "${line}" text)
    if(text STREQUAL "" OR text MATCHES "^#")
      continue()
    endif()
    if(text MATCHES "^\\[")
      if(text MATCHES "^\\[block\\][ \t]*(#.*)?$")
        set(in_block ON)
      else()
        set(in_block OFF)
      endif()
      continue()
    endif()
    if(NOT in_block)
      continue()
    endif()
    if(NOT text MATCHES "^([A-Za-z0-9_]+)[ \t]*=[ \t]*([-+]?[0-9]+(\\.[0-9]*)?([eE][-+]?[0-9]+)?)[ \t]*(#.*)?$")
      message(FATAL_ERROR "${toml}:${line_no}: not KEY = NUMBER in the [block] section: ${text}")
    endif()
    set(key "${CMAKE_MATCH_1}")
    set(value "${CMAKE_MATCH_2}")
    if(NOT value MATCHES "[.eE]")
      set(value "${value}.0")
    endif()
    string(APPEND settings "    {\"${key}\", ${value}},\n")
    string(APPEND checks
      "static_assert(vsi::find_parameter(\"${key}\") >= 0,\n"
      "              \"${toml}:${line_no}: ${key} is not a parameter of the block\");\n"
      "static_assert(vsi::parameter_fault(vsi::find_parameter(\"${key}\"), ${value}) == nullptr,\n"
      "              \"${toml}:${line_no}: ${key} = ${value} is outside the block's accepted range\");\n")
  endforeach()
  if(settings STREQUAL "")
    message(FATAL_ERROR "${toml}: no [block] section with parameters")
  endif()
  string(SHA256 digest "${settings}")
  string(SUBSTRING "${digest}" 0 8 digest)
  set(header "${PROJECT_BINARY_DIR}/generated/gains/start_values_${digest}.h")
  file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/generated/gains")
  file(WRITE "${header}.new"
    "// Generated from ${toml} by block/start_values.cmake: the parameters the\n"
    "// record of a build with the gains ${digest} starts from.\n"
    "#pragma once\n\n#include \"block/contract.h\"\n\n"
    "namespace vsi {\ninline constexpr ParameterSetting kStartSettings[] = {\n${settings}};\n}\n\n"
    "${checks}")
  file(COPY_FILE "${header}.new" "${header}" ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${toml}")
  set(${header_var} "${header}" PARENT_SCOPE)
  set(${digest_var} "${digest}" PARENT_SCOPE)
endfunction()

# A simuser library whose record starts from the parameters of a [block]
# TOML file, everything else as the shipped library, with the version text
# and the gains' digest in its file:
#   vsi_block_library(TARGET OUTPUT_NAME TOML_FILE)
function(vsi_block_library target output_name toml)
  vsi_gains_header("${toml}" header digest)
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/block/simuser.cpp
              $<$<BOOL:${WIN32}>:${PROJECT_SOURCE_DIR}/block/dllmain.cpp>)
  target_link_libraries(${target} PRIVATE vsi_block_core vsi_warnings)
  target_compile_definitions(${target} PRIVATE VSI_START_VALUES_HEADER="${header}")
  vsi_stamp_version(${target})
  target_compile_definitions(${target} PRIVATE VSI_GAINS_DIGEST="${digest}")
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name})
  vsi_simulator_library(${target})
endfunction()
