cmake_minimum_required(VERSION 3.25)
# Builds the Windows DLLs of the FMUs in the MinGW-w64 cross build and
# stages them where the packing step takes them from.
#   cmake -DSOURCE_DIR=.. -DBUILD_DIR=.. -DSTAGE=.. -DWERROR=ON|OFF
#         -DGAINS=FILE|"" -DDIGEST=D|"" -P cross_build.cmake
# GAINS is the Linux build's designed gains (VSI_BLOCK_GAINS_FILE) and DIGEST
# their digest: the cross build is made with the same design, and the DLLs
# of the designed FMUs are staged in fmi3_D and fmi2_D. The cross build is
# configured once, and again when the design changes (the Windows tests
# reconfigure it with the same settings); later runs only build, which is
# quick when nothing changed.
foreach(var SOURCE_DIR BUILD_DIR STAGE WERROR GAINS DIGEST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "cross_build.cmake: ${var} is not set")
  endif()
endforeach()

set(configured_gains "")
if(EXISTS ${BUILD_DIR}/CMakeCache.txt)
  file(STRINGS ${BUILD_DIR}/CMakeCache.txt cached REGEX "^VSI_BLOCK_GAINS:")
  string(REGEX REPLACE "^VSI_BLOCK_GAINS:[A-Z]*=" "" configured_gains "${cached}")
endif()
if(NOT EXISTS ${BUILD_DIR}/CMakeCache.txt OR NOT configured_gains STREQUAL GAINS)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset windows-x64 -B ${BUILD_DIR}
                          -DVSI_WERROR=${WERROR} -DVSI_BLOCK_GAINS=${GAINS}
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the windows-x64 cross build in ${BUILD_DIR} failed")
  endif()
endif()
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
if(cores GREATER 4)
  set(cores 4)
endif()
set(targets vsi_servo_fmi3 vsi_servo_fmi2)
set(suffixes "-")  # "-" stands for the shipped FMUs' empty suffix
if(DIGEST)
  list(APPEND targets vsi_servo_fmi3_${DIGEST} vsi_servo_fmi2_${DIGEST})
  list(APPEND suffixes _${DIGEST})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --parallel ${cores}
                        --target ${targets}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the FMU DLLs in ${BUILD_DIR} failed")
endif()
foreach(suffix IN LISTS suffixes)
  if(suffix STREQUAL "-")
    set(suffix "")
  endif()
  foreach(version 3 2)
    set(dir fmi${version}${suffix})
    file(MAKE_DIRECTORY ${STAGE}/${dir})
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different
      ${BUILD_DIR}/fmu/${dir}/vsi_servo.dll ${STAGE}/${dir}/vsi_servo.dll
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "the cross build made no ${BUILD_DIR}/fmu/${dir}/vsi_servo.dll")
    endif()
  endforeach()
endforeach()
