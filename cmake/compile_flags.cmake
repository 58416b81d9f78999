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
