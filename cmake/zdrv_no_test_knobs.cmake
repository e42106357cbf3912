# cmake -DNM=<nm> -DARCHIVE=<libzdrv.a> -P zdrv_no_test_knobs.cmake
# Fails when the driver archive defines a test fault knob: a setter named
# ZVI_*TestFail* or one of the knobs' own variables. The knobs are compiled
# only with ZDRV_TEST_HOOKS, which builds with the tests set.
execute_process(COMMAND ${NM} -C ${ARCHIVE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not list ${ARCHIVE}")
endif()
string(REGEX MATCHALL "[^\n]*(TestFail|fail_copy|fail_knob|owned_fail_after)[^\n]*" found "${symbols}")
if(found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "${ARCHIVE} carries test fault knobs outside a test build:\n  ${lines}")
endif()
