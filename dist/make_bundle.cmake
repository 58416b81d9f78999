cmake_minimum_required(VERSION 3.25)
# Makes the release bundle from the manifest dist/CMakeLists.txt writes:
#   cmake -DMANIFEST=.../manifest.cmake -DOUT=DIR -P make_bundle.cmake
# gives DIR/NAME/ with every file of the manifest and DIR/NAME.tar.gz of that
# folder. Both are made aside and renamed into place once complete, so a
# failure (a deliverable the build has not made) leaves the old ones or none.
foreach(var MANIFEST OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_bundle.cmake: ${var} is not set")
  endif()
endforeach()
include(${MANIFEST})
set(name ${VSI_BUNDLE_NAME})
set(stage ${OUT}/.${name}.partial)
file(REMOVE_RECURSE ${stage})

string(REPLACE "|" ";" files "${VSI_BUNDLE_FILES}")
foreach(pair IN LISTS files)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} file)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${pair}" ${from} -1 source)
  if(NOT EXISTS ${source} OR IS_DIRECTORY ${source})
    file(REMOVE_RECURSE ${stage})
    message(FATAL_ERROR "the bundle's ${file} comes from ${source}, which the build has not made "
                        "(the Windows DLLs need MinGW-w64: scripts/deps.sh windows)")
  endif()
  get_filename_component(dir ${stage}/${file} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  # Copies follow links and keep the execute bit (vsibench), nothing else.
  file(COPY_FILE ${source} ${stage}/${file} ONLY_IF_DIFFERENT)
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E remove_directory ${name}
                COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${OUT})
file(RENAME ${stage} ${OUT}/${name})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf .${name}.tar.gz.partial ${name}
                WORKING_DIRECTORY ${OUT} COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${OUT}/.${name}.tar.gz.partial ${OUT}/${name}.tar.gz)
message(STATUS "release bundle: ${OUT}/${name}/ and ${OUT}/${name}.tar.gz")
