cmake_minimum_required(VERSION 3.25)
# The dynamic symbol table of an FMU binary.
#   cmake -DBINARY=.. -DHEADER=fmu/fmi/fmiN.h -DPREFIX=fmiN -DNM=nm -DOBJDUMP=objdump
#         [-DWINDOWS=ON] [-DSANITIZED=ON] -P check_exports.cmake
# Exports: exactly the functions the header declares (each FMI_EXPORT
# declaration, and the Get/Set pairs of the VSI_FMI3_GETSET lines), which
# must be the functions the standard requires of every binary.
# Imports: a Linux binary needs only the C library, and of it only symbols
# as old as glibc 2.17, so that it loads on every maintained distribution;
# a Windows DLL only KERNEL32.dll and msvcrt.dll.
foreach(var BINARY HEADER PREFIX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_exports.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS ${BINARY})
  message(FATAL_ERROR "no binary ${BINARY}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/symbols.cmake)

# The functions the header declares.
file(READ ${HEADER} header)
string(REGEX MATCHALL "[\n ]${PREFIX}[A-Z][A-Za-z0-9]*\\(" calls "${header}")
set(expected "")
foreach(c IN LISTS calls)
  string(REGEX REPLACE "[\n (]" "" name "${c}")
  list(APPEND expected ${name})
endforeach()
# The macro's uses, not its definition.
string(REGEX MATCHALL "\nVSI_FMI3_GETSET\\([A-Za-z0-9]+," pairs "${header}")
foreach(p IN LISTS pairs)
  string(REGEX REPLACE "\nVSI_FMI3_GETSET\\(([A-Za-z0-9]+)," "\\1" type "${p}")
  list(APPEND expected ${PREFIX}Get${type} ${PREFIX}Set${type})
endforeach()
list(REMOVE_DUPLICATES expected)
list(SORT expected)

# The functions the standard requires of every binary of its version,
# whatever interfaces the FMU offers, written out apart from the header so
# that a function missing from both is still found.
set(required_fmi3
  fmi3GetVersion fmi3SetDebugLogging
  fmi3InstantiateModelExchange fmi3InstantiateCoSimulation fmi3InstantiateScheduledExecution
  fmi3FreeInstance
  fmi3EnterInitializationMode fmi3ExitInitializationMode fmi3EnterEventMode fmi3Terminate
  fmi3Reset)
foreach(type Float32 Float64 Int8 UInt8 Int16 UInt16 Int32 UInt32 Int64 UInt64 Boolean String
             Binary Clock)
  list(APPEND required_fmi3 fmi3Get${type} fmi3Set${type})
endforeach()
list(APPEND required_fmi3
  fmi3GetNumberOfVariableDependencies fmi3GetVariableDependencies
  fmi3GetFMUState fmi3SetFMUState fmi3FreeFMUState fmi3SerializedFMUStateSize
  fmi3SerializeFMUState fmi3DeserializeFMUState
  fmi3GetDirectionalDerivative fmi3GetAdjointDerivative
  fmi3EnterConfigurationMode fmi3ExitConfigurationMode
  fmi3GetIntervalDecimal fmi3GetIntervalFraction fmi3GetShiftDecimal fmi3GetShiftFraction
  fmi3SetIntervalDecimal fmi3SetIntervalFraction fmi3SetShiftDecimal fmi3SetShiftFraction
  fmi3EvaluateDiscreteStates fmi3UpdateDiscreteStates
  # model exchange
  fmi3EnterContinuousTimeMode fmi3CompletedIntegratorStep fmi3SetTime fmi3SetContinuousStates
  fmi3GetContinuousStateDerivatives fmi3GetEventIndicators fmi3GetContinuousStates
  fmi3GetNominalsOfContinuousStates fmi3GetNumberOfEventIndicators
  fmi3GetNumberOfContinuousStates
  # co-simulation
  fmi3EnterStepMode fmi3GetOutputDerivatives fmi3DoStep
  # scheduled execution
  fmi3ActivateModelPartition)
set(required_fmi2
  fmi2GetTypesPlatform fmi2GetVersion fmi2SetDebugLogging fmi2Instantiate fmi2FreeInstance
  fmi2SetupExperiment fmi2EnterInitializationMode fmi2ExitInitializationMode fmi2Terminate
  fmi2Reset
  fmi2GetReal fmi2GetInteger fmi2GetBoolean fmi2GetString
  fmi2SetReal fmi2SetInteger fmi2SetBoolean fmi2SetString
  fmi2GetFMUstate fmi2SetFMUstate fmi2FreeFMUstate fmi2SerializedFMUstateSize
  fmi2SerializeFMUstate fmi2DeSerializeFMUstate fmi2GetDirectionalDerivative
  # model exchange
  fmi2EnterEventMode fmi2NewDiscreteStates fmi2EnterContinuousTimeMode
  fmi2CompletedIntegratorStep fmi2SetTime fmi2SetContinuousStates fmi2GetDerivatives
  fmi2GetEventIndicators fmi2GetContinuousStates fmi2GetNominalsOfContinuousStates
  # co-simulation
  fmi2SetRealInputDerivatives fmi2GetRealOutputDerivatives fmi2DoStep fmi2CancelStep
  fmi2GetStatus fmi2GetRealStatus fmi2GetIntegerStatus fmi2GetBooleanStatus
  fmi2GetStringStatus)
if(NOT DEFINED required_${PREFIX})
  message(FATAL_ERROR "check_exports.cmake: no list of the functions ${PREFIX} requires")
endif()
set(required ${required_${PREFIX}})
list(SORT required)
if(NOT expected STREQUAL required)
  set(extra ${expected})
  list(REMOVE_ITEM extra ${required})
  set(missing ${required})
  list(REMOVE_ITEM missing ${expected})
  message(FATAL_ERROR "${HEADER} declares other functions than the standard requires: "
                      "missing [${missing}], extra [${extra}]")
endif()

if(WINDOWS)
  execute_process(COMMAND ${OBJDUMP} -p ${BINARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${BINARY}")
  endif()
  # Export names: the lines "\t[ N] name" after "[Ordinal/Name Pointer] Table".
  string(REPLACE "\n" ";" lines "${table}")
  set(exported "")
  set(on OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(on ON)
    elseif(on AND line MATCHES "^\t\\[ *[0-9]+\\] +([A-Za-z0-9_]+)$")
      list(APPEND exported ${CMAKE_MATCH_1})
    else()
      set(on OFF)
    endif()
  endforeach()
  string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${table}")
  set(imports "")
  foreach(d IN LISTS dlls)
    string(REGEX REPLACE "DLL Name: " "" name "${d}")
    string(TOLOWER "${name}" lower)
    if(NOT lower MATCHES "^(kernel32|msvcrt)\\.dll$")
      message(FATAL_ERROR "${BINARY} imports ${name}; it may import only KERNEL32.dll and "
                          "msvcrt.dll (the runtimes are linked in statically)")
    endif()
    list(APPEND imports ${name})
  endforeach()
else()
  vsi_dynamic_symbols(exported ${NM} ${BINARY} DEFINED)
  execute_process(COMMAND ${OBJDUMP} -p ${BINARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${table}")
  set(imports "")
  foreach(n IN LISTS needed)
    string(REGEX REPLACE "NEEDED +" "" name "${n}")
    if(SANITIZED AND name MATCHES "^lib(asan|ubsan|stdc\\+\\+|m|gcc_s)\\.so")
      continue()  # the sanitizer build links its runtimes dynamically
    endif()
    if(NOT name MATCHES "^(libc\\.so\\.6|libm\\.so\\.6)$")
      message(FATAL_ERROR "${BINARY} needs ${name}; it may need only the C library "
                          "(the C++ runtime is linked in statically)")
    endif()
    list(APPEND imports ${name})
  endforeach()
  if(NOT SANITIZED)
    execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${BINARY}
      OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
    string(REGEX MATCHALL "[^\n]+" lines "${undefined}")
    foreach(line IN LISTS lines)
      if(line MATCHES "^([^ @]+)@+GLIBC_([0-9.]+)")
        if(CMAKE_MATCH_2 VERSION_GREATER 2.17)
          message(FATAL_ERROR "${BINARY} imports ${CMAKE_MATCH_1} of glibc ${CMAKE_MATCH_2}; "
                              "only symbols of glibc 2.17 or older keep it loadable everywhere")
        endif()
      endif()
    endforeach()
  endif()
endif()

list(SORT exported)
if(NOT exported STREQUAL expected)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${exported})
  message(FATAL_ERROR "${BINARY} exports differ from ${HEADER}: missing [${missing}], "
                      "extra [${extra}]")
endif()
list(LENGTH exported count)
string(REPLACE ";" " " exported_text "${exported}")
message(STATUS "${BINARY}: ${count} exports, exactly the ${PREFIX} functions: ${exported_text}")
message(STATUS "imports from: ${imports}")
