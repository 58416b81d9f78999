cmake_minimum_required(VERSION 3.25)
# Builds the Windows DLLs of the FMUs in the MinGW-w64 cross build and
# stages them where the packing step takes them from.
#   cmake -DSOURCE_DIR=.. -DBUILD_DIR=.. -DSTAGE=.. -DWERROR=ON|OFF -P cross_build.cmake
# The cross build is configured once (the Windows tests reconfigure it with
# the same settings); later runs only build, which is quick when nothing
# changed.
foreach(var SOURCE_DIR BUILD_DIR STAGE WERROR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "cross_build.cmake: ${var} is not set")
  endif()
endforeach()

if(NOT EXISTS ${BUILD_DIR}/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset windows-x64 -B ${BUILD_DIR}
                          -DVSI_WERROR=${WERROR}
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the windows-x64 cross build in ${BUILD_DIR} failed")
  endif()
endif()
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
if(cores GREATER 4)
  set(cores 4)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --parallel ${cores}
                        --target vsi_servo_fmi3 vsi_servo_fmi2
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the FMU DLLs in ${BUILD_DIR} failed")
endif()
foreach(version 3 2)
  file(MAKE_DIRECTORY ${STAGE}/fmi${version})
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different
    ${BUILD_DIR}/fmu/fmi${version}/vsi_servo.dll ${STAGE}/fmi${version}/vsi_servo.dll
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the cross build made no ${BUILD_DIR}/fmu/fmi${version}/vsi_servo.dll")
  endif()
endforeach()
