# Flags for every target of the project.
#
# -ffp-contract=off: no fused multiply-add, so each product and sum is
# rounded to a double exactly as written and every target computes the
# same bits.
add_compile_options(-ffp-contract=off)

add_library(vsi_warnings INTERFACE)
target_compile_options(vsi_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference -Wformat=2)
if(VSI_WERROR)
  target_compile_options(vsi_warnings INTERFACE -Werror)
endif()

# vsi_simulator_library(TARGET): a library that simulators load (the block, the IEEE/CIGRE
# model): only its exports visible, named without "lib" on Windows (vsi_servo.dll, the name
# users wire into their simulator), and recording no library it does not use.
function(vsi_simulator_library target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
  else()
    target_link_options(${target} PRIVATE -Wl,--as-needed)
  endif()
endfunction()
