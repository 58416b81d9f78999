cmake_minimum_required(VERSION 3.25)
# Unpacks both FMUs into OUT/fmi3 and OUT/fmi2 for the tests.
foreach(version 3 2)
  set(dir ${OUT}/fmi${version})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${FMU${version}}
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${FMU${version}}")
  endif()
endforeach()
