# Writes the files named, in order, one after the other into one file:
#   cmake -DOUTPUT=out -DINPUTS="a|b|c" -P concat_files.cmake
# The output is replaced whole, never left half written.
string(REPLACE "|" ";" INPUTS "${INPUTS}")
file(WRITE "${OUTPUT}.new" "")
foreach(path IN LISTS INPUTS)
  file(READ "${path}" text)
  file(APPEND "${OUTPUT}.new" "${text}")
endforeach()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
