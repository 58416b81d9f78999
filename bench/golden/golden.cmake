# Runs one golden case of vsibench and compares everything it produced with
# expected/CASE.txt: exit code, stdout, stderr, the JSON in full, digests of
# the CSV and of the report page (with its steady windows and event markers
# in full). Wall times, the time of writing and the libraries' paths are the
# only things masked, since they differ from run to run and machine to
# machine.
#
#   cmake -DCASE=NAME -DVSIBENCH=EXE -DLIBRARY=SO -DFAULTY_LIBRARY=SO
#         -DRECTIFIER=TOML -DWORK_DIR=DIR [-DUPDATE=ON] -P golden.cmake
#
# With UPDATE=ON the outputs become the new expected file instead.
cmake_minimum_required(VERSION 3.25)

set(here ${CMAKE_CURRENT_LIST_DIR})
include(${here}/cases.cmake)
foreach(v CASE VSIBENCH LIBRARY FAULTY_LIBRARY RECTIFIER WORK_DIR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "golden.cmake: -D${v}=... is missing")
  endif()
endforeach()
if(NOT CASE IN_LIST GOLDEN_CASES)
  message(FATAL_ERROR "golden.cmake: unknown case '${CASE}' (cases: ${GOLDEN_CASES})")
endif()

set(work ${WORK_DIR}/${CASE})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
file(GLOB scenarios ${here}/cases/*.toml)
file(COPY ${scenarios} ${RECTIFIER} DESTINATION ${work})

# What differs between runs and machines, masked in every text.
function(normalise var)
  set(t "${${var}}")
  string(REPLACE "${FAULTY_LIBRARY}" "<faulty library>" t "${t}")
  string(REPLACE "${LIBRARY}" "<library>" t "${t}")
  string(REGEX REPLACE " in [0-9.]+ s wall time, [0-9.]+ M steps/s"
                       " in <wall> s wall time, <rate> M steps/s" t "${t}")
  string(REGEX REPLACE "\"wall_s\": ?[-+.0-9eE]+" "\"wall_s\": <wall>" t "${t}")
  string(REGEX REPLACE "\\[\"wall time\",\"[^\"]*\"\\]" "[\"wall time\",\"<wall>\"]" t "${t}")
  string(REGEX REPLACE "\\[\"written\",\"[^\"]*\"\\]" "[\"written\",\"<date>\"]" t "${t}")
  set(${var} "${t}" PARENT_SCOPE)
endfunction()

set(report "")
function(section title body)
  set(report "${report}==== ${title}\n${body}" PARENT_SCOPE)
endfunction()

# Runs vsibench in the work directory and records its exit code and streams.
function(run_vsibench label)
  execute_process(COMMAND ${VSIBENCH} ${ARGN} WORKING_DIRECTORY ${work}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  normalise(out)
  normalise(err)
  section("${label}exit" "${rc}\n")
  section("${label}stdout" "${out}")
  section("${label}stderr" "${err}")
  set(report "${report}" PARENT_SCOPE)
  set(last_rc "${rc}" PARENT_SCOPE)
endfunction()

# A big output file: its size, its first line and its SHA-256.
function(digest name)
  if(NOT EXISTS ${work}/${name})
    section("${name}" "absent\n")
  else()
    file(SIZE ${work}/${name} size)
    file(SHA256 ${work}/${name} sha)
    file(STRINGS ${work}/${name} head LIMIT_COUNT 1)
    section("${name}" "bytes ${size}\nsha256 ${sha}\nfirst line ${head}\n")
  endif()
  set(report "${report}" PARENT_SCOPE)
endfunction()

if(CASE STREQUAL "replay")
  # The inputs of a recorded closed loop (t, dt, fr, vref, fs, Vdc, vc, iL),
  # fed back to a fresh block.
  run_vsibench("record " --scenario replay_source.toml --csv source.csv --every 1 --no-report)
  if(NOT last_rc EQUAL 0)
    message(FATAL_ERROR "golden: recording the replay source failed (exit ${last_rc})")
  endif()
  file(STRINGS ${work}/source.csv lines)
  list(POP_FRONT lines)
  set(rows "t,dt,in0,in1,in2,in3,in4,in5\n")
  foreach(line IN LISTS lines)
    string(REPLACE "," ";" f "${line}")
    list(GET f 0 1 2 3 v)
    list(GET v 0 t)
    list(GET v 1 vref)
    list(GET v 2 vc)
    list(GET v 3 il)
    string(APPEND rows "${t},1e-06,50,${vref},10000,400,${vc},${il}\n")
  endforeach()
  file(WRITE ${work}/inputs.csv "${rows}")
  digest(inputs.csv)
  run_vsibench("" replay --inputs inputs.csv --out replay.csv)
  digest(replay.csv)
else()
  set(args ${GOLDEN_ARGS_${CASE}})
  list(TRANSFORM args REPLACE "@FAULTY_LIBRARY@" "${FAULTY_LIBRARY}")
  list(TRANSFORM args REPLACE "@LIBRARY@" "${LIBRARY}")
  if(CASE IN_LIST GOLDEN_RUNS)
    list(APPEND args --csv out.csv --json out.json --report out.html)
  endif()
  run_vsibench("" ${args})
  if(CASE IN_LIST GOLDEN_RUNS)
    digest(out.csv)
    if(EXISTS ${work}/out.json)
      file(READ ${work}/out.json json)
      normalise(json)
      section("out.json" "${json}")
    else()
      section("out.json" "absent\n")
    endif()
    if(EXISTS ${work}/out.html)
      # The page's data block starts with its small metadata (keys in
      # alphabetical order); the waveforms follow from "overview" on.
      file(READ ${work}/out.html page)
      normalise(page)
      string(SHA256 sha "${page}")
      string(LENGTH "${page}" size)
      section("out.html" "bytes ${size} (masked)\nsha256 ${sha} (masked)\n")
      foreach(pair "events;figures" "steady;title")
        list(GET pair 0 key)
        list(GET pair 1 next)
        string(FIND "${page}" "\"${key}\":" from)
        string(FIND "${page}" ",\"${next}\":" to)
        math(EXPR from "${from} + 3")
        string(LENGTH "${key}" len)
        math(EXPR from "${from} + ${len}")
        math(EXPR len "${to} - ${from}")
        string(SUBSTRING "${page}" ${from} ${len} part)
        section("out.html ${key}" "${part}\n")
      endforeach()
    else()
      section("out.html" "absent\n")
    endif()
  endif()
endif()

set(expected ${here}/expected/${CASE}.txt)
if(UPDATE)
  file(WRITE ${expected} "${report}")
  message(STATUS "golden: wrote ${expected}")
  return()
endif()
file(WRITE ${work}/actual.txt "${report}")
if(NOT EXISTS ${expected})
  message(FATAL_ERROR "golden: no ${expected}; record it with the golden_update target")
endif()
file(READ ${expected} want)
if(NOT want STREQUAL report)
  execute_process(COMMAND diff -u ${expected} ${work}/actual.txt OUTPUT_VARIABLE d)
  message(FATAL_ERROR
          "golden: case ${CASE} differs from ${expected}\n${d}\n"
          "If the change is intended, record it with "
          "'cmake --build --preset ci --target golden_update' and commit expected/.")
endif()
