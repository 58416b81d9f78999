cmake_minimum_required(VERSION 3.25)
# Packs one FMU: copies the files into a fresh staging folder and zips it.
#   cmake "-DFILES=src=dest|src=dest|..." -DSTAGE=dir -DOUT=file.fmu -P package.cmake
# The zip is written beside OUT and renamed into place, so an interrupted
# build leaves no partial FMU; entries carry a fixed time, so the same files
# give the same zip.
foreach(var FILES STAGE OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
string(REPLACE "|" ";" pairs "${FILES}")
set(entries "")
foreach(pair IN LISTS pairs)
  string(FIND "${pair}" "=" eq REVERSE)
  string(SUBSTRING "${pair}" 0 ${eq} src)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${pair}" ${start} -1 dest)
  if(NOT EXISTS ${src})
    message(FATAL_ERROR "package.cmake: ${src} (for ${dest}) does not exist")
  endif()
  get_filename_component(dir ${STAGE}/${dest} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${src} ${STAGE}/${dest})
  list(APPEND entries ${dest})
endforeach()
list(SORT entries)
set(tmp ${OUT}.partial)
file(REMOVE ${tmp})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${tmp} --format=zip "--mtime=2026-01-01 00:00:00 UTC"
                        -- ${entries}
  WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${tmp})
  message(FATAL_ERROR "package.cmake: zipping ${OUT} failed")
endif()
file(RENAME ${tmp} ${OUT})
