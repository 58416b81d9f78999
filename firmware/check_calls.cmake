# Fails unless the block's firmware object OBJECT calls nothing but the
# compiler's helpers (__aeabi_*): the step uses no library routine.
#   cmake -DNM=arm-none-eabi-nm -DOBJECT=simuser.o -P check_calls.cmake
execute_process(COMMAND ${NM} -u ${OBJECT} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -u ${OBJECT} failed")
endif()
string(REGEX REPLACE "[ \t]*U[ \t]+" "" undefined "${undefined}")
string(REPLACE "\n" ";" undefined "${undefined}")
foreach(symbol IN LISTS undefined)
  if(symbol AND NOT symbol MATCHES "^__aeabi_")
    message(FATAL_ERROR "the block's firmware object calls ${symbol}, not a compiler helper")
  endif()
endforeach()
