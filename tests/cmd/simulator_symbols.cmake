# cmake -DNM=<nm> -DPROGRAM=<file> -DSIMULATOR=ABSENT|PRESENT -P simulator_symbols.cmake
#
# Reads the symbol table of a built program and checks whether it carries
# code of the simulator (anything in namespace sim: the controller models,
# the simulated board). The program that runs on a board must carry none;
# sondril-sim, which the same check is run on, must carry some, so the check
# is seen to find them.
foreach(var NM PROGRAM SIMULATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

execute_process(
  COMMAND ${NM} --demangle --defined-only ${PROGRAM}
  OUTPUT_VARIABLE symbols
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${PROGRAM} failed (${status}): ${errors}")
endif()
# A stripped program has no symbols to look at, and would pass for clean.
if(NOT symbols MATCHES "[^A-Za-z0-9_\n]display::")
  message(FATAL_ERROR "${PROGRAM} has no display:: symbols: is it stripped?")
endif()

string(REGEX MATCHALL "[^\n]*[^A-Za-z0-9_\n]sim::[^\n]*" found "${symbols}")
list(LENGTH found count)
if(SIMULATOR STREQUAL "ABSENT" AND count GREATER 0)
  list(SUBLIST found 0 10 first)
  list(JOIN first "\n  " shown)
  message(FATAL_ERROR "${PROGRAM} carries ${count} simulator symbols, such as:\n  ${shown}")
elseif(SIMULATOR STREQUAL "PRESENT" AND count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} carries no simulator symbols")
endif()
message(STATUS "${PROGRAM}: ${count} simulator symbols")
